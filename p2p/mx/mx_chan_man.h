#pragma once
// CMxChanMan: the multi-channel channel set between this user and one peer in
// one role. The file-transfer service routes the peer's channel messages,
// the load balancer's relay answers and the reports to it; the channels
// themselves are not built yet, so each step only logs itself and records
// that it was asked for. Host thread only; destroyed through the service's
// deferred deletion.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/p2p_ui.h"
#include "p2p/net/p2p_messages.h"

namespace protocol {
class LinkBase;
}

namespace protocol::p2p {

class CMxChanMan {
 public:
  CMxChanMan(uint32_t ownUid, uint32_t peer, uint8_t role, bool option);
  virtual ~CMxChanMan();
  CMxChanMan(const CMxChanMan&) = delete;
  CMxChanMan& operator=(const CMxChanMan&) = delete;

  uint32_t peer() const { return peer_; }
  uint8_t role() const { return role_; }
  bool option() const { return option_; }
  uint32_t ownUid() const { return ownUid_; }

  void AddTransfer(const std::string& guid);
  void OnTransmitMessage(uint32_t uri, const std::string& body, LinkBase* link);
  void OnGetBridge(const GetBridgeRes& answer);
  void OnGetP2PLinkd(const GetP2PLinkdRes& answer, uint32_t value);
  void HandleMxStatShot(StatShotReport& report, uint16_t chan);

  const std::vector<std::string>& steps() const { return steps_; }

 private:
  void Step(const std::string& name);

  uint32_t ownUid_;
  uint32_t peer_;
  uint8_t role_;
  bool option_;
  std::vector<std::string> steps_;
};

}  // namespace protocol::p2p
