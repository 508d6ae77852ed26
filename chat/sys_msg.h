#pragma once
// sysMsg: the system messages servers push to the user (service 26), through
// the dispatcher and through the login's app-peer channel. Numbered messages
// are acknowledged and shown once (the last 1000 ids are remembered), test
// messages only acknowledged. Users reach it only with pop-up messages (282
// of type 100 and above, forwarded or as peer messages) and invitations
// (1306 as peer messages); the rest must come from the server. Host thread
// only.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "chat/sys_msg_packets.h"
#include "chatcore/im_login.h"
#include "chatcore/sys_msg.h"
#include "engine/form_table.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"
#include "login/peer_routes.h"

namespace protocol {
class CImForwardToPeer;
}

namespace protocol::im {

class imLogin;

class sysMsg final : public ISysMsgHost, public AppPeerWatcher {
 public:
  static constexpr size_t kSeenCap = 1000;
  static constexpr uint32_t kPopService = 36;
  static constexpr uint32_t kExtraCopies = 1;
  static constexpr const char* kTestText = "SYS-TEST";

  static const FormTable<sysMsg>& GetFormTable();

  sysMsg() = default;
  ~sysMsg() = default;
  sysMsg(const sysMsg&) = delete;
  sysMsg& operator=(const sysMsg&) = delete;

  // Wiring; nothing is owned. The login gives the own uid and the TCP front
  // link; the forwarder carries pop-up messages both ways.
  void SetLogin(imLogin* login);
  void SetRoutes(IPeerRoutes* routes) { routes_ = routes; }
  void SetForwardToPeer(CImForwardToPeer* forwarder);

  // ISysMsgHost.
  void addWatcher(SysMsgWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(SysMsgWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void ClearSeenMessages() override { seen_.clear(); }
  void sendPopMessageNotify(uint32_t target, const std::u16string& text) override;

  // AppPeerWatcher: the four URIs of this service; from 0 or the own uid is
  // the server.
  void onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool& save) override;

  // Handlers.
  void onGetSysMsg(const SysMsgNotice& notice);
  void onGetSysRecord(const SysMsgRecord& record);
  void OnPSnsInviteMsgArrive(const UintStringPacket& invite);
  void OnVipLoginSysMsg(const UintStringPacket& msg);
  void OnGetSysMsgV1(const UintPairStringPacket& msg);

  size_t seenCount() const { return seen_.size(); }

 private:
  void notice(const SysMsgNotice& notice);
  void invite(const UintStringPacket& invite, uint32_t from);
  void sendAck(uint32_t msgId);
  uint32_t ownUid();

  WatcherList<SysMsgWatcher> watchers_;
  CImForwardToPeer* forwarder_ = nullptr;
  IPeerRoutes* routes_ = nullptr;
  std::unique_ptr<IPeerRoutes> loginRoutes_;
  std::deque<uint32_t> seen_;  // newest first
};

}  // namespace protocol::im
