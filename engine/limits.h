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

// Received bytes waiting in the network event bridge for the host thread.
// Past this, the connection that brought the last packet is held: a TCP peer
// waits (nothing is lost), a UDP connection drops and counts its datagrams,
// until the host has drained the queue.
inline constexpr size_t kMaxQueuedEventBytes = 16u << 20;

// A server's statistics query reads at most this much of one log file per
// answer; the answer's cursor tells where the next query goes on.
inline constexpr size_t kMaxLogScanBytes = 4u << 20;

// The buddy list keeps channel, game and head-photo records of users who are
// not buddies (a notification may name anyone): of at most this many users,
// the oldest going first.
inline constexpr size_t kMaxNonBuddyRecords = 4096;

// Per-user files, read whole on the host thread at login: each holds a few
// bytes per buddy or contact, so a larger file is not the module's and is
// not read (it counts as damaged).
// The head-photo cache ("headerlistrecord").
inline constexpr size_t kMaxPhotoCacheFileBytes = 4u << 20;
// Recent contacts ("RecentContact.json", about 45 bytes an entry, 200 kept)
// and the legacy binary list ("<uid>_rc.dat", 5 bytes an entry).
inline constexpr size_t kMaxRecentContactFileBytes = 1u << 20;
inline constexpr size_t kMaxLegacyRecentFileBytes = 1u << 20;
// The buddy list cache ("buddylist"): a few dozen bytes a buddy.
inline constexpr size_t kMaxBuddyCacheFileBytes = 8u << 20;
// The online-privilege cache ("onlineprivilege"): 4 bytes a uid.
inline constexpr size_t kMaxOnlinePrivilegeFileBytes = 1u << 20;

// Load-balancer answers: real lists name a few dozen link servers. Entries of
// one answer past this count are dropped, the queue of servers still to try
// holds at most this many, and the UDP links' route pool at most this many
// addresses.
inline constexpr size_t kMaxLbsServers = 1024;

// A chat image downloaded over UDP: a larger one fails its download. Packets
// further than this ahead of the one expected are dropped unacknowledged
// (the server sends them again), so reordering holds a bounded number.
inline constexpr size_t kMaxChatImageSize = 16u << 20;
inline constexpr uint32_t kMaxImageReorderSpan = 4096;

// Uids of one member-list answer, all its folders together: a real group has
// far fewer members, and applying a list costs time on the host thread and
// memory in the group store. The uids past this are cut with a warning.
inline constexpr uint32_t kMaxMemberListUids = 1u << 20;

}  // namespace protocol
