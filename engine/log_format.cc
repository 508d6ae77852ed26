/*
 * Formats log lines in one pass: literal text and the simple conversions go into the caller's
 * buffer through Out, which drops whatever exceeds size - 1 bytes, and the arguments are read from
 * a va_copy of the caller's list. At the first conversion the pass cannot write, the whole format
 * goes to vsnprintf with the original, still unread list, which writes the buffer again from its
 * start.
 */
#include "engine/log_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace protocol {
namespace {

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff };

// Appends within the buffer's room; what does not fit is dropped, as vsnprintf drops it.
class Out {
 public:
  // end_ keeps the last byte for the '\0' that finish writes, so with size 1 only the terminator
  // fits.
  Out(char* buffer, size_t size) : at_(buffer), end_(buffer + size - 1), start_(buffer) {}
  void put(const char* text, size_t n) {
    const size_t room = static_cast<size_t>(end_ - at_);
    // Clipping to the room left is what makes a cut line match vsnprintf: with size 5, "%s" of
    // "0123456789" keeps "0123".
    if (n > room) n = room;
    std::memcpy(at_, text, n);
    at_ += n;
  }
  void put(char c) {
    if (at_ < end_) *at_++ = c;
  }
  int finish() {
    *at_ = '\0';
    // The count is of the characters kept, not of what an uncut line would need.
    return static_cast<int>(at_ - start_);
  }

 private:
  char* at_;
  char* const end_;
  char* const start_;
};

void PutUnsigned(Out& out, uintmax_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[24];
  char* p = text + sizeof text;
  // Digits come out least significant first and are stored backwards from the end of text, so 255
  // in base 16 puts 'f','f' in the last two places. The do-while writes a single '0' for zero, and
  // 24 bytes hold the 20 decimal digits of the largest 64-bit value.
  do {
    *--p = digits[value % base];
    value /= base;
  } while (value != 0);
  out.put(p, static_cast<size_t>(text + sizeof text - p));
}

intmax_t SignedArg(Length length, va_list& args) {
  switch (length) {
    // Narrow arguments arrive promoted to int and are cut back here, as printf does: %hd of 70000
    // prints 4464, and %hhd of 300 prints 44.
    case Length::kChar: return static_cast<signed char>(va_arg(args, int));
    case Length::kShort: return static_cast<short>(va_arg(args, int));
    case Length::kLong: return va_arg(args, long);
    case Length::kLongLong: return va_arg(args, long long);
    // %zd reads a size_t and reads its bits as signed, so a size_t made from -3 prints -3.
    case Length::kSize: return static_cast<intmax_t>(va_arg(args, size_t));
    case Length::kMax: return va_arg(args, intmax_t);
    case Length::kPtrdiff: return va_arg(args, ptrdiff_t);
    case Length::kNone: break;
  }
  return va_arg(args, int);
}

uintmax_t UnsignedArg(Length length, va_list& args) {
  switch (length) {
    case Length::kChar: return static_cast<unsigned char>(va_arg(args, unsigned));
    case Length::kShort: return static_cast<unsigned short>(va_arg(args, unsigned));
    case Length::kLong: return va_arg(args, unsigned long);
    case Length::kLongLong: return va_arg(args, unsigned long long);
    case Length::kSize: return va_arg(args, size_t);
    case Length::kMax: return va_arg(args, uintmax_t);
    case Length::kPtrdiff: return static_cast<uintmax_t>(va_arg(args, ptrdiff_t));
    case Length::kNone: break;
  }
  return va_arg(args, unsigned);
}

// p points just past the '%'. The pointer returned is at the conversion letter; with no modifier,
// length is kNone and p comes back unchanged.
const char* ReadLength(const char* p, Length& length) {
  switch (*p) {
    case 'h':
      if (p[1] == 'h') {
        length = Length::kChar;
        return p + 2;
      }
      length = Length::kShort;
      return p + 1;
    case 'l':
      if (p[1] == 'l') {
        length = Length::kLongLong;
        return p + 2;
      }
      length = Length::kLong;
      return p + 1;
    case 'z': length = Length::kSize; return p + 1;
    case 'j': length = Length::kMax; return p + 1;
    case 't': length = Length::kPtrdiff; return p + 1;
    default: length = Length::kNone; return p;
  }
}

// A conversion the quick path does not write: the whole line goes to
// vsnprintf, with the arguments from the start.
int Fallback(char* buffer, size_t size, const char* format, va_list args, va_list& list) {
  // Only the copy was read, so args still starts at the first argument, and vsnprintf sees the
  // whole argument list.
  va_end(list);
  return std::vsnprintf(buffer, size, format, args);
}

}  // namespace

// One pass over the format, falling back to vsnprintf at the first conversion
// it does not write.
int FormatLogText(char* buffer, size_t size, const char* format, va_list args) {
  va_list list;
  va_copy(list, args);
  Out out(buffer, size);
  const char* p = format;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      out.put(p, std::strlen(p));
      break;
    }
    out.put(p, static_cast<size_t>(percent - p));
    p = percent + 1;
    // "%%" is a literal percent and reads no argument.
    if (*p == '%') {
      out.put('%');
      ++p;
      continue;
    }
    Length length;
    p = ReadLength(p, length);
    switch (*p) {
      case 'd':
      case 'i': {
        const intmax_t value = SignedArg(length, list);
        if (value < 0) out.put('-');
        // Negating in unsigned arithmetic gives the magnitude even for the most negative value,
        // which has no positive counterpart: int -2147483648 becomes 2147483648 here.
        PutUnsigned(out, value < 0 ? uintmax_t{0} - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value), 10,
                    false);
        break;
      }
      case 'u': PutUnsigned(out, UnsignedArg(length, list), 10, false); break;
      case 'x': PutUnsigned(out, UnsignedArg(length, list), 16, false); break;
      case 'X': PutUnsigned(out, UnsignedArg(length, list), 16, true); break;
      case 'c':
        // %lc takes a wide character, so it is left to vsnprintf.
        if (length != Length::kNone) return Fallback(buffer, size, format, args, list);
        out.put(static_cast<char>(va_arg(list, int)));
        break;
      case 's': {
        if (length != Length::kNone) return Fallback(buffer, size, format, args, list);  // wide characters
        const char* text = va_arg(list, const char*);
        if (text == nullptr) text = "(null)";
        out.put(text, std::strlen(text));
        break;
      }
      // Flags, widths, precision, other letters and a '%' at the very end (where *p is the
      // terminator) all land here.
      default: return Fallback(buffer, size, format, args, list);
    }
    ++p;
  }
  va_end(list);
  return out.finish();
}

}  // namespace protocol
