#pragma once
// Receive buffers of one size, kept for reuse: a peer-to-peer UDP socket
// reads datagrams into them, the file engine keeps the one of a block until
// the block is written, then hands it back with its pages still mapped (a
// fresh buffer per datagram costs page faults on both threads). Any thread.
//
// Block frames a sender reads the file into are kept the same way, with
// their size: a frame of the same length as the last one needs neither fresh
// pages nor zero-filling.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace strand {

inline constexpr size_t kRxBufferBytes = 65536;

// A buffer of kRxBufferBytes.
std::unique_ptr<uint8_t[]> TakeRxBuffer();
// Keeps it for the next taker, up to a bound; frees it beyond.
void GiveBackRxBuffer(std::unique_ptr<uint8_t[]> buffer);

// A kept frame buffer (any size, contents stale) or an empty one.
std::vector<uint8_t> TakeFrameBuffer();
// Keeps a block-sized frame buffer for the next taker; others are freed.
void GiveBackFrameBuffer(std::vector<uint8_t>&& frame);

}  // namespace strand
