#pragma once
// Text between the module's UTF-16 and the host's UTF-8 lines.

#include <string>

namespace chatcore_host {

// UTF-8 of a UTF-16 text for one output line: a lone surrogate becomes
// U+FFFD and a line break a blank.
std::string Utf16ToUtf8(const std::u16string& text);
// UTF-16 of UTF-8 input; a malformed byte becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
// What follows the first `words` words of a command line, its spaces kept.
std::string TextAfter(const std::string& line, size_t words);

}  // namespace chatcore_host
