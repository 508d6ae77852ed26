#pragma once
// Packets of the group offline store (service 61): the stored group messages
// (573) and the notice that a group-temporary message was saved there (1085).
// The requests 317 (get) and 829 (delete all) have empty bodies.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol::im {

inline constexpr uint32_t kUriGetGOfflineMsg = 317;   // (1, 61)
inline constexpr uint32_t kUriGOfflineMsgList = 573;  // (2, 61)
inline constexpr uint32_t kUriDelGOfflineMsg = 829;   // (3, 61)
inline constexpr uint32_t kUriGOfflineMsgSaved = 1085;  // (4, 61)

struct GOfflineMsgRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t senderUid = 0xFFFFFFFF;
  uint32_t aux1 = 0xFFFFFFFF;
  uint32_t time = 0;
  uint32_t aux2 = 0;
  std::string stored;  // a marshalled GChatMsgEnvelope
  uint32_t contextId = 0xFFFFFFFF;
};

struct GOfflineMsgList : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 200;
  std::vector<GOfflineMsgRecord> records;
};

struct GOfflineMsgSaved : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 200;
  uint32_t seqId = 0;
  uint32_t peerUid = 0;
  uint32_t contextId = 0;
};

}  // namespace protocol::im
