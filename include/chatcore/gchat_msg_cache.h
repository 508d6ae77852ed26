#pragma once
// The text record of a group chat, stored group or topic message; the
// question-and-answer service carries it in its chat messages too. The host
// fills it; the module only copies it and puts it on the wire unchanged:
// the three texts (each with a 16-bit length), then the four values.

#include <cstdint>
#include <string>

namespace protocol {

struct MsgTextRecord {
  std::string text1;
  std::string text2;
  std::string text3;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  bool operator==(const MsgTextRecord&) const = default;
};

}  // namespace protocol
