#pragma once
// zlib's crc32 (the same values) over large buffers with carry-less
// multiplication where the processor has it: the checksum of every file
// block is taken twice, once by each side, and zlib's byte tables are the
// slowest step of a transfer.

#include <cstddef>
#include <cstdint>

namespace strand {

// crc32(crc, data, len) as zlib computes it.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t len);

}  // namespace strand
