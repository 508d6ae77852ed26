#include "engine/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/compress_packet.h"
#include "engine/limits.h"

// The largest single allocation made while a probe is active. Replaces the
// program's operator new, so that a test sees what a body costs.
namespace {
std::atomic<bool> g_probing{false};
std::atomic<size_t> g_largest{0};
}  // namespace

// Not inlined, so that the compiler pairs each delete with this new.
[[gnu::noinline]] void* operator new(size_t size) {
  if (g_probing.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace protocol {
namespace {

class LargestAllocation {
 public:
  LargestAllocation() {
    g_largest = 0;
    g_probing = true;
  }
  ~LargestAllocation() { g_probing = false; }
  size_t bytes() const { return g_largest; }
};

std::string Zip(const std::string& plain) {
  uLongf len = compressBound(plain.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6);
  out.resize(len);
  return out;
}

// The envelope of a compressed packet as it lies on the wire.
std::string Envelope(uint32_t size, const std::string& data) {
  sox::PackBuffer buf;
  sox::Pack pk(buf);
  pk << uint32_t{300} << uint8_t{PCS_CompressPacket::ZIP_METHOD} << size;
  pk.push_varstr32(data);
  return std::string(pk.data(), pk.size());
}

TEST(ZipTest, AFewBytesAnnouncingTheMostCostNoBufferOfThatSize) {
  const std::string envelope = Envelope(kMaxUnzippedSize, "x");
  ASSERT_EQ(envelope.size(), 14u);
  PCS_CompressPacket packet;
  LargestAllocation probe;
  EXPECT_FALSE(sox::StringToPacket(envelope, packet));
  EXPECT_LT(probe.bytes(), 1u << 20);
}

// A true stream that claims more than it holds (as much as zlib's ratio lets
// it) is refused, and costs about what it holds, not what it claims.
TEST(ZipTest, AShortStreamClaimingMoreIsRefusedAndCostsAboutWhatItHolds) {
  const std::string plain(3000, 'a');
  const std::string zipped = Zip(plain);
  const uint32_t claimed = static_cast<uint32_t>(zipped.size()) * kMaxZipRatio;
  ASSERT_GT(claimed, plain.size());
  ASSERT_LE(claimed, kMaxUnzippedSize);
  std::string out;
  LargestAllocation probe;
  EXPECT_FALSE(ZipUncompress(zipped, claimed, out));
  EXPECT_LT(probe.bytes(), 1u << 20);
  EXPECT_TRUE(ZipUncompress(zipped, static_cast<uint32_t>(plain.size()), out));
  EXPECT_EQ(out, plain);
}

TEST(ZipTest, TheAnnouncedSizeIsTheBound) {
  std::string plain;
  for (int i = 0; i < 300000; ++i) plain += static_cast<char>(i * 7 % 251);
  const std::string zipped = Zip(plain);
  std::string out;
  EXPECT_TRUE(ZipUncompress(zipped, static_cast<uint32_t>(plain.size()), out));
  EXPECT_EQ(out, plain);
  EXPECT_FALSE(ZipUncompress(zipped, static_cast<uint32_t>(plain.size() - 1), out));
  EXPECT_FALSE(ZipUncompress(zipped.substr(0, zipped.size() - 5), static_cast<uint32_t>(plain.size()), out));
  EXPECT_FALSE(ZipUncompress(zipped, kMaxUnzippedSize + 1, out));
  // A stated length of nothing is never true of a compressed body.
  EXPECT_FALSE(ZipUncompress(Zip(""), 0, out));
  EXPECT_FALSE(ZipUncompress(Zip("a"), 0, out));
  EXPECT_FALSE(ZipUncompress("not a zlib stream", 100, out));
}

}  // namespace
}  // namespace protocol
