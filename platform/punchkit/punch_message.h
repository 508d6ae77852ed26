#pragma once
// The messages two punch components exchange through the server, inside the
// module's envelope (URI 52827: GUID "punchkit:" + the call's GUID, inner
// URI, body). All of it comes from the peer: the parser checks every length,
// count and value against the bounds below before it keeps anything.
//
// Body (little-endian): version u8 (1), sender uid u32; then for an offer or
// an answer: ICE user fragment and password (u8 length + ICE characters),
// candidate count u8, each candidate: type u8 (0 host, 1 server-reflexive,
// 2 peer-reflexive, 3 relayed), family u8 (4 or 6), address (4 or 16 bytes,
// network order), port u16, priority u32, foundation (u8 length + ICE
// characters). A "bye" carries the version and the sender only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace punchkit {

inline constexpr uint32_t kEnvelopeUri = 52827;
inline constexpr char kEnvelopePrefix[] = "punchkit:";

enum SignalKind : uint32_t { kOffer = 1, kAnswer = 2, kBye = 3 };

inline constexpr uint8_t kSignalVersion = 1;
inline constexpr size_t kMaxSignalBytes = 2048;
inline constexpr size_t kMaxCandidates = 16;
// RFC 8445 bounds: a fragment of at least 4 characters, a password of at
// least 22; the upper bounds are ours.
inline constexpr size_t kMinUfrag = 4;
inline constexpr size_t kMaxUfrag = 64;
inline constexpr size_t kMinPassword = 22;
inline constexpr size_t kMaxPassword = 128;
inline constexpr size_t kMaxFoundation = 32;
inline constexpr uint8_t kMaxCandidateType = 3;

struct SignalCandidate {
  uint8_t type = 0;
  uint8_t family = 4;
  std::array<uint8_t, 16> address{};  // the first 4 bytes for IPv4
  uint16_t port = 0;
  uint32_t priority = 0;
  std::string foundation;

  bool operator==(const SignalCandidate&) const = default;
};

struct Signal {
  uint32_t kind = kOffer;
  uint32_t senderUid = 0;
  std::string ufrag;
  std::string password;
  std::vector<SignalCandidate> candidates;

  bool operator==(const Signal&) const = default;
};

// The body for `signal.kind`; empty when a field is out of bounds.
std::string EncodeSignal(const Signal& signal);
// False, leaving *out unspecified, for anything but one whole valid message.
bool ParseSignal(uint32_t kind, const std::string& body, Signal* out);

// The module's envelope around a body: GUID (u16 length), inner URI u32,
// body (u16 length).
std::string EncodeEnvelope(const std::string& guid, uint32_t uri, const std::string& body);

}  // namespace punchkit
