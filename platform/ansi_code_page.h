#pragma once
// Stand-in for the system ANSI code page (CP_ACP of MultiByteToWideChar and
// WideCharToMultiByte), which Linux does not have: UTF-16 <-> one charset
// that iconv knows, GBK unless CHATCORE_ANSI_CHARSET names another.
//
// What the module expects of it: conversions never fail. A character the
// charset lacks becomes '?'; malformed or cut input becomes U+FFFD. The
// setting is read once, at the first use of the system page.

#include <string>
#include <string_view>

namespace platform {

inline constexpr char kAnsiCharsetVariable[] = "CHATCORE_ANSI_CHARSET";
inline constexpr char kDefaultAnsiCharset[] = "GBK";

class AnsiCodePage {
 public:
  // False when iconv cannot convert between `charset` and UTF-16.
  static bool IsKnown(const std::string& charset);

  // `charset` must be known.
  explicit AnsiCodePage(std::string charset) : charset_(std::move(charset)) {}

  const std::string& charset() const { return charset_; }
  std::u16string ToUtf16(std::string_view bytes) const;
  std::string FromUtf16(std::u16string_view text) const;

 private:
  std::string charset_;
};

// The system page: the charset `name` gives (null or empty: GBK). A name
// iconv does not know keeps GBK and is handed to `unknown`.
AnsiCodePage ChooseAnsiCodePage(const char* name, void (*unknown)(const char* name));

// The process's page, chosen from CHATCORE_ANSI_CHARSET at the first call;
// `unknown` is called then (only) when the setting names no charset iconv
// knows.
const AnsiCodePage& SystemAnsiCodePage(void (*unknown)(const char* name));

}  // namespace platform
