#pragma once
// CMsgSecure: the message-security setting, the mobile binding and the
// verification codes of the backend service 250. The configuration request
// goes through the retry manager, the others once in the service envelope;
// each answer goes to its observer slot, then to the log. Host thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "buddies/service_route.h"
#include "chat/msg_secure_packets.h"
#include "chatcore/msg_secure.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"

namespace protocol::im {

class imLogin;

class CMsgSecure final : public IMsgSecureHost {
 public:
  static constexpr uint32_t kSecureService = 250;

  static const FormTable<CMsgSecure>& GetFormTable();

  CMsgSecure() = default;
  ~CMsgSecure() override = default;
  CMsgSecure(const CMsgSecure&) = delete;
  CMsgSecure& operator=(const CMsgSecure&) = delete;

  LinkHolder& link() { return link_; }
  // The login controller: the own uid and the service envelope.
  void SetLogin(imLogin* login);
  void SetRoute(IServiceRoute* route) { route_ = route; }

  // IMsgSecureHost.
  void addWatcher(MsgSecureWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(MsgSecureWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetMsgSecureConfig() override;
  void CheckBindMobile() override;
  void GetVerifyCode(uint32_t taskId, uint32_t uidLimit) override;
  void SetVerifyCode(uint32_t taskId, uint32_t reason, const std::string& code, uint32_t uidLimit) override;
  void SetMsgSecureConfig(uint32_t open, const std::string& code) override;

  // Handlers.
  void OnMsgSecureConfigRes(const Uint32Packet& res);
  void OnBindMobileCheckRes(const MsgSecureBindRes& res);
  void OnVerifyCodeGetRes(const Uint32PairRecord& res);
  void OnVerifyCodeSetRes(const MsgSecureCodeRes& res);
  void OnMsgSecureConfigSetRes(const MsgSecureConfigSetRes& res);

 private:
  uint32_t ownUid();
  void sendToService(uint32_t uid, uint32_t uri, const sox::Marshallable& body);

  WatcherList<MsgSecureWatcher> watchers_;
  LinkHolder link_;
  IServiceRoute* route_ = nullptr;
  std::unique_ptr<IServiceRoute> loginRoute_;
};

}  // namespace protocol::im
