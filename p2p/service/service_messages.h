#pragma once
// The file-transfer service's own messages (service 91), sent to the peer
// through the IM server (the two a transfer task sends on its own are in
// p2p/net/transfer_peer_messages.h). Optional trailing fields take the
// defaults written beside them when a peer leaves them out; this build writes
// every field.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/p2p_ui.h"
#include "engine/packet.h"
#include "p2p/common/transfer_records.h"
#include "p2p/net/transfer_peer_messages.h"

namespace protocol::p2p {

// The description as it travels: GUID, uid, sender flag, kind (one byte),
// path, size, save folder.
struct TransferDescriptionWire : sox::Marshallable {
  TransferDescriptionWire() = default;
  explicit TransferDescriptionWire(const TransferDescription& d) : desc(d) {}
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  TransferDescription desc;
};

struct TransmitRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 859;  // (3,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  TransferDescriptionWire desc;
  std::string fingerprint;
  uint32_t fileTime = 0;
  uint32_t func = 0;
};

struct RetransmitRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 5211;  // (20,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  TransferDescriptionWire desc;
  std::string fingerprint;
  uint32_t fileTime = 0;
  bool forceBridge = false;
  uint32_t func = 0;
};

struct RetransmitResponse : sox::Marshallable {
  static constexpr uint32_t kUri = 5467;  // (21,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string guid;
};

struct PreconnectRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 7771;  // (30,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string guid;
  uint32_t func = 0;
  uint32_t uid = 0;
};

struct GhostMxChanRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 22107;  // (86,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string guid;
};

struct MxRetransmitRequest : sox::Marshallable {
  static constexpr uint32_t kUri = 22363;  // (87,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  TransferDescriptionWire desc;
};

struct MxHandleMxRetransmitRes : sox::Marshallable {
  static constexpr uint32_t kUri = 22619;  // (88,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string guid;
  uint64_t doneSize = 0;
  uint32_t fullDoneFiles = 0;
  uint64_t fullDoneSize = 0;
  std::vector<TorrentUnitWire> pieces;
  uint32_t uid = 0;
};

struct MxRequestRetransmit : sox::Marshallable {
  static constexpr uint32_t kUri = 22875;  // (89,91)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string guid;
  bool flag = false;
};

// The peer URIs of the service, for the forwarder.
const std::vector<uint32_t>& ServicePeerUris();

}  // namespace protocol::p2p
