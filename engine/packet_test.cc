/*
 * Pins the sox wire format: writers emit little-endian integers, length-prefixed strings and
 * count-prefixed containers, and readers take the same bytes back in order. Failed reads throw
 * UnpackError with set texts and leave a set number of bytes unread, and the string conversion
 * helpers either pass errors on or report them. Writers are checked as hex text through Written
 * and ExpectWritten; readers run through an Unpack over a byte string built from hex.
 */
#include "engine/packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/containers.h"
#include "tests/support/bytes.h"

namespace sox {
namespace {

// Runs a writer on a new Pack over an empty buffer and returns only the bytes that Pack holds.
std::string Written(const std::function<void(Pack&)>& write) {
  PackBuffer buf;
  Pack pk(buf);
  write(pk);
  return std::string(pk.data(), pk.size());
}

// What a writer puts on the wire, as hexadecimal text.
struct WriteCase {
  // Label shown by SCOPED_TRACE when the case fails.
  const char* name;
  std::function<void(Pack&)> write;
  const char* hex;
};

// Compares each case's bytes as hex text, so a mismatch shows the exact bytes and the case name.
void ExpectWritten(const std::vector<WriteCase>& cases) {
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Written(c.write)), c.hex);
  }
}

// Every width is written low byte first, so 5457 is 0x1551 and gives 51 15 00 00. A std::string
// takes a two-byte length and push_varstr32 a four-byte one. A u16string takes a four-byte count
// of bytes at two per unit, so two units give 04.
TEST(PackTest, WritesLittleEndianWireForms) {
  ExpectWritten({
      {"uint8", [](Pack& p) { p << uint8_t{0xAB}; }, "AB"},
      {"uint16", [](Pack& p) { p << uint16_t{0x1234}; }, "34 12"},
      {"uint32", [](Pack& p) { p << uint32_t{5457}; }, "51 15 00 00"},
      {"uint64 low word first", [](Pack& p) { p << uint64_t{0x0102030405060708}; }, "08 07 06 05 04 03 02 01"},
      {"bool", [](Pack& p) { p << true << false; }, "01 00"},
      {"raw bytes", [](Pack& p) { p.push("ab", 2); }, "61 62"},
      {"varstr", [](Pack& p) { p << std::string("ab"); }, "02 00 61 62"},
      {"empty varstr", [](Pack& p) { p << std::string(); }, "00 00"},
      {"varstr32", [](Pack& p) { p.push_varstr32("ab"); }, "02 00 00 00 61 62"},
      {"empty varstr32", [](Pack& p) { p.push_varstr32(""); }, "00 00 00 00"},
      {"wide string", [](Pack& p) { p << std::u16string(u"a\u4E2D"); }, "04 00 00 00 61 00 2D 4E"},
      {"empty wide string", [](Pack& p) { p << std::u16string(); }, "00 00 00 00"},
  });
}

// Literals and pointers would silently become a bool; signed integers have no
// wire width of their own.
template <class T>
concept Writable = requires(Pack& p, T v) { p << v; };
static_assert(Writable<uint32_t> && Writable<const std::string&>);
static_assert(!Writable<const char*> && !Writable<const char (&)[5]>);
static_assert(!Writable<const Marshallable*> && !Writable<std::string*>);
static_assert(!Writable<int>);

// A varstr's length is a uint16, so 65535 is the longest: it writes FF FF and then 65535 bytes,
// 65537 in all.
TEST(PackTest, VarstrTakesUpTo65535Bytes) {
  const std::string fits(65535, 'x');
  const std::string written = Written([&](Pack& p) { p << fits; });
  ASSERT_EQ(written.size(), 65537u);
  EXPECT_EQ(Hex(written.substr(0, 2)), "FF FF");

  // One byte goes in first so that any part of the refused string left behind would show in the
  // size.
  PackBuffer buf;
  Pack pk(buf);
  pk << uint8_t{1};
  try {
    pk << std::string(65536, 'x');
    FAIL() << "a 65536-byte varstr was written";
  } catch (const PackError& e) {
    EXPECT_STREQ(e.what(), "push_varstr: varstr too big");
  }
  EXPECT_EQ(pk.size(), 1u) << "nothing of the refused string is written";
}

TEST(PackTest, ReserveLeavesZeroedRoomBeforeTheWriter) {
  PackBuffer buf;
  ASSERT_TRUE(buf.append("h", 1));
  Pack pk(buf, 3);
  pk << uint8_t{7};
  // offset is where this Pack's bytes start in the buffer: the one byte already there plus three
  // reserved bytes gives 4, and the reserve is zero-filled.
  EXPECT_EQ(pk.offset(), 4u);
  EXPECT_EQ(Hex(std::string(buf.data(), buf.size())), "68 00 00 00 07");
  EXPECT_EQ(Hex(std::string(pk.data(), pk.size())), "07");
}

TEST(UnpackTest, ShortReadsRaiseTheirTextAndConsumeNothing) {
  struct Case {
    const char* hex;
    std::function<void(const Unpack&)> read;
    const char* error;
    size_t left;  // bytes unread after the failure
  };
  // Fixed-width reads take nothing on failure. In the last case the single byte cannot hold a
  // varstr's two-byte length, so pop_uint16 fails first and the byte stays.
  const Case cases[] = {
      {"", [](const Unpack& u) { u.pop_uint8(); }, "pop_uint8: not enough data", 0},
      {"01", [](const Unpack& u) { u.pop_uint16(); }, "pop_uint16: not enough data", 1},
      {"01 02 03", [](const Unpack& u) { u.pop_uint32(); }, "pop_uint32: not enough data", 3},
      {"01 02 03 04 05 06 07", [](const Unpack& u) { u.pop_uint64(); }, "pop_uint64: not enough data", 7},
      {"01 02", [](const Unpack& u) { u.pop_fetch_ptr(3); }, "pop_fetch_ptr: not enough data", 2},
      // A length that was read stays consumed; its missing bytes raise the error.
      {"05 00 61 62", [](const Unpack& u) { u.pop_varstr(); }, "pop_fetch_ptr: not enough data", 2},
      {"05 00 00 00 61", [](const Unpack& u) { u.pop_varstr32(); }, "pop_fetch_ptr: not enough data", 1},
      {"04 00 00 00 61", [](const Unpack& u) { u.pop_wstring(); }, "pop_fetch_ptr: not enough data", 1},
      {"01", [](const Unpack& u) { u.pop_varstr(); }, "pop_uint16: not enough data", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const std::string in = Bytes(c.hex);
    Unpack up(in.data(), in.size());
    try {
      c.read(up);
      FAIL() << "no error";
    } catch (const UnpackError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    // size() is what the Unpack has not yet consumed.
    EXPECT_EQ(up.size(), c.left);
  }
}

TEST(UnpackTest, ReadsEveryPrimitiveBack) {
  // One of each primitive, with a uint64 whose high word is set so that both halves are checked.
  const std::string in = Written([](Pack& p) {
    p << uint8_t{1} << uint16_t{2} << uint32_t{3} << uint64_t{0xFFFFFFFF00000004} << true << std::string("text")
      << std::u16string(u"w\u00E9");
    p.push_varstr32("v32");
  });
  Unpack up(in.data(), in.size());
  uint8_t a;
  uint16_t b;
  uint32_t c;
  uint64_t d;
  bool e;
  std::string s;
  std::u16string w;
  up >> a >> b >> c >> d >> e >> s >> w;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3u);
  EXPECT_EQ(d, 0xFFFFFFFF00000004u);
  EXPECT_TRUE(e);
  EXPECT_EQ(s, "text");
  EXPECT_EQ(w, u"w\u00E9");
  // Read with pop_varstr32 because >> into a std::string takes the two-byte-length form.
  EXPECT_EQ(up.pop_varstr32(), "v32");
  EXPECT_TRUE(up.empty());
}

TEST(UnpackTest, FetchesPointIntoTheInput) {
  const std::string in = Bytes("03 00 61 62 63 02 00 00 00 78 79");
  Unpack up(in.data(), in.size());
  const std::string_view a = up.pop_varstr_ptr();
  const std::string_view b = up.pop_varstr32_ptr();
  EXPECT_EQ(a, "abc");
  // The views point into in rather than being copies. a starts after its two-byte length, and b
  // starts at 9, after the five-byte varstr and its own four-byte length, so in must outlive them.
  EXPECT_EQ(a.data(), in.data() + 2);
  EXPECT_EQ(b, "xy");
  EXPECT_EQ(b.data(), in.data() + 9);
}

TEST(UnpackTest, WideStringWithOddByteCountDropsTheLastByte) {
  const std::string in = Bytes("05 00 00 00 61 00 62 00 63 FF");
  Unpack up(in.data(), in.size());
  // The count of 5 holds two whole units; the fifth byte is consumed but dropped, and FF stays
  // unread.
  EXPECT_EQ(up.pop_wstring(), u"ab");
  EXPECT_EQ(up.size(), 1u) << "the five counted bytes are consumed";
}

TEST(UnpackTest, AnyNonZeroByteIsTrue) {
  const std::string in = Bytes("00 01 FE");
  Unpack up(in.data(), in.size());
  EXPECT_FALSE(up.pop_bool());
  EXPECT_TRUE(up.pop_bool());
  EXPECT_TRUE(up.pop_bool());
}

// A record with a few fields, and one with none.
struct Rec : Marshallable {
  uint32_t id = 0;
  std::string name;
  // Writes id then name, so each record is four bytes plus a varstr.
  void marshal(Pack& p) const override { p << id << name; }
  void unmarshal(const Unpack& u) override { u >> id >> name; }
  // Needed for EXPECT_EQ on containers of records.
  bool operator==(const Rec& o) const { return id == o.id && name == o.name; }
};
Rec MakeRec(uint32_t id, std::string name) {
  Rec r;
  r.id = id;
  r.name = std::move(name);
  return r;
}
// Writes and reads no bytes, to test counts whose elements take no room.
struct Empty : Marshallable {
  void marshal(Pack&) const override {}
  void unmarshal(const Unpack&) override {}
};

// Reads one container of type C and expects every byte to have been used.
template <class C>
C ReadBack(const std::string& bytes) {
  Unpack up(bytes.data(), bytes.size());
  C c;
  up >> c;
  EXPECT_TRUE(up.empty());
  return c;
}

TEST(ContainerTest, WritesCountThenElementsInOrder) {
  // Each container is a uint32 count followed by its elements. Sets and maps go in key order, so
  // the map with keys 7 and 1 writes 1 first, and a map entry is its key followed by its value.
  ExpectWritten({
      {"vector<uint32>", [](Pack& p) { p << std::vector<uint32_t>{1, 2}; }, "02 00 00 00 01 00 00 00 02 00 00 00"},
      {"vector<uint16>", [](Pack& p) { p << std::vector<uint16_t>{80, 443}; }, "02 00 00 00 50 00 BB 01"},
      {"empty vector", [](Pack& p) { p << std::vector<uint32_t>{}; }, "00 00 00 00"},
      {"vector<string>", [](Pack& p) { p << std::vector<std::string>{"a", ""}; }, "02 00 00 00 01 00 61 00 00"},
      {"set in key order", [](Pack& p) { p << std::set<uint32_t>{9, 3}; }, "02 00 00 00 03 00 00 00 09 00 00 00"},
      {"map<uint32,string>", [](Pack& p) { p << std::map<uint32_t, std::string>{{7, "a"}, {1, "b"}}; },
       "02 00 00 00 01 00 00 00 01 00 62 07 00 00 00 01 00 61"},
      {"map<uint16,string>", [](Pack& p) { p << std::map<uint16_t, std::string>{{3, "c"}}; },
       "01 00 00 00 03 00 01 00 63"},
      {"map<uint32,vector<uint32>>",
       [](Pack& p) { p << std::map<uint32_t, std::vector<uint32_t>>{{5, {6}}}; },
       "01 00 00 00 05 00 00 00 01 00 00 00 06 00 00 00"},
      {"vector<record>", [](Pack& p) { p << std::vector<Rec>{MakeRec(4, "x")}; },
       "01 00 00 00 04 00 00 00 01 00 78"},
      {"map<uint32,record>", [](Pack& p) { p << std::map<uint32_t, Rec>{{2, MakeRec(4, "x")}}; },
       "01 00 00 00 02 00 00 00 04 00 00 00 01 00 78"},
  });
}

// Round-trips each container kind in one stream, which also checks that each read stops at its own
// end.
TEST(ContainerTest, ReadsBackWhatWasWritten) {
  const std::vector<uint32_t> u32{1, 0xFFFFFFFF, 3};
  const std::vector<uint16_t> u16{80, 443};
  const std::vector<std::string> strs{"a", "", "ccc"};
  const std::set<uint32_t> set{3, 9};
  const std::map<uint32_t, std::string> m{{1, "one"}, {2, "two"}};
  const std::map<uint32_t, std::vector<uint32_t>> mv{{1, {2, 3}}, {4, {}}};
  const std::map<uint16_t, std::string> props{{1, "x"}, {300, "y"}};
  const std::vector<Rec> recs{MakeRec(1, "a"), MakeRec(2, "b")};
  const std::map<uint32_t, Rec> mrec{{5, MakeRec(6, "f")}};
  const std::string bytes = Written([&](Pack& p) { p << u32 << u16 << strs << set << m << mv << props << recs << mrec; });

  Unpack up(bytes.data(), bytes.size());
  std::vector<uint32_t> u32b;
  std::vector<uint16_t> u16b;
  std::vector<std::string> strsb;
  std::set<uint32_t> setb;
  std::map<uint32_t, std::string> mb;
  std::map<uint32_t, std::vector<uint32_t>> mvb;
  std::map<uint16_t, std::string> propsb;
  std::vector<Rec> recsb;
  std::map<uint32_t, Rec> mrecb;
  up >> u32b >> u16b >> strsb >> setb >> mb >> mvb >> propsb >> recsb >> mrecb;
  EXPECT_EQ(u32b, u32);
  EXPECT_EQ(u16b, u16);
  EXPECT_EQ(strsb, strs);
  EXPECT_EQ(setb, set);
  EXPECT_EQ(mb, m);
  EXPECT_EQ(mvb, mv);
  EXPECT_EQ(propsb, props);
  EXPECT_EQ(recsb, recs);
  EXPECT_EQ(mrecb, mrec);
  EXPECT_TRUE(up.empty());
}

TEST(ContainerTest, RepeatedKeyKeepsTheFirstValue) {
  // Both entries have key 7, and inserting the second does not replace the first, so the map keeps
  // a; the set likewise keeps one 7.
  const auto m = ReadBack<std::map<uint32_t, std::string>>(
      Bytes("02 00 00 00, 07 00 00 00, 01 00 61, 07 00 00 00, 01 00 62"));
  EXPECT_EQ(m, (std::map<uint32_t, std::string>{{7, "a"}}));
  const auto s = ReadBack<std::set<uint32_t>>(Bytes("02 00 00 00 07 00 00 00 07 00 00 00"));
  EXPECT_EQ(s, std::set<uint32_t>{7});
}

// Reading does not clear the target: the one element read is appended after the 1 already there.
TEST(ContainerTest, ReadingAppendsToWhatTheContainerHolds) {
  const std::string in = Bytes("01 00 00 00 02 00 00 00");
  Unpack up(in.data(), in.size());
  std::vector<uint32_t> v{1};
  up >> v;
  EXPECT_EQ(v, (std::vector<uint32_t>{1, 2}));
}

// A count that the bytes left cannot hold fails before anything is allocated
// or looped over, whatever the element type.
TEST(ContainerTest, CountBeyondTheBytesLeftFailsAtOnce) {
  // A count of 0xFFFFFFFF with eight bytes behind it. Integer lists report the primitive reader's
  // text; the rest report unmarshal_container's, including records of no bytes.
  const std::string huge = Bytes("FF FF FF FF 01 00 00 00 02 00 00 00");
  struct Case {
    const char* name;
    std::function<void(const Unpack&)> read;
    const char* error;
  };
  const Case cases[] = {
      {"vector<uint32>", [](const Unpack& u) { std::vector<uint32_t> c; u >> c; }, "pop_uint32: not enough data"},
      {"vector<uint16>", [](const Unpack& u) { std::vector<uint16_t> c; u >> c; }, "pop_uint16: not enough data"},
      {"vector<string>", [](const Unpack& u) { std::vector<std::string> c; u >> c; },
       "unmarshal_container: not enough data"},
      {"vector<empty record>", [](const Unpack& u) { std::vector<Empty> c; u >> c; },
       "unmarshal_container: not enough data"},
      {"set", [](const Unpack& u) { std::set<uint32_t> c; u >> c; }, "unmarshal_container: not enough data"},
      {"map", [](const Unpack& u) { std::map<uint32_t, std::string> c; u >> c; },
       "unmarshal_container: not enough data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unpack up(huge.data(), huge.size());
    try {
      c.read(up);
      FAIL() << "no error";
    } catch (const UnpackError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(ContainerTest, ShortIntegerListFailsWithoutKeepingAPartialList) {
  const std::string in = Bytes("03 00 00 00 01 00 00 00 02 00 00 00");
  Unpack up(in.data(), in.size());
  std::vector<uint32_t> v;
  // The count of 3 finds only two values, and the list is left empty rather than holding 1 and 2.
  EXPECT_THROW(up >> v, UnpackError);
  EXPECT_TRUE(v.empty());
}

TEST(ContainerTest, AnElementCutShortIsNotKept) {
  // Two records, the second cut inside its name.
  const std::string recs = Bytes("02 00 00 00, 04 00 00 00 01 00 78, 05 00 00 00 03 00 79");
  Unpack up(recs.data(), recs.size());
  std::vector<Rec> v;
  EXPECT_THROW(up >> v, UnpackError);
  // The first record is kept; the second, id 5 with a three-byte name and only one byte left, is
  // dropped.
  EXPECT_EQ(v, std::vector<Rec>{MakeRec(4, "x")});

  const std::string entries = Bytes("02 00 00 00, 01 00 00 00 04 00 00 00 01 00 78, 02 00 00 00 05 00 00 00 03 00 79");
  Unpack up2(entries.data(), entries.size());
  std::map<uint32_t, Rec> m;
  EXPECT_THROW(up2 >> m, UnpackError);
  // The same holds for a map: the entry with key 1 is kept and the entry with key 2 is not.
  EXPECT_EQ(m, (std::map<uint32_t, Rec>{{1, MakeRec(4, "x")}}));
}

TEST(ContainerTest, ElementsOfNoBytesAreReadUpToTheBytesLeft) {
  const std::string in = Bytes("03 00 00 00 AA BB CC");
  Unpack up(in.data(), in.size());
  std::vector<Empty> v;
  // Three elements of no bytes are read because the count of 3 is within the 3 bytes left, whereas
  // the count of 0xFFFFFFFF above was refused.
  up >> v;
  EXPECT_EQ(v.size(), 3u);
}

TEST(ConversionTest, PacketToStringAndBack) {
  const Rec rec = MakeRec(0x0102, "hi");
  const std::string bytes = PacketToString(rec);
  // id 0x0102 gives 02 01 00 00, followed by the name's two-byte length 2 and its two bytes.
  EXPECT_EQ(Hex(bytes), "02 01 00 00 02 00 68 69");
  Rec back;
  EXPECT_TRUE(StringToPacket(bytes + "extra", back)) << "bytes left over are ignored";
  EXPECT_EQ(back, rec);

  std::string reused = "old content";
  // The output string is replaced, not appended to.
  PacketToString(rec, reused);
  EXPECT_EQ(reused, bytes);
}

TEST(ConversionTest, StringToPacketReportsShortData) {
  Rec rec;
  // StringToPacket reports a failed read as false instead of throwing.
  EXPECT_FALSE(StringToPacket("", rec));
  // id 1 is read, then a name length of 5 finds only one byte.
  EXPECT_FALSE(StringToPacket(Bytes("01 00 00 00 05 00 61"), rec));
  EXPECT_EQ(rec.id, 1u) << "fields read before the failure stay filled";
  Empty empty;
  // An Empty needs no bytes, so empty input succeeds.
  EXPECT_TRUE(StringToPacket("", empty));
}

TEST(ConversionTest, PacketToStringPassesPackErrorOn) {
  struct TooLong : Marshallable {
    void marshal(Pack& p) const override { p << std::string(70000, 'x'); }
    void unmarshal(const Unpack&) override {}
  };
  // 70000 bytes exceed a varstr's 65535, and PacketToString does not catch the PackError.
  EXPECT_THROW(PacketToString(TooLong{}), PackError);
}

TEST(MarshallableTest, DefaultTraceSaysItIsNotImplemented) {
  std::ostringstream os;
  // Empty does not override trace, so this is Marshallable's own text, pinned exactly.
  Empty{}.trace(os);
  EXPECT_EQ(os.str(), "trace Marshallable [ not immplement ]");
}

}  // namespace
}  // namespace sox
