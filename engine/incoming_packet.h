#pragma once
// A received packet read through the 10-byte header. It does not own the
// bytes (they must outlive it); it owns the body made from them, which lives
// exactly as long as the packet.
//
// A packet carried inside another one is built over the inner body bytes with
// setUri and no header; its result code stays 200.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/packet.h"
#include "engine/packet_factory.h"
#include "engine/packet_header.h"

namespace protocol {

class IncomingPacket {
 public:
  IncomingPacket(const char* bytes, size_t len) : unpack_(bytes, len), bytes_(bytes), len_(len) {}
  IncomingPacket(const IncomingPacket&) = delete;
  IncomingPacket& operator=(const IncomingPacket&) = delete;

  // Reads length, URI and result code; leaves the reader at the body.
  // sox::UnpackError when fewer than 10 bytes are there.
  void unpackHeader();
  // False without a factory. With result code 200 the factory makes the body
  // from the bytes left (sox::UnpackError passes on); with any other code no
  // body is made.
  bool createBody(const PacketFactory* factory);

  uint32_t length() const { return length_; }
  uint32_t uri() const { return uri_; }
  void setUri(uint32_t uri) { uri_ = uri; }
  uint16_t resCode() const { return resCode_; }
  std::string key() const { return key_; }

  sox::Marshallable* body() const { return body_.get(); }
  const PacketFactory* factory() const { return factory_; }
  const sox::Unpack& unpack() const { return unpack_; }
  const char* data() const { return bytes_; }
  size_t size() const { return len_; }

 private:
  uint32_t length_ = 0;
  uint32_t uri_ = 0;
  uint16_t resCode_ = RES_SUCCESS;
  sox::Unpack unpack_;
  const char* bytes_;
  size_t len_;
  std::string key_;
  const PacketFactory* factory_ = nullptr;
  BodyRoom room_;
  BodyPtr body_;  // after room_: destroyed before it
};

}  // namespace protocol
