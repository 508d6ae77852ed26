/*
 * Converts text between UTF-16 and one charset that iconv knows, and never fails: a failed step
 * yields a substitute and the conversion goes on. Iconv wraps one conversion descriptor, and its
 * run pushes input through a small stack buffer until done or stuck. ToUtf16 and FromUtf16 loop
 * around run. On each stop they append a substitute, move the input past the bad spot, reset the
 * shift state and resume. SystemAnsiCodePage keeps one page, chosen from the environment at its
 * first call.
 */
#include "platform/ansi_code_page.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kMissing = '?';

// Native byte order, so the bytes iconv writes are already char16_t in memory and can be copied
// straight into a u16string, and a u16string can be handed to iconv as it is.
const char* Utf16Name() { return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE"; }

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // iconv_open reports failure as (iconv_t)-1. A failed Iconv makes both converters return empty
  // text, because their loops test ok() first.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts what it can of [in, in + inLeft) into out, advancing both;
  // errno tells why it stopped when it returns false.
  bool run(const char*& in, size_t& inLeft, std::string& out) {
    char buffer[256];
    while (inLeft > 0) {
      char* inPtr = const_cast<char*>(in);
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      const size_t done = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      // Saved before out.append, which may allocate and overwrite errno.
      const int error = errno;
      in = inPtr;
      out.append(buffer, sizeof buffer - outLeft);
      if (done != static_cast<size_t>(-1)) continue;
      // E2BIG only means the buffer filled; its bytes are already appended, so another pass goes
      // on from where iconv stopped.
      if (error == E2BIG) continue;
      errno = error;
      return false;
    }
    return true;
  }
  // Null input returns the descriptor to its initial shift state, so conversion restarts cleanly
  // after a skipped position.
  void resetState() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

// The length in UTF-16 units of the character at `text`: 2 for a surrogate
// pair, else 1.
size_t UnitsAt(std::u16string_view text, size_t at) {
  const char16_t c = text[at];
  // Only a high surrogate followed by a low one counts as a pair; a lone surrogate, or a high one
  // at the end, is one unit.
  if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
    return 2;
  }
  return 1;
}

}  // namespace

bool AnsiCodePage::IsKnown(const std::string& charset) {
  // Both directions must open, and the empty name is refused before iconv sees it.
  return !charset.empty() && Iconv(charset.c_str(), Utf16Name()).ok() && Iconv(Utf16Name(), charset.c_str()).ok();
}

std::u16string AnsiCodePage::ToUtf16(std::string_view bytes) const {
  Iconv cd(Utf16Name(), charset_.c_str());
  std::string wide;
  const char* in = bytes.data();
  size_t left = bytes.size();
  // Example "\xFF" "a": EILSEQ at FF gives U+FFFD, one byte is skipped, then "a" converts. Example
  // "a\xD6": "a" converts, then EINVAL at the cut lead byte gives U+FFFD and stops.
  while (cd.ok() && !cd.run(in, left, wide)) {
    // A byte that starts no character, or a cut one at the end.
    const char16_t replacement = kReplacement;
    wide.append(reinterpret_cast<const char*>(&replacement), sizeof replacement);
    if (errno == EINVAL) break;
    ++in;
    --left;
    cd.resetState();
  }
  std::u16string out(wide.size() / sizeof(char16_t), u'\0');
  if (!out.empty()) std::memcpy(out.data(), wide.data(), out.size() * sizeof(char16_t));
  return out;
}

std::string AnsiCodePage::FromUtf16(std::u16string_view text) const {
  Iconv cd(charset_.c_str(), Utf16Name());
  std::string out;
  size_t at = 0;
  while (cd.ok() && at < text.size()) {
    const char* in = reinterpret_cast<const char*>(text.data() + at);
    size_t left = (text.size() - at) * sizeof(char16_t);
    const bool whole = cd.run(in, left, out);
    // Turns the bytes left back into a unit index. For u"a" + U+1F600 + U+4E2D (4 units), GBK
    // stops after 'a' with 6 bytes left, so at = 4 - 3 = 1. UnitsAt then gives 2, so at = 3 and
    // one '?' covers the whole pair.
    at = text.size() - left / sizeof(char16_t);
    if (whole) break;
    // A character the charset lacks, or a lone surrogate.
    out.push_back(kMissing);
    at += UnitsAt(text, at);
    cd.resetState();
  }
  return out;
}

AnsiCodePage ChooseAnsiCodePage(const char* name, void (*unknown)(const char* name)) {
  // Null or empty falls back without calling unknown.
  if (name == nullptr || *name == '\0') return AnsiCodePage(kDefaultAnsiCharset);
  if (AnsiCodePage::IsKnown(name)) return AnsiCodePage(name);
  if (unknown) unknown(name);
  return AnsiCodePage(kDefaultAnsiCharset);
}

const AnsiCodePage& SystemAnsiCodePage(void (*unknown)(const char* name)) {
  // Function-local static: built once, thread-safely, at the first call. Later calls ignore their
  // unknown argument and any later change to the environment.
  static const AnsiCodePage page = ChooseAnsiCodePage(std::getenv(kAnsiCharsetVariable), unknown);
  return page;
}

}  // namespace platform
