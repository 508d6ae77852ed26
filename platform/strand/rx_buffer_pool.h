#pragma once
// Receive buffers of one size, kept for reuse: a peer-to-peer UDP socket
// reads datagrams into them, the file engine keeps the one of a block until
// the block is written, then hands it back with its pages still mapped (a
// fresh buffer per datagram costs page faults on both threads). Any thread.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace strand {

inline constexpr size_t kRxBufferBytes = 65536;

// A buffer of kRxBufferBytes.
std::unique_ptr<uint8_t[]> TakeRxBuffer();
// Keeps it for the next taker, up to a bound; frees it beyond.
void GiveBackRxBuffer(std::unique_ptr<uint8_t[]> buffer);

}  // namespace strand
