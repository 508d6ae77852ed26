#pragma once

#include <string>

namespace protocol {

// A fresh random GUID as "%08X-%04X-%04X-%02X%02X%02X%02X%02X%02X%02X%02X":
// 35 upper-case characters, dashes after the 8th, 13th and 18th, none inside
// the last 16 digits. Empty when the system gives no random bytes.
std::string MakeGuidString();

}  // namespace protocol
