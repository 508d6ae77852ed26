#pragma once
// printf for log lines, quicker for what the module's lines use: %%, %s,
// %c, and %d %i %u %x %X with the length modifiers hh h l ll z j t, without
// flags, width or precision. Anything else formats the whole line with
// vsnprintf. The result is the same text vsnprintf writes, cut to size - 1
// characters.

#include <cstdarg>
#include <cstddef>

namespace protocol {

// Writes into `buffer` (`size` > 0, the text ends with '\0') and returns the
// length written, or -1 when vsnprintf fails.
int FormatLogText(char* buffer, size_t size, const char* format, va_list args);

}  // namespace protocol
