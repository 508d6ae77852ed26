#pragma once
// The packets of the user's offline messages: the upload (180) and its
// answer (543), the stored lists of the normal (1716) and forced (948)
// fetches, the forced push (2847) and the counts (3359, a Uint32MapPacket).
// Every count is checked against the bytes left before anything grows.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol::im {

struct OfflineMsgPacket : sox::Marshallable {
  static constexpr uint32_t kUri = 180;  // (0, 180)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t peerUid = 0;
  uint32_t seqId = 0;
  std::string body;  // a marshalled TextChat4Im
};

struct ForcedOfflineMsg : OfflineMsgPacket {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t offlineStamp = 0;
  uint32_t kind = 0;  // 1 and 2 are shown
};

struct StoredOfflineMsg : ForcedOfflineMsg {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t grpFlag = 0;  // 0: body is a TextChat4Im, else a TextChat4Grp
};

struct StoredOfflineBatch {
  uint32_t num = 0;
  std::vector<StoredOfflineMsg> msgs;
};

// The body of 948 and 1716: sender uid -> batch.
struct StoredOfflineMsgList : sox::Marshallable {
  static constexpr uint32_t kForcedUri = 948;   // (3, 180)
  static constexpr uint32_t kNormalUri = 1716;  // (6, 180)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::map<uint32_t, StoredOfflineBatch> senders;
};

// The body of 2847.
struct ForcedOfflineMsgList : sox::Marshallable {
  static constexpr uint32_t kUri = 2847;  // (11, 31)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<ForcedOfflineMsg> msgs;
};

struct OfflineUploadRes : sox::Marshallable {
  static constexpr uint32_t kUri = 543;  // (2, 31)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t peerUid = 0;
  uint32_t seqId = 0;
  uint32_t result = 0;  // 200: stored
};

}  // namespace protocol::im
