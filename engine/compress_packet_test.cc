/*
 * Checks the envelope's wire form and round trips against bytes built separately. Envelope lays
 * out the header fields and the body, and Zip compresses at the same level 6, so a zipped envelope
 * must match byte for byte. A linker wrap around compress2 lets a test force compression to fail
 * and see the stored fallback. The error cases call unmarshal directly so that each UnpackError's
 * exact text can be matched.
 */
#include "engine/compress_packet.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "engine/packet_header.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

// The engine's tests link with --wrap=compress2, so a test can make zlib's
// compression fail.
namespace {
// Read by the wrapper on every call; a test sets it only around the marshal that should fail.
bool g_failCompress = false;
}  // namespace

extern "C" int __real_compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level);
// Returns zlib's memory-error code without writing any output.
extern "C" int __wrap_compress2(Bytef* dest, uLongf* destLen, const Bytef* source, uLong sourceLen, int level) {
  if (g_failCompress) return Z_MEM_ERROR;
  return __real_compress2(dest, destLen, source, sourceLen, level);
}

namespace protocol {
namespace {

// A one-string packet, the smallest body to carry.
struct Text : sox::Marshallable {
  std::string text;
  void marshal(sox::Pack& p) const override { p << text; }
  void unmarshal(const sox::Unpack& u) override { u >> text; }
};

Text MakeText(std::string s) {
  Text t;
  t.text = std::move(s);
  return t;
}

// An envelope as it lies on the wire.
std::string Envelope(uint32_t uri, uint8_t method, uint32_t size, const std::string& data) {
  sox::PackBuffer buf;
  sox::Pack pk(buf);
  pk << uri << method << size;
  pk.push_varstr32(data);
  return std::string(pk.data(), pk.size());
}

std::string Zip(const std::string& plain) {
  // compressBound leaves room for any input, so compress2 cannot run short; the string is then cut
  // to the length actually written.
  uLongf len = compressBound(plain.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6);
  out.resize(len);
  return out;
}

TEST(CompressPacketTest, CompressedRoundTripLogsBothWays) {
  LogCapture cap;
  const Text inner = MakeText(std::string(2000, 'z') + "end");
  const std::string plain = sox::PacketToString(inner);
  const PCS_CompressPacket out(1316, inner, PCS_CompressPacket::ZIP_METHOD);
  const std::string wire = sox::PacketToString(out);
  const std::string zipped = Zip(plain);
  EXPECT_EQ(wire, Envelope(1316, 1, plain.size(), zipped));
  // The 2003-character text marshals to 2005 bytes, the plain length this log line reports.
  EXPECT_TRUE(cap.has(1, "PCS_CompressPacket ZIP_METHOD compress2 uri:5|36 2005 -> " + std::to_string(zipped.size())));

  PCS_CompressPacket in;
  ASSERT_TRUE(sox::StringToPacket(wire, in));
  EXPECT_EQ(in.uri, 1316u);
  EXPECT_EQ(in.method, 1);
  EXPECT_EQ(in.size, plain.size());
  EXPECT_EQ(in.plain, plain);
  EXPECT_TRUE(
      cap.has(1, "PCS_CompressPacket ZIP_METHOD uncompress uri:5|36 " + std::to_string(zipped.size()) + " -> 2005"));
  Text back;
  ASSERT_TRUE(sox::StringToPacket(in.plain, back));
  EXPECT_EQ(back.text, inner.text);
}

TEST(CompressPacketTest, WhenCompressingFailsThePlainBytesGoOutStored) {
  LogCapture cap;
  const Text inner = MakeText(std::string(300, 'q'));
  const std::string plain = sox::PacketToString(inner);
  // Compression happens in PacketToString, not in the constructor, so the flag has to be on around
  // the serialising call.
  g_failCompress = true;
  const std::string wire = sox::PacketToString(PCS_CompressPacket(1316, inner, PCS_CompressPacket::ZIP_METHOD));
  g_failCompress = false;
  // The fallback still states plain's length, now with plain itself as the body.
  EXPECT_EQ(wire, Envelope(1316, PCS_CompressPacket::STORE_METHOD, plain.size(), plain));
  EXPECT_TRUE(cap.has(4, "zip error for PCS_CompressPacket uri:5|36"));

  PCS_CompressPacket in;
  ASSERT_TRUE(sox::StringToPacket(wire, in));
  EXPECT_EQ(in.method, PCS_CompressPacket::STORE_METHOD);
  EXPECT_EQ(in.plain, plain);
}

TEST(CompressPacketTest, StoredEnvelopeCarriesThePlainBytes) {
  const Text inner = MakeText("ab");
  const PCS_CompressPacket out(7, inner, PCS_CompressPacket::STORE_METHOD);
  EXPECT_EQ(Hex(sox::PacketToString(out)), "07 00 00 00 00 04 00 00 00 04 00 00 00 02 00 61 62");
  PCS_CompressPacket in;
  ASSERT_TRUE(sox::StringToPacket(sox::PacketToString(out), in));
  EXPECT_EQ(in.plain, Bytes("02 00 61 62"));
}

TEST(CompressPacketTest, UnknownMethodSendsItsDataFieldAndReadsNoBody) {
  // Method 2 is neither stored nor zipped: marshal sends the data field, while size still states
  // the marshalled "ab" length, 4.
  PCS_CompressPacket out(7, MakeText("ab"), 2);
  out.data = "kept";
  EXPECT_EQ(sox::PacketToString(out), Envelope(7, 2, 4, "kept"));
  PCS_CompressPacket in;
  ASSERT_TRUE(sox::StringToPacket(Envelope(7, 2, 4, "kept"), in));
  // Reading an unknown method keeps data but builds no plain body.
  EXPECT_EQ(in.plain, "");
}

TEST(CompressPacketTest, BadCompressedBodiesAreUnpackErrors) {
  const std::string plain(100, 'p');
  const std::string zipped = Zip(plain);
  struct Case {
    const char* name;
    std::string wire;
    const char* error;
  };
  // Every stated size other than 100 disagrees with the 100-byte stream: one past the 16 MiB
  // bound, past zlib's largest expansion of 1032 times the stream, zero, or one byte short or
  // long. The last case cuts the wire inside the body, so the varstr reader fails first.
  const Case cases[] = {
      {"empty data", Envelope(7, 1, 100, ""), "zip data is zero"},
      {"size beyond the bound", Envelope(7, 1, 0xFFFFFFFF, zipped), "unzip error"},
      {"size just beyond the bound", Envelope(7, 1, (16u << 20) + 1, zipped), "unzip error"},
      {"size smaller than the stream", Envelope(7, 1, 99, zipped), "unzip error"},
      {"stated length of nothing", Envelope(7, 1, 0, zipped), "unzip error"},
      {"length beyond what zlib can inflate", Envelope(7, 1, 1032 * zipped.size() + 1, zipped), "unzip error"},
      {"result shorter than stated", Envelope(7, 1, 101, zipped), "unzip error"},
      {"not a zlib stream", Envelope(7, 1, 100, "garbage"), "unzip error"},
      {"truncated stream", Envelope(7, 1, 100, zipped.substr(0, zipped.size() - 3)), "unzip error"},
      {"data shorter than its length", Envelope(7, 1, 100, zipped).substr(0, 15), "pop_fetch_ptr: not enough data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PCS_CompressPacket in;
    // unmarshal is called directly so that the thrown text can be compared.
    sox::Unpack up(c.wire.data(), c.wire.size());
    try {
      in.unmarshal(up);
      FAIL() << "no error";
    } catch (const sox::UnpackError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// A stated length that zlib's ratio allows and the stream fills exactly.
TEST(CompressPacketTest, AStreamOfItsStatedLengthIsAccepted) {
  // A MiB of zeros compresses close to zlib's ratio limit; the ASSERT confirms that the stated
  // length stays within that limit, so acceptance is what gets tested.
  const std::string plain(1 << 20, '\0');
  const std::string zipped = Zip(plain);
  ASSERT_LE(plain.size(), 1032 * zipped.size());
  PCS_CompressPacket in;
  ASSERT_TRUE(sox::StringToPacket(Envelope(7, 1, plain.size(), zipped), in));
  EXPECT_EQ(in.plain, plain);
}

}  // namespace
}  // namespace protocol
