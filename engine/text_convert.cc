/*
 * Converts between UTF-16 and either UTF-8 or the system ANSI code page, cutting the input at its
 * first NUL. It also turns UTF-16 text into a single file name part. An unknown ANSI charset in
 * the environment is logged and also noted as a bad setting, so the host can hear of it.
 */
#include "engine/text_convert.h"

#include "engine/module_log.h"
#include "engine/setting_notes.h"
#include "platform/ansi_code_page.h"
#include "platform/utf.h"

namespace protocol {
namespace {

// Stops at the first zero unit; text without one is returned whole.
template <class Char>
std::basic_string_view<Char> UpToZero(std::basic_string_view<Char> text) {
  size_t zero = text.find(Char(0));
  return zero == text.npos ? text : text.substr(0, zero);
}

// Logs at level 3 and records a setting note, so the problem reaches the host's error listeners
// and not just the log.
void LogUnknownCharset(const char* name) {
  ModuleLog::Write(3, "[AnsiCodePage] %s=%s is no charset iconv knows, %s kept", platform::kAnsiCharsetVariable, name,
                   platform::kDefaultAnsiCharset);
  NoteBadSetting(platform::kAnsiCharsetVariable,
                 std::string(name) + " is no charset iconv knows, " + platform::kDefaultAnsiCharset + " kept");
}

const platform::AnsiCodePage& SystemCodePage() { return platform::SystemAnsiCodePage(&LogUnknownCharset); }

// Control bytes, DEL, both slashes and ':' are replaced. Bytes of 0x80 and above, from multi-byte
// UTF-8, are kept.
bool UnsafeInFileName(unsigned char c) { return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':'; }

}  // namespace

// Any code page other than kCodePageSystem is treated as UTF-8.
std::u16string StringToWString(std::string_view text, uint32_t codePage) {
  if (codePage == kCodePageSystem) return SystemCodePage().ToUtf16(UpToZero(text));
  return platform::Utf8ToUtf16(UpToZero(text));
}

std::string WStringToString(std::u16string_view text, uint32_t codePage) {
  if (codePage == kCodePageSystem) return SystemCodePage().FromUtf16(UpToZero(text));
  return platform::Utf16ToUtf8(UpToZero(text));
}

// A count of -1 means the text ends at its NUL; a null pointer or a count below -1 gives an empty
// string. An explicit count keeps any embedded NULs, since there is no UpToZero cut.
std::string WideToAnsiString(const char16_t* chars, int count) {
  if (!chars || count < -1) return {};
  if (count == -1) return platform::Utf16ToUtf8(std::u16string_view(chars));
  return platform::Utf16ToUtf8(std::u16string_view(chars, static_cast<size_t>(count)));
}

// Returns no value only for "." and ".."; for example "a/b:c" becomes "a_b_c", and empty text
// gives an empty part.
std::optional<std::string> FileNamePart(std::u16string_view text) {
  std::string part = platform::Utf16ToUtf8(text);
  for (char& c : part) {
    if (UnsafeInFileName(static_cast<unsigned char>(c))) c = '_';
  }
  if (part == "." || part == "..") return std::nullopt;
  return part;
}

}  // namespace protocol
