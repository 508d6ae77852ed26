#pragma once
// Text between the module's UTF-16 and the host's UTF-8 lines, and the texts
// that commands carry.

#include <cstddef>
#include <string>

#include "chatcore/im_chat.h"

namespace chatcore_host {

// UTF-8 of a UTF-16 text for one output line: a lone surrogate becomes
// U+FFFD and a line break a blank.
std::string Utf16ToUtf8(const std::u16string& text);
// UTF-16 of UTF-8 input; a malformed byte becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
// What follows the first `words` words of a command line, its spaces kept.
std::string TextAfter(const std::string& line, size_t words);
// A text in the default font, stamped with the time now.
protocol::TextChat NowText(const std::string& text);

}  // namespace chatcore_host
