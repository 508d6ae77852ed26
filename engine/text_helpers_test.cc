/*
 * Unit tests for the text helpers: Base64 output against fixed vectors, the shape and uniqueness
 * of generated GUID strings, UTF-8 and system-code-page conversion, the count rules of
 * WideToAnsiString and file-name sanitising. The system-code-page cases run as death tests so that
 * each child reads the charset setting afresh; the others run directly in the test process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "engine/base64_encoder.h"
#include "engine/guid_string.h"
#include "engine/module_log.h"
#include "engine/text_convert.h"

namespace {

using namespace protocol;

// Lengths 0 to 4 and 6 cover every padding case: one leftover byte gives two '=', two leftover
// bytes give one, and a whole group of three gives none.
TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  Base64Encoder encoder;
  for (const Case& c : cases) EXPECT_EQ(encoder.encode(c.in.data(), c.in.size()), c.want) << c.in;
}

TEST(Base64, LongInputStaysOneLine) {
  std::string in(300, 'x');
  std::string out = Base64Encoder().encode(in.data(), in.size());
  // 300 bytes are 100 groups of three, each written as four characters: 400 in all, with no
  // padding and no line breaks inserted.
  EXPECT_EQ(out.size(), 400u);
  EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos);
}

TEST(GuidString, HasThirtyFiveUpperHexCharactersAndThreeDashes) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string g = MakeGuidString();
    ASSERT_EQ(g.size(), 35u) << g;
    for (size_t p = 0; p < g.size(); ++p) {
      // Dashes at 8, 13 and 18 leave groups of 8, 4, 4 and 16 hex digits, 32 in all; lower-case
      // letters fail the check below.
      if (p == 8 || p == 13 || p == 18) {
        EXPECT_EQ(g[p], '-') << g;
      } else {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(g[p])) || (g[p] >= 'A' && g[p] <= 'F')) << g;
      }
    }
    seen.insert(g);
  }
  // The set drops repeats, so a size of 50 means every call gave a new string.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(TextConvert, ConvertsUtf8AndStopsAtTheFirstZero) {
  EXPECT_EQ(StringToWString("h\xC3\xA9llo"), u"h\u00e9llo");
  // The explicit length keeps "cd" after the zero inside the input, so the result shows the
  // converter stopping at the zero, not the literal ending there.
  EXPECT_EQ(StringToWString(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(StringToWString("x", kCodePageSystem), u"x");
  EXPECT_EQ(WStringToString(u"\u4e2d\u6587"), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(WStringToString(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(WStringToString(u""), "");
}

// The system code page is GBK unless CHATCORE_ANSI_CHARSET names another;
// it is read once, so each case runs in a fresh process.
TEST(TextConvertDeathTest, TheSystemCodePageIsTheConfiguredCharset) {
  // In this style gtest starts each child by running the test binary again instead of forking the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits 0 only when every check held; the empty pattern accepts any stderr output.
  EXPECT_EXIT(
      {
        unsetenv("CHATCORE_ANSI_CHARSET");
        const bool ok = WStringToString(u"\u4e2d\u6587", kCodePageSystem) == "\xD6\xD0\xCE\xC4" &&
                        StringToWString("\xD6\xD0\xCE\xC4", kCodePageSystem) == u"\u4e2d\u6587" &&
                        WStringToString(u"\U0001F600", kCodePageSystem) == "?";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("CHATCORE_ANSI_CHARSET", "GB18030", 1);
        std::exit(WStringToString(u"\U0001F600", kCodePageSystem) == "\x94\x39\xFC\x36" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // An unknown charset name falls back to GBK and is reported at level 3; the sink keeps that line
  // so its text can be checked.
  EXPECT_EXIT(
      {
        setenv("CHATCORE_ANSI_CHARSET", "NO-SUCH-CHARSET", 1);
        std::string logged;
        ModuleLog::SetSink([&](int level, std::string_view line) {
          if (level == 3) logged = line;
        });
        const bool gbk = WStringToString(u"\u4e2d", kCodePageSystem) == "\xD6\xD0";
        ModuleLog::SetSink(nullptr);
        std::exit(gbk && logged == "[AnsiCodePage] CHATCORE_ANSI_CHARSET=NO-SUCH-CHARSET is no charset iconv knows, GBK kept"
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(TextConvert, WideToAnsiStringCountRules) {
  const char16_t text[] = u"abc";
  EXPECT_EQ(WideToAnsiString(text, -1), "abc");
  EXPECT_EQ(WideToAnsiString(text, 2), "ab");
  EXPECT_EQ(WideToAnsiString(text, 0), "");
  // -2 is a negative count other than -1, so the result is empty instead of a read up to the zero.
  EXPECT_EQ(WideToAnsiString(text, -2), "");
  EXPECT_EQ(WideToAnsiString(nullptr, -1), "");
}

TEST(TextConvert, FileNamePartReplacesSeparatorsAndControlsAndRefusesDotNames) {
  struct Case {
    std::u16string in;
    std::optional<std::string> want;
  } cases[] = {
      {u"alice", "alice"},
      {u"../../etc/passwd", ".._.._etc_passwd"},
      {u"a\\b:c", "a_b_c"},
      {std::u16string(u"a\0b", 3), "a_b"},
      {u"tab\there\n", "tab_here_"},
      {u"\u4e2d", "\xE4\xB8\xAD"},
      {u"...", "..."},
      {u".", std::nullopt},
      {u"..", std::nullopt},
      {u"", ""},
  };
  // Only exactly "." and ".." are refused; "..." and the empty string pass through, and the
  // slashes in "../../etc/passwd" become '_' so the result stays a single name.
  for (const Case& c : cases) EXPECT_EQ(FileNamePart(c.in), c.want);
}

}  // namespace
