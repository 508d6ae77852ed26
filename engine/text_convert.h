#pragma once
// Conversions between the module's 8-bit strings (UTF-8 on the wire) and the
// host's UTF-16 strings. The system code page is the charset of
// platform/ansi_code_page.h (CHATCORE_ANSI_CHARSET, GBK by default): a
// character it lacks becomes '?'. Malformed input becomes U+FFFD.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

inline constexpr uint32_t kCodePageSystem = 0;
inline constexpr uint32_t kCodePageUtf8 = 65001;

// Both stop at the first zero character, as the zero-terminated originals do.
std::u16string StringToWString(std::string_view text, uint32_t codePage = kCodePageUtf8);
std::string WStringToString(std::u16string_view text, uint32_t codePage = kCodePageUtf8);
// count -1: up to the terminating zero; another negative count or a null
// pointer gives the empty string. An explicit count converts exactly that many.
std::string WideToAnsiString(const char16_t* chars, int count);

// Host text made fit to be one part of a file name: '/', '\\', ':', NUL and
// control characters become '_'. Nothing for "." and "..", which name folders.
std::optional<std::string> FileNamePart(std::u16string_view text);

}  // namespace protocol
