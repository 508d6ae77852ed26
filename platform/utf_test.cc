/*
 * Checks both converters on valid text of every UTF-8 sequence length, on malformed input in each
 * direction, and on embedded zeros.
 */
#include "platform/utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::u16string wide = u"a\u00e9\u4e2d\U0001F600z";
  // This is the UTF-8 form of the line above: one byte for a, two for é, three for 中 and four for
  // the emoji, whose UTF-16 form is a surrogate pair.
  const std::string narrow = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
  EXPECT_EQ(platform::Utf16ToUtf8(wide), narrow);
  EXPECT_EQ(platform::Utf8ToUtf16(narrow), wide);
  EXPECT_EQ(platform::Utf8ToUtf16(""), u"");
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string want;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},               // cut sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE4\xB8x", u"\uFFFD\uFFFDx"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Utf8ToUtf16(c.in), c.want) << c.in;
  // EF BF BD is U+FFFD in UTF-8; an unpaired surrogate, high or low, becomes it, and the unit
  // after it is still converted.
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(Utf, EmbeddedZerosAreKept) {
  // Cutting at a zero is the callers' rule, not the converter's.
  EXPECT_EQ(platform::Utf8ToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

}  // namespace
