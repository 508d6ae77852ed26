#pragma once
// Bounds on everything that arrives from outside. One place, so that the
// transport, the envelopes and the dispatcher agree on them.

#include <cstddef>
#include <cstdint>

namespace protocol {

// Packet lengths a connection may announce, header included (the header alone
// is 10 bytes).
inline constexpr uint32_t kMinPacketSize = 10;
inline constexpr uint32_t kMaxPacketSize = 16u << 20;

// Largest body a compressed envelope may unpack to.
inline constexpr uint32_t kMaxUnzippedSize = 16u << 20;

// Packets carried inside packets (wrapped, forwarded, compressed, fragments)
// are dispatched at most this many levels below the packet that arrived.
inline constexpr int kMaxPacketNesting = 4;

// UDP fragments: the pieces a message may be cut into keep it within
// kMaxPacketSize; at most this many messages are reassembled at once, holding
// at most this many bytes in all (the least recently active one goes first).
inline constexpr uint32_t kMaxFragmentPieceSize = 1024;
inline constexpr uint32_t kMaxFragmentPieces = kMaxPacketSize / kMaxFragmentPieceSize;
inline constexpr size_t kMaxFragmentReassemblies = 64;
inline constexpr size_t kMaxFragmentBufferedBytes = kMaxPacketSize;

// A verification image that an add-buddy or search answer carries; the host
// shows it to the user, so a few hundred KiB is already generous.
inline constexpr uint32_t kMaxVerifyImageSize = 1u << 20;

}  // namespace protocol
