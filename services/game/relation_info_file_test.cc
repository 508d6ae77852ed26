/*
 * Runs the value extraction over in-memory text: quote placement, CRLF endings, a missing final
 * newline, an embedded NUL, the per-line cap and an unreadable path.
 */
#include "services/game/relation_info_file.h"

#include <gtest/gtest.h>

#include <sstream>

namespace protocol::imgame {
namespace {

std::optional<std::string> Read(const std::string& text) {
  std::istringstream in(text);
  return ReadRelationInfoValue(in);
}

TEST(RelationInfoFileTest, ValueBetweenFirstAndLastQuoteOfTheFirstLine) {
  // The {} case shows that the first RelationInfoDB line decides the outcome even without quotes;
  // the later line is never looked at.
  struct Case {
    std::string text;
    std::optional<std::string> value;
  } cases[] = {
      {"RelationInfoDB = \"abc\"\n", "abc"},
      {"RelationInfoDB = \"\"\n", std::nullopt},
      {"RelationInfoDB = \"abc\n", std::nullopt},
      {"RelationInfoDB = \"a\" .. \"b\"\n", "a\" .. \"b"},
      {"x = 1\r\nRelationInfoDB = \"crlf\"\r\n", "crlf"},
      {"RelationInfoDB = {}\nRelationInfoDB = \"second\"\n", std::nullopt},
      {"RelationInfoDB=\"no newline\"", "no newline"},
      {"nothing here\n", std::nullopt},
      {"", std::nullopt},
      {std::string("RelationInfoDB = \"a\0b\"", 22), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Read(c.text), c.value);
  }
}

TEST(RelationInfoFileTest, LineIsCutAtItsBound) {
  // The prefix up to the opening quote is 18 bytes, so the kept kMaxRelationInfoLine bytes end
  // among the x's and the only kept quote is the opening one.
  std::string line = "RelationInfoDB = \"" + std::string(kMaxRelationInfoLine, 'x') + "\"\n";
  EXPECT_EQ(Read(line), std::nullopt) << "the closing quote lies beyond the cut";
  // Here the cut falls inside the spaces, so the last kept quote is the one after the ten x's.
  std::string two = "RelationInfoDB = \"" + std::string(10, 'x') + "\"" + std::string(kMaxRelationInfoLine, ' ') +
                    "\"tail\"\nnext";
  EXPECT_EQ(Read(two), std::string(10, 'x'));
}

TEST(RelationInfoFileTest, MissingFileHasNoValue) {
  EXPECT_EQ(ReadRelationInfoFile("/nonexistent/RelationInfo.lua"), std::nullopt);
}

}  // namespace
}  // namespace protocol::imgame
