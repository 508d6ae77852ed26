/*
 * Tests the uid-set codec. Each test encodes a set under a flags value and checks the result
 * against a fixed byte string or a decoded copy, decoding through the std::set or std::vector
 * overload of Codec::Decode. LogCapture records the log lines of Encode and Decode so the tests
 * can count them, and Hex and Bytes convert between spaced hex text and raw bytes. Malformed
 * strings must decode to nothing, leave the output untouched and log one line. Well-formed None
 * and VBytes strings decode their data whatever their header count, and a cap keeps the first uids
 * while still reporting how many the string holds.
 */
#include "groups/codec.h"

#include <gtest/gtest.h>

#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::ginfo {
namespace {

// Builds count uids spaced by step from first, so Range(10, 10, 16) is {10, 20, ..., 160}; a step
// of 0 or a wrap past 2^32 merges duplicates and gives fewer than count.
std::set<uint32_t> Range(uint32_t first, uint32_t step, uint32_t count) {
  std::set<uint32_t> uids;
  for (uint32_t i = 0; i < count; ++i) uids.insert(first + i * step);
  return uids;
}

// Ignores the count Decode returns, so a malformed string yields an empty set.
std::set<uint32_t> DecodeSet(const std::string& data) {
  std::set<uint32_t> out;
  Codec::Decode(data, out);
  return out;
}

TEST(Codec, EncodesTheVectorsByteForByte) {
  struct Case {
    std::set<uint32_t> uids;
    uint16_t flags;
    const char* hex;
  };
  const Case cases[] = {
      {{3, 5, 6, 100}, 31, "04 00 00 00 02 00 82 81 80 DD"},
      {{3, 5, 6, 100}, 4, "04 00 00 00 04 00 80 00 04 00 00 0D 21 F8 00 00 00"},
      {Range(10, 10, 16), 31,
       "10 00 00 00 04 00 80 00 03 24 49 92 24 00 00 49 92 55 55 55 55"},
      {{300, 301, 70000}, 2, "03 00 00 00 02 00 2B 82 80 42 20 84"},
      {{1, 0xFFFFFFFF}, 4, "02 00 00 00 04 00 80 00 40 00 00 00 00 FD FF FF FF"},
      {{0, 1}, 7, "02 00 00 00 02 00 7F 7F 7F 7F 8F 80"},
      {{}, 31, "00 00 00 00 02 00"},
      {{}, 4, "00 00 00 00 04 00 80 00 00"},
      {{3, 5}, 1, "02 00 00 00 01 00 02 00 00 00 01 00 00 00"},
  };
  // The vector overload is compared with the set's ascending order, so decoding must give the uids
  // back sorted, and its return value must equal the number of uids.
  for (const Case& c : cases) {
    const std::string encoded = Codec::Encode(c.uids, c.flags);
    EXPECT_EQ(Hex(encoded), c.hex) << c.hex;
    std::vector<uint32_t> back;
    EXPECT_EQ(Codec::Decode(encoded, back), c.uids.size());
    EXPECT_EQ(back, std::vector<uint32_t>(c.uids.begin(), c.uids.end())) << c.hex;
  }
}

TEST(Codec, LogsTheCodingsTried) {
  LogCapture log;
  Codec::Encode({3, 5, 6, 100}, 31);
  // The Size figures match a six-byte header plus four bytes per uid (6 + 4 × 4 = 22, and 6 + 4 ×
  // 16 = 70 below) against the lengths of the matching vectors above, 10 and 21 bytes.
  EXPECT_TRUE(log.has(1, "[Codec::Encode] Encoded. Too small for Codec:Rice. Codec:VBytes, Size=22 -> 10"));
  log.clear();
  Codec::Encode(Range(10, 10, 16), 31);
  EXPECT_TRUE(log.has(1, "[Codec::Encode] Encoded. Codec:Rice, Size=70 -> 21"));
  // Encoding sixteen uids with flags 31 must log exactly the one summary line above.
  EXPECT_EQ(log.size(), 1u);
}

TEST(Codec, BlocksOf128AndTheirTail) {
  // Range(3, 3, 128) gives 128 uids and so 128 gaps, exactly one full block, which leaves byte 9
  // at zero.
  const std::string full = Codec::Encode(Range(3, 3, 128), 4);
  EXPECT_EQ(static_cast<uint8_t>(full[9]), 0);  // no tail block
  EXPECT_EQ(DecodeSet(full), Range(3, 3, 128));
  // The tail block is coded with its own mean over its own length; a block
  // of one gap is never smaller than its raw word.
  std::set<uint32_t> uids = Range(3, 3, 128);
  // The ten added uids bring the gaps to 138, one full block and a tail of ten whose large gaps
  // give it its own parameter in byte 9.
  for (uint32_t i = 0; i < 10; ++i) uids.insert(1000000 + i * 1000);
  const std::string tail = Codec::Encode(uids, 4);
  EXPECT_EQ(static_cast<uint8_t>(tail[8]), 1);   // gaps of 2: k = 1
  EXPECT_EQ(static_cast<uint8_t>(tail[9]), 16);  // mean 100860: k = 16
  EXPECT_EQ(DecodeSet(tail), uids);
  // 129 uids leave a tail of a single gap, which the comment above says is stored raw; 64 is the
  // value byte 9 then carries.
  uids = Range(3, 3, 129);
  const std::string single = Codec::Encode(uids, 4);
  EXPECT_EQ(static_cast<uint8_t>(single[9]), 64);
  EXPECT_EQ(DecodeSet(single), uids);
}

TEST(Codec, RoundTripsLargeAndSparseSets) {
  std::set<uint32_t> uids;
  uint32_t x = 12345;
  for (int i = 0; i < 5000; ++i) {
    // A fixed linear congruential sequence, so the set is the same on every run. Odd steps fall
    // below 100000 and crowd together, while even steps spread over almost the whole 32-bit range;
    // duplicates merge in the set.
    x = x * 1103515245u + 12345u;
    uids.insert(x % (i % 2 ? 100000u : 0xFFFFFFFFu));
  }
  // Each single coding and the choosing flags 31 must round-trip the same set.
  for (uint16_t flags : {1, 2, 4, 31}) EXPECT_EQ(DecodeSet(Codec::Encode(uids, flags)), uids) << flags;
}

TEST(Codec, DecodesTheBlockSizeOfTheHeader) {
  // Two blocks of two gaps each, raw: uids 1, 2, 3, 4.
  const std::string data = Bytes(
      "04 00 00 00 04 00 02 00 40 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // The decoder must take the block size from the header, here 2, rather than assume 128.
  EXPECT_EQ(DecodeSet(data), (std::set<uint32_t>{1, 2, 3, 4}));
}

TEST(Codec, MalformedStringsDecodeNothing) {
  const std::string rice = Codec::Encode(Range(10, 10, 16), 31);
  std::string badParam = rice;
  // Overwrites one block parameter with 40, which the decoder must refuse.
  badParam[8] = 40;
  // Six 0xFF bytes give a run of 48 one bits, more than the 40 the decoder allows in a unary run.
  std::string longRun = Bytes("01 00 00 00 04 00 80 00 00") + std::string(6, '\xFF') + std::string(2, '\0');
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"short header", Bytes("01 00 00 00 02")},
      {"short Rice header", Bytes("01 00 00 00 04 00 80")},
      {"block size 0", Bytes("01 00 00 00 04 00 00 00 00 00 00 00 00")},
      {"parameter bytes past the end", Bytes("00 01 00 00 04 00 01 00 40")},
      {"raw block past the end", Bytes("01 00 00 00 04 00 80 00 40 00 00")},
      {"block data cut short", rice.substr(0, rice.size() - 4)},
      {"parameter 40", badParam},
      {"unary run above 40", longRun},
      {"VBytes group of six bytes", Bytes("01 00 00 00 02 00 01 01 01 01 01 81")},
      {"Rice count beyond its data", Bytes("FF FF FF FF 04 00 80 00") + std::string(0x2000000, '\0')},
  };
  for (const auto& c : cases) {
    LogCapture log;
    // The sentinel 99 shows that a failed decode appends nothing, not even the uids read before
    // the fault.
    std::vector<uint32_t> out{99};
    EXPECT_EQ(Codec::Decode(c.data, out), 0u) << c.name;
    EXPECT_EQ(out, std::vector<uint32_t>{99}) << c.name;
    // Each failure must log exactly one Decode line, not one per problem found.
    EXPECT_EQ(log.countContaining("[Codec::Decode]"), 1u) << c.name;
  }
  std::vector<uint32_t> out;
  // Codec value 3 is unknown; only the zero result is checked here, not the log or the output.
  EXPECT_EQ(Codec::Decode(Bytes("01 00 00 00 03 00 01 02"), out), 0u);  // unknown codec
}

// None and VBytes strings are their data: the header's count is not read,
// whether it is 0, below, equal to or above the gaps that follow. Rice
// blocks follow the count, so Rice data that ends before it is malformed.
TEST(Codec, NoneAndVBytesDecodeTheirDataWhateverTheHeaderCount) {
  const std::set<uint32_t> uids{5, 6, 300};  // gaps 4, 0, 293
  // Each gap is the distance from the previous uid less one, starting from 0: 0 + 4 + 1 = 5, 5 + 0
  // + 1 = 6, 6 + 293 + 1 = 300. Here they are written as three four-byte words.
  const std::string noneGaps = Bytes("04 00 00 00 00 00 00 00 25 01 00 00");
  const std::string vbyteGaps = Bytes("84 80 25 82");
  // Rice under flags 4 keeps its 16 uids in blocks that follow the header count, so cutting its
  // last byte leaves the count unmet.
  const std::string rice = Codec::Encode(Range(10, 10, 16), 4);
  const struct {
    const char* name;
    std::string data;
    std::set<uint32_t> expected;
    size_t logLines;
  } cases[] = {
      {"None count 0", Bytes("00 00 00 00 01 00") + noneGaps, uids, 0},
      {"None count 2", Bytes("02 00 00 00 01 00") + noneGaps, uids, 0},
      {"None count 3", Bytes("03 00 00 00 01 00") + noneGaps, uids, 0},
      {"None count 5", Bytes("05 00 00 00 01 00") + noneGaps, uids, 0},
      {"None bytes short of a word", Bytes("03 00 00 00 01 00") + noneGaps + Bytes("AA BB CC"), uids, 0},
      {"None no gaps", Bytes("FF FF FF FF 01 00"), {}, 0},
      {"VBytes count 0", Bytes("00 00 00 00 02 00") + vbyteGaps, uids, 0},
      {"VBytes count 2", Bytes("02 00 00 00 02 00") + vbyteGaps, uids, 0},
      {"VBytes count 3", Bytes("03 00 00 00 02 00") + vbyteGaps, uids, 0},
      {"VBytes count 5", Bytes("05 00 00 00 02 00") + vbyteGaps, uids, 0},
      {"VBytes bytes that end no gap", Bytes("03 00 00 00 02 00") + vbyteGaps + Bytes("05 7F"), uids, 0},
      {"Rice count as coded", rice, Range(10, 10, 16), 0},
      {"Rice bytes after its blocks", rice + Bytes("81 82 83 84"), Range(10, 10, 16), 0},
      {"Rice data short of its count", rice.substr(0, rice.size() - 1), {}, 1},
  };
  for (const auto& c : cases) {
    LogCapture log;
    std::set<uint32_t> out{99};
    // held starts at 7 so the check shows that Decode overwrites it, with 0 on failure.
    uint32_t held = 7;
    // UINT32_MAX puts no cap on the uids taken.
    EXPECT_EQ(Codec::Decode(c.data, out, UINT32_MAX, &held), c.expected.size()) << c.name;
    EXPECT_EQ(held, c.expected.size()) << c.name;
    std::set<uint32_t> expected = c.expected;
    // Decode inserts into the set it is given, so the 99 already there stays beside the decoded
    // uids.
    expected.insert(99);
    EXPECT_EQ(out, expected) << c.name;
    EXPECT_EQ(log.countContaining("[Codec::Decode]"), c.logLines) << c.name;
  }
}

// A cap takes the first uids of a longer list and says how many the string
// holds, so the caller can report what it left out.
TEST(Codec, ACapTakesTheFirstUidsAndCountsTheRest) {
  // 1000 uids 300 apart, from 7 up to 7 + 999 × 300 = 299707; the cap keeps the 130 smallest.
  const std::set<uint32_t> uids = Range(7, 300, 1000);
  const std::set<uint32_t> first = Range(7, 300, 130);
  std::string countless = Codec::EncodeVBytes(uids);
  // Zeroes the header count; VBytes still reports 1000 held because it counts its data.
  countless.replace(0, 4, 4, '\0');
  std::string shortVBytes = Codec::EncodeVBytes(uids);
  shortVBytes.resize(shortVBytes.size() - 2);  // the last gap, two bytes
  const struct {
    const char* name;
    std::string data;
    uint32_t held;
  } cases[] = {
      {"None", Codec::EncodeNone(uids), 1000},
      {"VBytes", Codec::EncodeVBytes(uids), 1000},
      {"Rice", Codec::EncodeRice(uids), 1000},
      {"VBytes with count 0", countless, 1000},
      {"VBytes one gap short of its count", shortVBytes, 999},
  };
  for (const auto& c : cases) {
    std::set<uint32_t> out;
    uint32_t held = 0;
    // The cap 130 bounds both the return value and what is inserted, while held still counts every
    // uid in the string.
    EXPECT_EQ(Codec::Decode(c.data, out, 130, &held), 130u) << c.name;
    EXPECT_EQ(out, first) << c.name;
    EXPECT_EQ(held, c.held) << c.name;
  }
}

}  // namespace
}  // namespace protocol::ginfo
