/*
 * Table-driven checks of the node key builders, the shape test, both parsers and the suffix
 * searches, each case giving the expected key, flag or id. A round-trip loop also checks that
 * folder keys printed with a minus sign parse back to the id given to MakeFolderKey.
 */
#include "engine/node_key.h"

#include <gtest/gtest.h>

namespace {

using namespace protocol;

TEST(NodeKeys, BuildersFormatEachKind) {
  struct Case {
    std::u16string got, want;
  } cases[] = {
      {MakeBuddyKey(0), u"_@U"},
      {MakeBuddyKey(123456), u"123456_@U"},
      {MakeBuddyKey(4294967295u), u"4294967295_@U"},
      {NodeKey::MakeKey(0), u"_@S"},
      {NodeKey::MakeKey(5), u"5_@S"},
      {NodeKey::MakeKey(0xFFFFFFFFu), u""},
      {MakeFolderKey(0), u"0_@F"},
      {MakeFolderKey(42), u"42_@F"},
      {MakeFolderKey(0x80000000u), u"-2147483648_@F"},
      {MakeGroupKey(7), u"7_@G"},
      {MakeGroupKey(0xFFFFFFFFu), u"-1_@G"},
      {UintToWString(0), u"0"},
      {UintToWString(4294967295u), u"4294967295"},
  };
  // Each case pairs the built value with the expected one, so a failure shows both strings.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(NodeKeys, IsIdKeyAcceptsDigitsWithOrWithoutAKindSuffix) {
  struct Case {
    std::u16string key;
    bool want;
  } cases[] = {
      {u"", true},          {u"123", true},       {u"0", true},         {u"12_@U", true},
      {u"12_@F", true},     {u"12_@G", true},     {u"12_@S", true},     {u"_@U", false},
      {u"@U", false},       {u"12U", false},      {u"12_U", false},     {u"12@_U", false},
      {u"12_@X", false},    {u"12_@u", false},    {u"1 2", false},      {u"-5_@F", true},
      {u"-5", false},       {u"1a_@U", false},    {u"U", false},        {u"12_@U3", false},
      {u"-5_@U", false},    {u"-5_@G", false},    {u"-_@F", false},     {u"--5_@F", false},
  };
  for (const Case& c : cases) {
    // The key is narrowed to char only for the failure message; every key here is ASCII, so each
    // unit survives.
    EXPECT_EQ(IsIdKey(c.key), c.want) << std::string(c.key.begin(), c.key.end());
  }
  // The built key "-2147483648_@F" must pass the shape test that UiKeyToId relies on.
  EXPECT_TRUE(IsIdKey(MakeFolderKey(0x80000000u)));
}

TEST(NodeKeys, UiKeyToIdParsesTheIdOrGivesMinusOne) {
  struct Case {
    std::u16string key;
    int32_t want;
  } cases[] = {
      {u"", -1},
      {u"_@U", -1},
      {u"0_@U", -1},
      {u"000", -1},
      {u"42_@F", 42},
      {u"007", 7},
      {u"123456_@U", 123456},
      {u"2147483647_@G", 2147483647},
      {u"3000000000_@U", static_cast<int32_t>(3000000000u)},  // fits 32 bits
      {u"4294967295", -1},     // 0xFFFFFFFF is -1 as a signed id
      {u"4294967296", -1},     // past 32 bits
      {u"4294967297_@U", -1},  // would wrap to 1
      {u"99999999999999999999_@U", -1},
      {u"12_@X", -1},
      {u"1 2", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UiKeyToId(c.key), c.want) << std::string(c.key.begin(), c.key.end());
  }
  // MakeBuddyKey(0) is "_@U", which IsIdKey refuses, so it gives -1.
  EXPECT_EQ(UiKeyToId(MakeBuddyKey(0)), -1);
  // Folder keys of ids at and above 2^31 come back to the same id.
  for (uint32_t id : {0x80000000u, 0x80000001u, 0xFFFFFFFEu}) {
    // For example, 0x80000001 prints as "-2147483647_@F"; the parser returns 2^32 - 2147483647,
    // which casts back to 0x80000001.
    EXPECT_EQ(static_cast<uint32_t>(UiKeyToId(MakeFolderKey(id))), id) << id;
  }
  // 2147483649 exceeds 0x80000000, so the negative branch refuses it.
  EXPECT_EQ(UiKeyToId(u"-2147483649_@F"), -1);  // below what %d prints
  // "-0" leaves the value at 0, which is refused before the sign is used.
  EXPECT_EQ(UiKeyToId(u"-0_@F"), -1);
}

TEST(NodeKeys, ParseNodeKeyReadsTheIdAsUnsigned) {
  EXPECT_EQ(ParseNodeKey(u"1001_@U"), 1001u);
  EXPECT_EQ(ParseNodeKey(u"3000000000_@U"), 3000000000u);
  for (const std::u16string& bad : {std::u16string(), std::u16string(u"_@U"), std::u16string(u"x_@U"),
                                    std::u16string(u"4294967296_@U")}) {
    // Each bad key gives -1 from UiKeyToId, which the cast turns into 0xFFFFFFFF.
    EXPECT_EQ(ParseNodeKey(bad), 0xFFFFFFFFu) << std::string(bad.begin(), bad.end());
  }
}

TEST(NodeKeys, KindTestsLookForTheSuffixAnywhere) {
  EXPECT_TRUE(NodeKey::IsUserKey(u"5_@U"));
  // The test uses find, so a suffix in the middle of the key still counts.
  EXPECT_TRUE(NodeKey::IsUserKey(u"x_@Uy"));
  EXPECT_FALSE(NodeKey::IsUserKey(u"5_@F"));
  EXPECT_TRUE(NodeKey::IsFolderKey(u"5_@F"));
  EXPECT_FALSE(NodeKey::IsFolderKey(u"5_@G"));
  EXPECT_FALSE(NodeKey::IsFolderKey(u""));
}

}  // namespace
