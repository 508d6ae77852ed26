#include "engine/pack_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/packet.h"
#include "engine/packet_error.h"

namespace sox {
namespace {

constexpr size_t kBlock = PackBuffer::kBlockSize;
constexpr size_t kLimit = size_t{PackBuffer::kMaxBlocks} * kBlock;

std::string Contents(const PackBuffer& b) { return std::string(b.data(), b.size()); }

TEST(PackBufferTest, GrowsByExactlyTheBlocksNeeded) {
  struct Case {
    size_t first, second;
    uint32_t blocks_after_first, blocks_after_second;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {kBlock, 0, 1, 1},
      {kBlock, 1, 1, 2},
      {1, kBlock * 3, 1, 4},  // no doubling: 3 blocks of room are added, not 4
      {kBlock * 5 + 1, 1, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
    const std::string a(c.first, 'a'), b(c.second, 'b');
    PackBuffer buf;
    ASSERT_TRUE(buf.append(a.data(), a.size()));
    EXPECT_EQ(buf.blocks(), c.blocks_after_first);
    ASSERT_TRUE(buf.append(b.data(), b.size()));
    EXPECT_EQ(buf.blocks(), c.blocks_after_second);
    EXPECT_EQ(Contents(buf), a + b);
  }
}

TEST(PackBufferTest, ProcessWideCountersFollowAllocationsAndFrees) {
  const uint32_t before = PackBuffer::CurrentBlocks();
  {
    PackBuffer one, two;
    const std::string bytes(kBlock * 2 + 1, 'x');
    ASSERT_TRUE(one.append(bytes.data(), bytes.size()));
    ASSERT_TRUE(two.append(bytes.data(), 1));
    EXPECT_EQ(PackBuffer::CurrentBlocks(), before + 4);
    EXPECT_GE(PackBuffer::PeakBlocks(), before + 4);
    one.free();
    EXPECT_EQ(PackBuffer::CurrentBlocks(), before + 1);
    EXPECT_EQ(one.data(), nullptr);
    EXPECT_EQ(one.blocks(), 0u);
    EXPECT_EQ(one.size(), 0u);
    // A freed buffer is usable again.
    ASSERT_TRUE(one.append("ab", 2));
    EXPECT_EQ(Contents(one), "ab");
  }
  EXPECT_EQ(PackBuffer::CurrentBlocks(), before);
}

TEST(PackBufferTest, RefusesToGrowPastTheBlockLimitAndKeepsItsData) {
  PackBuffer buf;
  ASSERT_TRUE(buf.append("abc", 3));
  // The refusal happens before any allocation: the source is never read. (A
  // pointer the optimiser cannot see through, or it warns of the huge read.)
  const char* volatile source = "x";
  EXPECT_FALSE(buf.append(source, kLimit));
  EXPECT_EQ(Contents(buf), "abc");
  EXPECT_EQ(buf.blocks(), 1u);

  try {
    buf.resize(kLimit + 1);
    FAIL() << "resize past the limit succeeded";
  } catch (const PackError& e) {
    EXPECT_STREQ(e.what(), "resize buffer overflow");
  }
  EXPECT_EQ(Contents(buf), "abc");

  try {
    buf.replace(1, source, kLimit);
    FAIL() << "replace past the limit succeeded";
  } catch (const PackError& e) {
    EXPECT_STREQ(e.what(), "replace buffer overflow");
  }
  EXPECT_EQ(Contents(buf), "abc");

  PackBuffer other;
  Pack pk(other);
  try {
    pk.push(source, kLimit + 1);
    FAIL() << "push past the limit succeeded";
  } catch (const PackError& e) {
    EXPECT_STREQ(e.what(), "append buffer overflow");
  }
  EXPECT_EQ(other.size(), 0u);
  // A length-prefixed string that cannot fit leaves not even its length word.
  try {
    pk.push_varstr32(source, kLimit);
    FAIL() << "push_varstr32 past the limit succeeded";
  } catch (const PackError& e) {
    EXPECT_STREQ(e.what(), "append buffer overflow");
  }
  EXPECT_EQ(other.size(), 0u);
}

// Length-prefixed strings of every size around the edges of an owner's
// buffer and of the blocks land whole, in exactly the blocks the data needs.
TEST(PackBufferTest, LengthPrefixedStringsAcrossBufferAndBlockEdgesLandWhole) {
  char own[16];
  PackBuffer buf(own, sizeof own);
  Pack pk(buf);
  std::string expected;
  auto word = [&](uint32_t v, size_t n) { expected.append(reinterpret_cast<const char*>(&v), n); };
  for (size_t len : {0u, 1u, 13u, 14u, 15u, 200u, 16000u, 381u, 382u, 383u, 65535u, 3u}) {
    const std::string s(len, static_cast<char>('a' + len % 26));
    pk.push_varstr(s);
    word(static_cast<uint32_t>(len), 2);
    expected += s;
    pk.push_varstr32(s);
    word(static_cast<uint32_t>(len), 4);
    expected += s;
    pk.push_uint8(7);
    expected += '\x07';
    ASSERT_EQ(Contents(buf), expected) << "after a string of " << len;
    // The owner's buffer serves until outgrown; then exactly the blocks needed.
    const size_t blocks = expected.size() <= sizeof own ? 0 : (expected.size() + kBlock - 1) / kBlock;
    ASSERT_EQ(buf.blocks(), blocks) << "after a string of " << len;
  }
}

TEST(PackBufferTest, AnOwnersBufferServesUntilTheDataOutgrowsIt) {
  char own[64];
  const uint32_t before = PackBuffer::CurrentBlocks();
  PackBuffer buf(own, sizeof own);
  const std::string small(60, 's'), more(kBlock, 'm');
  ASSERT_TRUE(buf.append(small.data(), small.size()));
  EXPECT_EQ(buf.data(), own);
  EXPECT_EQ(buf.blocks(), 0u);
  // Outgrown: exactly the blocks the whole data needs, the bytes kept.
  ASSERT_TRUE(buf.append(more.data(), more.size()));
  EXPECT_NE(buf.data(), own);
  EXPECT_EQ(buf.blocks(), 2u);
  EXPECT_EQ(PackBuffer::CurrentBlocks(), before + 2);
  EXPECT_EQ(Contents(buf), small + more);
  buf.free();
  EXPECT_EQ(PackBuffer::CurrentBlocks(), before);
  EXPECT_EQ(buf.data(), own);
  ASSERT_TRUE(buf.append("ab", 2));
  EXPECT_EQ(Contents(buf), "ab");
}

TEST(PackBufferTest, ResizeZeroFillsOrTruncates) {
  PackBuffer buf;
  ASSERT_TRUE(buf.append("abc", 3));
  buf.resize(5);
  EXPECT_EQ(Contents(buf), std::string("abc\0\0", 5));
  buf.resize(2);
  EXPECT_EQ(Contents(buf), "ab");
}

TEST(PackBufferTest, ReplaceOverwritesInsideOrCutsAndAppends) {
  struct Case {
    const char* name;
    size_t pos;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"inside", 1, "XY", "aXYdef"},
      {"up to the end", 4, "XY", "abcdXY"},
      {"across the end", 5, "XYZ", "abcdeXYZ"},
      {"at the end", 6, "XY", "abcdefXY"},
      {"beyond the end appends at the end", 20, "XY", "abcdefXY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackBuffer buf;
    ASSERT_TRUE(buf.append("abcdef", 6));
    buf.replace(c.pos, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(Contents(buf), c.expected);
  }
}

}  // namespace
}  // namespace sox
