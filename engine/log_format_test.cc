/*
 * Checks FormatLogText against vsnprintf: each case formats the same format and arguments into two
 * equal-sized buffers and compares the text kept, including its terminator. The cases cover the
 * directly written conversions, formats that fall back, and buffer sizes that cut a line inside a
 * word or a number.
 */
#include "engine/log_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace {

struct Both {
  std::string ours;
  int oursLength;
  std::string printf;
};

// The same format and arguments through FormatLogText and vsnprintf, each
// into a buffer of `size` bytes.
Both Format(size_t size, const char* format, ...) {
  std::string a(size, '#');
  std::string b(size, '#');
  va_list args;
  va_start(args, format);
  va_list copy;
  // Each va_list is used up by one call, so vsnprintf gets its own copy.
  va_copy(copy, args);
  const int n = protocol::FormatLogText(a.data(), size, format, args);
  const int m = std::vsnprintf(b.data(), size, format, copy);
  va_end(copy);
  va_end(args);
  // vsnprintf returns the length it would have needed, so the text it kept is that length capped
  // at size - 1.
  const size_t written = static_cast<size_t>(std::min<int>(m, static_cast<int>(size) - 1));
  // Taking one character past the kept text takes in the '\0'; with the '#' fill, a terminator
  // written in the wrong place fails the comparison.
  return {a.substr(0, static_cast<size_t>(n) + 1), n, b.substr(0, written + 1)};
}

#define EXPECT_SAME(size, ...)                          \
  do {                                                  \
    const Both got = Format(size, __VA_ARGS__);         \
    EXPECT_EQ(got.ours, got.printf) << #__VA_ARGS__;    \
  } while (0)

TEST(LogFormat, WritesWhatPrintfWrites) {
  const char* none = nullptr;
  EXPECT_SAME(4096, "plain text, no conversion");
  EXPECT_SAME(4096, "100%% sure %s", "yes");
  EXPECT_SAME(4096, "immsgrecv: TCP-bid(%u)-seqid(%u)-guid(%llu)", 100002u, 7u, 18446744073709551615ull);
  EXPECT_SAME(4096, "%d %d %d %i", 0, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  EXPECT_SAME(4096, "%ld %lu %lld %llu", std::numeric_limits<long>::min(), std::numeric_limits<unsigned long>::max(),
              -5ll, 0ull);
  EXPECT_SAME(4096, "%zu %zd %jd %ju %td", size_t{123456789}, static_cast<ptrdiff_t>(-3), intmax_t{-9}, uintmax_t{9},
              static_cast<ptrdiff_t>(-12));
  EXPECT_SAME(4096, "%hd %hu %hhd %hhu", 70000, 70000, 300, 300);
  EXPECT_SAME(4096, "%x %X %lx %llX", 0xdeadbeefu, 0xabcu, 0xfffffffffful, 0x1234567890abcdefull);
  // A null %s must print the same placeholder that vsnprintf prints.
  EXPECT_SAME(4096, "[%c%c] %s|%s|", 'a', 'Z', "", none);
  // Flags, widths, precision and other conversions go to vsnprintf.
  EXPECT_SAME(4096, "%5d|%-4u|%08x|%.3s|%02d:%02d", 42, 7u, 255u, "abcdef", 3, 9);
  EXPECT_SAME(4096, "%f %p %e", 1.5, static_cast<void*>(nullptr), 2.0);
  // A lone '%' at the end sends the terminator into the fallback path.
  EXPECT_SAME(4096, "ends with %");
}

TEST(LogFormat, CutsWhereVsnprintfCuts) {
  // Sizes 9 to 11 cut around the tenth byte: with size 10 the first case keeps "bid:42949", which
  // ends inside the first number.
  for (size_t size : {1u, 2u, 5u, 9u, 10u, 11u, 30u}) {
    SCOPED_TRACE(size);
    EXPECT_SAME(size, "bid:%u seqid:%u %s", 4294967295u, 12u, "text at the end");
    EXPECT_SAME(size, "%s%s", "0123456789", "abc");
    EXPECT_SAME(size, "%d", -123456789);
  }
  const Both got = Format(8, "%s", "a longer text");
  // FormatLogText returns 7, the characters kept, where vsnprintf would return 13, the length of
  // the whole text.
  EXPECT_EQ(got.oursLength, 7);
}

}  // namespace
