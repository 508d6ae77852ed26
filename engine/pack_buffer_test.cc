#include "engine/pack_buffer.h"

#include <gtest/gtest.h>

#include <memory>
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

// Every short length (they are copied inline), with bytes that all differ,
// from a source that ends where its allocation ends into an owner's buffer
// that ends where the bytes end: a byte read or written one too far, or put in
// the wrong place, shows (under AddressSanitizer as well).
TEST(PackBufferTest, EveryShortLengthCopiesExactlyItsBytes) {
  for (size_t len = 0; len <= 40; ++len) {
    std::unique_ptr<char[]> source(new char[len]);
    for (size_t i = 0; i < len; ++i) source[i] = static_cast<char>(i * 7 + len + 1);
    const std::string bytes(source.get(), len);
    const uint16_t prefix = static_cast<uint16_t>(len);
    const std::string withPrefix = std::string(reinterpret_cast<const char*>(&prefix), 2) + bytes;
    struct Case {
      const char* name;
      size_t room;
      void (*write)(PackBuffer&, const char*, size_t);
      const std::string& expected;
    };
    const Case cases[] = {
        {"append", len, [](PackBuffer& b, const char* p, size_t n) { ASSERT_TRUE(b.append(p, n)); }, bytes},
        {"push_varstr", len + 2, [](PackBuffer& b, const char* p, size_t n) { Pack(b).push_varstr(p, n); },
         withPrefix},
    };
    for (const Case& c : cases) {
      std::unique_ptr<char[]> own(new char[c.room]);
      PackBuffer buf(own.get(), static_cast<uint32_t>(c.room));
      c.write(buf, source.get(), len);
      EXPECT_EQ(buf.data(), own.get()) << c.name << " of " << len;
      EXPECT_EQ(Contents(buf), c.expected) << c.name << " of " << len;
      // After other bytes, at an odd offset, in a block.
      PackBuffer grown;
      ASSERT_TRUE(grown.append("xyz", 3));
      c.write(grown, source.get(), len);
      EXPECT_EQ(Contents(grown), "xyz" + c.expected) << c.name << " of " << len << " after 3 bytes";
    }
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
