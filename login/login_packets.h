#pragma once
// The front-link login protocol: the login request, the prepared buddy list
// that answers it, and the small bodies of the online, status, key, ping,
// kick and server-time messages. Little-endian, fields in wire order.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "engine/shared_packets.h"

namespace protocol {

struct LoginRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 4631;  // (18, 23)

  uint32_t uid = 0;
  std::string cred1;
  std::string cred2;
  std::string cred3;
  uint16_t status = 0;
  uint16_t flag = 1;

  void marshal(sox::Pack& pk) const override;
  // An older sender's packet ends before the flag: it reads as 0.
  void unmarshal(const sox::Unpack& up) override;
};

struct PrepareBuddyList : sox::Marshallable {
  static constexpr uint32_t kUri = 1303;  // (5, 23)

  uint32_t imid = 0;
  uint32_t result = 0;
  std::vector<uint32_t> blockList;
  std::vector<uint32_t> blackList;
  std::vector<Uint32PairRecord> buddies;
  std::vector<UintStringPacket> folders;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A body of nothing: online request, ping and its answer, kick.
struct EmptyPacket : sox::Marshallable {
  void marshal(sox::Pack&) const override {}
  void unmarshal(const sox::Unpack&) override {}
};

// {u32}: the front login's answer (279) and the UDP login's answer (4375).
struct ResultPacket : sox::Marshallable {
  uint32_t result = 0;

  void marshal(sox::Pack& pk) const override { pk << result; }
  void unmarshal(const sox::Unpack& up) override { up >> result; }
};

// {u16 status}: the status change (535) both ways.
struct StatusPacket : sox::Marshallable {
  uint16_t status = 0;

  void marshal(sox::Pack& pk) const override { pk << status; }
  void unmarshal(const sox::Unpack& up) override { up >> status; }
};

// {u32 now in seconds}: the server-time request (2848).
struct ServerTimeRequest : sox::Marshallable {
  uint32_t now = 0;

  void marshal(sox::Pack& pk) const override { pk << now; }
  void unmarshal(const sox::Unpack& up) override { up >> now; }
};

// {u32 echo, u32 serverTime}: the server-time answer (3104).
struct ServerTimeRes : sox::Marshallable {
  uint32_t echo = 0;
  uint32_t serverTime = 0;

  void marshal(sox::Pack& pk) const override { pk << echo << serverTime; }
  void unmarshal(const sox::Unpack& up) override { up >> echo >> serverTime; }
};

}  // namespace protocol
