#pragma once
// What the multi-channel transport needs of the file-transfer service that
// owns it: deferred deletion, the tasks, the host's states, messages to the
// peer and the servers, and the front server's address.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/p2p_ui.h"
#include "engine/packet.h"

namespace protocol::p2p {

class CMxChanMan;
class CP2PTransmitTaskMan;

class MxChanOwner {
 public:
  // Destroys a channel set later, outside its own callbacks.
  virtual void DeferMxChanMan(CMxChanMan* chan) = 0;
  virtual CP2PTransmitTaskMan& MxTaskMan() = 0;
  virtual void HandleMxTransmitStatus(const std::string& guid, uint32_t state, uint16_t chan) = 0;
  // Slot 6, path code refreshed and progress stopped; once per task.
  // `receivedPath`: where a receiver's file landed.
  virtual void MxReportTransferFinished(const std::string& guid, const std::u16string& receivedPath) = 0;
  virtual void SetTransmitFileErrorNoteName(uint32_t puid, uint8_t role, const std::string& guid,
                                            const std::u16string& name) = 0;
  virtual void MainHandleMxChanTaskRetransmit(uint32_t puid, const std::string& guid, uint8_t role,
                                              uint8_t flag) = 0;
  virtual void OnStatShot(StatShotReport& report, uint32_t role, uint16_t chan) = 0;
  virtual void SendToPeer(uint32_t peer, uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void SendToImServer(uint32_t uri, const sox::Marshallable& packet) = 0;
  // Through the login's request sender; false without a login service.
  virtual bool SendReport(uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void GetBridgeByLbs(const std::string& guid, uint32_t except, bool pconn, uint32_t puid, uint16_t chan,
                              bool role) = 0;
  // The three account texts relay logins carry, and this user's carrier
  // (1 CTL, 2 CNC).
  virtual const std::string& RelayAccount(int i) const = 0;
  virtual uint32_t Carrier() const = 0;
  // The IM front server the user logged in at.
  virtual void GetFrontAddress(std::string& ip, std::vector<uint16_t>& ports) = 0;

 protected:
  ~MxChanOwner() = default;
};

}  // namespace protocol::p2p
