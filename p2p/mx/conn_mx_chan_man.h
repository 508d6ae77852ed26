#pragma once
// CConnMxChanMan: the multi-channel connections of the logged-in user, one
// channel set (CMxChanMan) per peer and role, and the main connection to the
// IM front server. The file-transfer service owns it. The connections are not
// built yet: channel sets are created, found and deleted, and every transport
// step only logs itself and records that it was asked for. Host thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "p2p/mx/mx_chan_man.h"
#include "p2p/net/p2p_messages.h"

namespace protocol::p2p {

// Destroys channel sets later, outside their own callbacks.
class MxChanOwner {
 public:
  virtual void DeferMxChanMan(CMxChanMan* chan) = 0;

 protected:
  ~MxChanOwner() = default;
};

class CConnMxChanMan {
 public:
  static constexpr uint32_t kUnknownPath = 255;

  CConnMxChanMan() = default;
  ~CConnMxChanMan();
  CConnMxChanMan(const CConnMxChanMan&) = delete;
  CConnMxChanMan& operator=(const CConnMxChanMan&) = delete;

  void SetOwner(MxChanOwner* owner) { owner_ = owner; }

  void CreateMxChanMainTTConn(uint32_t uid);
  // The channel set for (peer, role), made unless it exists; the transfer
  // joins it.
  void CreateNewMxChan4Uid(uint32_t ownUid, uint32_t peer, const std::string& guid, uint8_t role, bool option);
  CMxChanMan* GetMxChan4Uid(uint32_t peer, uint8_t role);
  void DeleteMxChan4Uid(uint32_t peer, uint8_t role);
  // The path code of the peer's ready LAN channel; 255 while none is.
  uint32_t GetMxChanLanState4Uid(uint32_t peer, uint8_t role);
  void CommitUidTransmitTask(uint32_t peer, uint8_t role);
  // False when the peer has no sending channel set.
  bool HandleGhostAllMainMxchan(uint32_t peer);
  void HandleGhostSecondMainChanRequest(uint32_t peer, uint16_t chan);
  void HandleMxChanXXGhost(uint32_t peer, const std::string& guid, const std::u16string& name, uint64_t size);
  void BroadcastTransmitTaskGone(uint32_t peer, uint8_t role, const std::string& guid, const std::u16string& path,
                                 uint8_t ghostMain);
  void TTBroadcastStrandTransmitState(TaskXChanStateRecord record);

  const std::vector<std::string>& steps() const { return steps_; }

 private:
  void Step(const std::string& name);

  MxChanOwner* owner_ = nullptr;
  std::map<std::pair<uint32_t, uint8_t>, std::unique_ptr<CMxChanMan>> chans_;
  std::vector<std::string> steps_;
};

}  // namespace protocol::p2p
