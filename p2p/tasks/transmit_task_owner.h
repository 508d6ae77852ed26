#pragma once
// What a transfer task needs of the file-transfer service that owns it, and
// of the buddy list through it (p2p/common/peer_presence.h).

#include <cstdint>
#include <string>

#include "chatcore/p2p_ui.h"
#include "engine/packet.h"
#include "p2p/common/peer_presence.h"

namespace protocol::p2p {

class CP2PTransmitTask;

class TransmitTaskOwner {
 public:
  virtual uint32_t OwnUid() const = 0;
  virtual PeerPresence* Presence() = 0;  // null when there is no buddy list
  virtual void HandleMxTransmitStatus(const std::string& guid, uint32_t state, uint16_t chan) = 0;
  virtual void OnTransmitProgress(const TransferDescription& desc, uint32_t elapsed, uint64_t bytes, uint64_t rate,
                                  bool finished) = 0;
  // Slot 6 of every watcher.
  virtual void NotifyTransferFinished(const TransferDescription& desc, uint32_t& pathCode) = 0;
  virtual void OnStatShot(StatShotReport& report, uint32_t role, uint16_t chan) = 0;
  virtual void SendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void MainHandleMxChanTaskRetransmit(uint32_t puid, const std::string& guid, uint8_t role, uint8_t flag) = 0;
  virtual void TransmitTaskPassiveGhostMxchan(uint32_t puid, const std::string& guid) = 0;
  // Forwarded to the multi-channel connection manager.
  virtual void CommitUidTransmitTask(uint32_t puid, uint8_t role) = 0;
  virtual bool HandleGhostAllMainMxchan(uint32_t puid) = 0;
  virtual uint32_t GetMxChanLanState4Uid(uint32_t puid, uint8_t role) = 0;
  // Destroys the task later, outside its own callbacks.
  virtual void DeferTransmitTask(CP2PTransmitTask* task) = 0;

 protected:
  ~TransmitTaskOwner() = default;
};

}  // namespace protocol::p2p
