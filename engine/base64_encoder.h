#pragma once
// Standard Base64 (RFC 4648 alphabet, '=' padding), one line: the only caller
// turns a file path into a tag for log lines, where a line break would split
// the log line.

#include <cstddef>
#include <string>

namespace protocol {

class Base64Encoder {
 public:
  virtual ~Base64Encoder() = default;
  virtual std::string encode(const void* data, size_t length) const;
};

}  // namespace protocol
