#pragma once
// Stand-in for MultiByteToWideChar/WideCharToMultiByte: UTF-8 <-> UTF-16.
// Invalid input never fails: a malformed UTF-8 sequence or an unpaired
// surrogate becomes U+FFFD, as the Win32 calls do without their strict flag.

#include <string>
#include <string_view>

namespace platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform
