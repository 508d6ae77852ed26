#pragma once
// zlib compress2 / uncompress over strings, shared by the envelopes that carry
// compressed bodies. Uncompressing never makes more than kMaxUnzippedSize.

#include <cstdint>
#include <string>
#include <string_view>

namespace sox {
class Pack;
class Unpack;
}  // namespace sox

namespace protocol {

// False when zlib fails or the buffer cannot be had.
bool ZipCompress(std::string_view plain, int level, std::string& out);

// zlib's largest inflation ratio.
constexpr uint32_t kMaxZipRatio = 1032;

// Inflates into exactly `size` bytes; false when `size` is 0, beyond
// kMaxUnzippedSize or beyond kMaxZipRatio times the compressed size, when the
// buffer cannot be had, or when the stream is bad, larger or shorter.
bool ZipUncompress(std::string_view zipped, uint32_t size, std::string& out);

// The compressed form of the larger answer bodies: u32 length of the plain
// bytes, then the plain bytes compressed with zlib level 1 (u32 length +
// bytes). When compression fails, "zip error" is logged at `logLevel` and the
// compressed field goes out empty.
void PushZippedBody(sox::Pack& pk, std::string_view plain, int logLevel);
// The plain bytes back; sox::UnpackError "zip data is zero" for an empty
// compressed field, "unzip error" when it does not inflate within
// kMaxUnzippedSize.
std::string PopZippedBody(const sox::Unpack& up);

}  // namespace protocol
