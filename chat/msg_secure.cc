/*
 * Sends the message-security requests of the local user and turns each answer from the dispatcher
 * into watcher calls. Requests reach the backend through route_, which is either an outside route
 * set by SetRoute or one built and owned from the login controller. With no route, ownUid is 0 and
 * envelope requests are dropped, though they are still logged. The form table is what links each
 * answer uri to its handler.
 */
#include "chat/msg_secure.h"

#include <algorithm>

#include "buddies/login_service_route.h"
#include "engine/module_log.h"
#include "login/login_packets.h"
#include "login/retry_manager.h"

namespace protocol::im {
namespace {

const char* YesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

const FormTable<CMsgSecure>& CMsgSecure::GetFormTable() {
  using T = FormTable<CMsgSecure>;
  // Built once on first use; registering it on a dispatcher makes each listed answer uri call its
  // handler on this object.
  static const T table{
      T::row<fpt_fun_vc, &CMsgSecure::OnMsgSecureConfigRes>(secure_uri::kConfigRes),
      T::row<fpt_fun_vc, &CMsgSecure::OnBindMobileCheckRes>(secure_uri::kCheckBindRes),
      T::row<fpt_fun_vc, &CMsgSecure::OnVerifyCodeGetRes>(secure_uri::kGetVerifyRes),
      T::row<fpt_fun_vc, &CMsgSecure::OnVerifyCodeSetRes>(secure_uri::kSetVerifyRes),
      T::row<fpt_fun_vc, &CMsgSecure::OnMsgSecureConfigSetRes>(secure_uri::kSetConfigRes),
  };
  return table;
}

void CMsgSecure::SetLogin(imLogin* login) {
  // A null login clears the owned route; either way this replaces any route set earlier with
  // SetRoute.
  loginRoute_ = login ? std::make_unique<LoginServiceRoute>(login) : nullptr;
  route_ = loginRoute_.get();
}

uint32_t CMsgSecure::ownUid() { return route_ ? route_->OwnUid() : 0; }

void CMsgSecure::sendToService(uint32_t uid, uint32_t uri, const sox::Marshallable& body) {
  if (route_) route_->SendToService(uid, kSecureService, uri, body);
}

void CMsgSecure::GetMsgSecureConfig() {
  // With no retry manager installed nothing is sent, but the log line below is written anyway.
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchAuto(secure_uri::kGetConfig, EmptyPacket(), ownUid(), kSecureService);
  }
  ModuleLog::Write(1, "[CMsgSecure::GetMsgSecureConfig] get config data");
}

void CMsgSecure::CheckBindMobile() {
  sendToService(ownUid(), secure_uri::kCheckBind, StringPacket());
  ModuleLog::Write(1, "[CMsgSecure::CheckBindMobile] check mobile");
}

void CMsgSecure::GetVerifyCode(uint32_t taskId, uint32_t uidLimit) {
  // The smaller of the own uid and uidLimit is addressed: a limit of 0 sends to uid 0, and
  // 0xFFFFFFFF sends to the own uid.
  sendToService(std::min(ownUid(), uidLimit), secure_uri::kGetVerifyCode, UintStringPacket(taskId, ""));
  ModuleLog::Write(1, "[CMsgSecure::GetVerifyCode] tastID(%d)", static_cast<int>(taskId));
}

void CMsgSecure::SetVerifyCode(uint32_t taskId, uint32_t reason, const std::string& code, uint32_t uidLimit) {
  static constexpr const char* kReasons[] = {"GETMSG", "OPEN", "CLOSE"};
  MsgSecureCodeReq req;
  // Clamping keeps kReasons in range: 7 becomes 2 and logs CLOSE; the code itself never goes to
  // the log.
  req.reason = static_cast<uint8_t>(std::min<uint32_t>(reason, 2));
  req.code = code;
  req.taskId = taskId;
  sendToService(std::min(ownUid(), uidLimit), secure_uri::kSetVerifyCode, req);
  ModuleLog::Write(1, "[CMsgSecure::SetVerifyCode] reason(%s) taskID(%d)", kReasons[req.reason],
                   static_cast<int>(taskId));
}

void CMsgSecure::SetMsgSecureConfig(uint32_t open, const std::string& code) {
  MsgSecureConfigReq req;
  // Any nonzero open clears the close flag; 0 sets it to 1.
  req.closeFlag = open == 0 ? 1 : 0;
  req.code = code;
  sendToService(ownUid(), secure_uri::kSetConfig, req);
  ModuleLog::Write(1, "[CMsgSecure::SetMsgSecureConfig] %s", open != 0 ? "OPEN" : "CLOSE");
}

void CMsgSecure::OnMsgSecureConfigRes(const Uint32Packet& res) {
  forEachWatcherRef1(watchers_, &MsgSecureWatcher::onMsgSecureConfig, res.value);
  ModuleLog::Write(1, "[CMsgSecure::OnMsgSecureConfigRes] config data(%d)", static_cast<int>(res.value));
}

void CMsgSecure::OnBindMobileCheckRes(const MsgSecureBindRes& res) {
  forEachWatcherRef1(watchers_, &MsgSecureWatcher::onBindMobileCheck, res.bound);
  ModuleLog::Write(1, "[CMsgSecure::OnBindMobileCheckRes] mobile bind(%s)", YesNo(res.bound));
}

void CMsgSecure::OnVerifyCodeGetRes(const Uint32PairRecord& res) {
  // The record carries the return value first, the task id second.
  forEachWatcherRef2(watchers_, &MsgSecureWatcher::onVerifyCodeGet, res.second, res.first);
  ModuleLog::Write(1, "[CMsgSecure::OnVerifyCodeGetRes] taskID(%d), returnValue(%d)", static_cast<int>(res.second),
                   static_cast<int>(res.first));
}

void CMsgSecure::OnVerifyCodeSetRes(const MsgSecureCodeRes& res) {
  // Only the task id and return value go on; the answer's reason and code are dropped.
  forEachWatcherRef2(watchers_, &MsgSecureWatcher::onVerifyCodeSet, res.taskId, res.returnValue);
  ModuleLog::Write(1, "[CMsgSecure::OnVerifyCodeSetRes] tastID(%d), returnValue(%d)", static_cast<int>(res.taskId),
                   static_cast<int>(res.returnValue));
}

void CMsgSecure::OnMsgSecureConfigSetRes(const MsgSecureConfigSetRes& res) {
  // The leading unused byte is ignored.
  forEachWatcherRef1(watchers_, &MsgSecureWatcher::onMsgSecureConfigSet, res.result);
  ModuleLog::Write(1, "[CMsgSecure::OnMsgSecureConfigSetRes] configSet(%s)", YesNo(res.result));
}

}  // namespace protocol::im
