#pragma once
// The file-transfer messages (service 91) a transfer task sends the peer on
// its own: the answer to an offer, and a change of its state. Optional
// trailing fields take the defaults written beside them when a peer leaves
// them out; this build writes every field.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "p2p/common/transfer_records.h"

namespace protocol::p2p {

struct TransmitResponse : sox::Marshallable {
  static constexpr uint32_t kUri = 1115;  // (4,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string guid;
  uint8_t answer = 0;
  uint64_t resumeSize = 0;
  uint32_t func = 0;
  uint32_t fullDoneFiles = 0;
  uint64_t fullDoneSize = 0;
  std::vector<TorrentUnitWire> pieces;
  uint32_t uid = 0;
};

struct PeerStateNotice : sox::Marshallable {
  static constexpr uint32_t kUri = 3163;  // (12,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string guid;
  uint8_t state = 255;
  uint16_t chan = 0xFFFF;
};

}  // namespace protocol::p2p
