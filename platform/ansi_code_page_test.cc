/*
 * Checks the GBK page both ways on plain and mixed text, the '?' and U+FFFD substitutes, a GB18030
 * supplementary character, name choice with reporting of unknown names, and the process-wide page
 * in child processes.
 */
#include "platform/ansi_code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using platform::AnsiCodePage;

// Shared by the tests below; they need an iconv that knows GBK.
const AnsiCodePage kGbk("GBK");

TEST(AnsiCodePage, GbkBothWays) {
  struct Case {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"nick", "nick"},
      {u"\u4e2d\u6587", "\xD6\xD0\xCE\xC4"},
      {u"a\u4e2db", "a\xD6\xD0" "b"},
  };
  // Each pair is checked in both directions, so every case must round-trip exactly.
  for (const Case& c : cases) {
    EXPECT_EQ(kGbk.FromUtf16(c.text), c.bytes);
    EXPECT_EQ(kGbk.ToUtf16(c.bytes), c.text);
  }
}

TEST(AnsiCodePage, ACharacterTheCharsetLacksBecomesAQuestionMark) {
  // U+1F600 is above U+FFFF, so it is a surrogate pair in UTF-16; the pair still yields a single
  // '?'.
  EXPECT_EQ(kGbk.FromUtf16(u"\U0001F600"), "?");                         // one ? for the pair
  EXPECT_EQ(kGbk.FromUtf16(u"a\U0001F600\u4e2d"), "a?\xD6\xD0");         // and it goes on
  EXPECT_EQ(kGbk.FromUtf16(std::u16string(1, char16_t(0xD800))), "?");    // a lone surrogate
  // A lone low surrogate in mid-text costs one '?', and 'y' still converts after the reset.
  EXPECT_EQ(kGbk.FromUtf16(std::u16string{u'x', char16_t(0xDC00), u'y'}), "x?y");
}

TEST(AnsiCodePage, MalformedInputBecomesTheReplacementCharacter) {
  EXPECT_EQ(kGbk.ToUtf16("\xFF" "a"), u"\uFFFD" u"a");  // no character starts with FF
  // The cut lead byte takes the EINVAL path: one U+FFFD, then stop.
  EXPECT_EQ(kGbk.ToUtf16("a\xD6"), u"a\uFFFD");          // cut at the end
}

TEST(AnsiCodePage, Gb18030HasWhatGbkLacks) {
  ASSERT_TRUE(AnsiCodePage::IsKnown("GB18030"));
  const AnsiCodePage gb18030("GB18030");
  const std::string bytes = gb18030.FromUtf16(u"\U0001F600");
  // GB18030 encodes the character as four bytes, and they convert back to the same pair.
  EXPECT_EQ(bytes.size(), 4u);
  EXPECT_EQ(gb18030.ToUtf16(bytes), u"\U0001F600");
}

void Unknown(const char*) {}
std::string g_unknown;
// Records the last name reported, so the test can tell whether unknown was called.
void Remember(const char* name) { g_unknown = name; }

TEST(AnsiCodePage, AnUnknownNameKeepsGbkAndIsReported) {
  EXPECT_FALSE(AnsiCodePage::IsKnown("NO-SUCH-CHARSET"));
  EXPECT_FALSE(AnsiCodePage::IsKnown(""));
  EXPECT_EQ(platform::ChooseAnsiCodePage(nullptr, &Unknown).charset(), "GBK");
  EXPECT_EQ(platform::ChooseAnsiCodePage("", &Unknown).charset(), "GBK");
  EXPECT_EQ(platform::ChooseAnsiCodePage("GB18030", &Remember).charset(), "GB18030");
  // Still empty: a known name is never reported.
  EXPECT_EQ(g_unknown, "");
  EXPECT_EQ(platform::ChooseAnsiCodePage("NO-SUCH-CHARSET", &Remember).charset(), "GBK");
  EXPECT_EQ(g_unknown, "NO-SUCH-CHARSET");
}

// The setting is read at the first use, so each case runs in a fresh process.
TEST(AnsiCodePageDeathTest, TheSystemPageFollowsTheSetting) {
  // The threadsafe style starts each child from a fresh run of the binary, so the cached page of
  // an earlier use is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv(platform::kAnsiCharsetVariable, "GB18030", 1);
        std::exit(platform::SystemAnsiCodePage(&Unknown).charset() == "GB18030" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        unsetenv(platform::kAnsiCharsetVariable);
        std::exit(platform::SystemAnsiCodePage(&Unknown).charset() == "GBK" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
