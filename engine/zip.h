#pragma once
// zlib compress2 / uncompress over strings, shared by the envelopes that carry
// compressed bodies. Uncompressing never makes more than kMaxUnzippedSize.

#include <cstdint>
#include <string>
#include <string_view>

namespace protocol {

// False when zlib fails or the buffer cannot be had.
bool ZipCompress(std::string_view plain, int level, std::string& out);

// Inflates into at most `size` bytes; false when `size` is beyond
// kMaxUnzippedSize, the buffer cannot be had, or the stream is bad or larger.
bool ZipUncompress(std::string_view zipped, uint32_t size, std::string& out);

}  // namespace protocol
