#pragma once
// The only exceptions the module throws: marshalling failures. The dispatcher
// and the send paths catch them; nothing thrown reaches the host.

#include <exception>
#include <string>

namespace sox {

class PacketError : public std::exception {
 public:
  explicit PacketError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Writing failed (buffer limit, string too long).
class PackError : public PacketError {
 public:
  using PacketError::PacketError;
};

// Reading failed (data ran short, bad envelope).
class UnpackError : public PacketError {
 public:
  using PacketError::PacketError;
};

}  // namespace sox
