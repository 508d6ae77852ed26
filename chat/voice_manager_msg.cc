/*
 * Relays voice-call signalling between peers. Each Send method builds a packet and forwards one
 * copy per target uid through CImForwardToPeer under kVoiceService. The form table routes incoming
 * start requests, answers and exits to handlers that notify ImVoiceWatcher watchers. Incoming
 * start requests are refused when either the caller named in the body or the forwarding peer is on
 * a black or shield list. Without a forwarder, every outgoing packet is silently dropped. uid_,
 * set by SetMyUid, stamps outgoing answers and exits.
 */
#include "chat/voice_manager_msg.h"

#include "buddies/black_list.h"
#include "buddies/buddy_list.h"
#include "engine/module_log.h"
#include "login/forward_to_peer.h"
#include "login/tmp_status_tracker.h"

namespace protocol::im {

const FormTable<CImVoiceManagerMsg>& CImVoiceManagerMsg::GetFormTable() {
  using T = FormTable<CImVoiceManagerMsg>;
  static const T table{
      T::row<fpt_fun_vc, &CImVoiceManagerMsg::OnImVoiceStartReq>(voice_uri::kStartReq),
      T::row<fpt_fun_vc, &CImVoiceManagerMsg::OnImVoiceStartReqWithKey>(voice_uri::kStartReqWithKey),
      T::row<fpt_fun_vc, &CImVoiceManagerMsg::OnImVoiceStartRes>(voice_uri::kStartRes),
      T::row<fpt_fun_vc, &CImVoiceManagerMsg::OnImVoiceExit>(voice_uri::kExit),
  };
  return table;
}

void CImVoiceManagerMsg::SetForwardToPeer(CImForwardToPeer* forwarder) {
  forwarder_ = forwarder;
  if (!forwarder_) return;
  // Only these four uris are let in from peers. kStatInfo is sent but is neither allowed nor
  // handled here.
  for (uint32_t uri : {voice_uri::kStartReq, voice_uri::kStartReqWithKey, voice_uri::kStartRes, voice_uri::kExit}) {
    forwarder_->AllowPeerUri(uri);
  }
}

void CImVoiceManagerMsg::forward(uint32_t uri, const sox::Marshallable& body, const std::vector<uint32_t>& targets) {
  if (!forwarder_) return;
  // Each target gets its own dispatch, and an empty target list sends nothing.
  for (uint32_t target : targets) forwarder_->DispatchPacket(uri, body, kVoiceService, target, kExtraCopies);
}

void CImVoiceManagerMsg::SendImVoiceStartRes(const std::vector<uint32_t>& targets, const std::string& data,
                                             uint8_t answer, uint32_t) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::SendImVoiceStartRes] ");
  ImVoiceStartRes res;
  res.data = data;
  res.answer = answer;
  // The answer names this side by uid_, so SetMyUid must come first or the answer carries 0.
  res.uid = uid_;
  forward(voice_uri::kStartRes, res, targets);
}

void CImVoiceManagerMsg::SendImVoiceStartReq(const std::vector<uint32_t>& targets, uint32_t callValue,
                                             uint32_t callerUid, const std::string& data) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::SendImVoiceStartReq] ");
  UintPairStringPacket req;
  req.first = callValue;
  req.second = callerUid;
  req.text = data;
  forward(voice_uri::kStartReq, req, targets);
}

void CImVoiceManagerMsg::SendImVoiceStartReq(const std::vector<uint32_t>& targets, uint32_t callValue,
                                             uint32_t callerUid, const std::string& data, const std::string& key) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::SendImVoiceStartReq] ");
  TextPairPacket req;
  req.first = callValue;
  req.second = callerUid;
  req.text = data;
  req.key = key;
  // Same as the plain request, but it also carries the key and goes out under kStartReqWithKey.
  forward(voice_uri::kStartReqWithKey, req, targets);
}

void CImVoiceManagerMsg::SendImVoiceExit(const std::vector<uint32_t>& targets, uint32_t, const std::string& data,
                                         uint32_t first, uint32_t second) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::SendImVoiceExit] ");
  ImVoiceExit exit;
  exit.data = data;
  exit.uid = uid_;
  exit.first = first;
  exit.second = second;
  forward(voice_uri::kExit, exit, targets);
}

void CImVoiceManagerMsg::SendImVoiceStatInfo(uint32_t target, const std::string& data, uint8_t flag, uint32_t first,
                                             uint32_t second) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::SendImVoiceStatInfo] ");
  ImVoiceStatInfo info;
  info.data = data;
  info.flag = flag;
  info.first = first;
  info.second = second;
  forward(voice_uri::kStatInfo, info, {target});
}

void CImVoiceManagerMsg::AddToRecentContacts(const std::vector<uint32_t>& uids) {
  if (!recent_) return;
  for (uint32_t uid : uids) recent_->addRecentBuddy(uid);
}

void CImVoiceManagerMsg::SetMyUid(uint32_t uid) {
  uid_ = uid;
  // Watchers learn the new uid at once.
  forEachWatcherRef1(watchers_, &ImVoiceWatcher::onVoiceMyUid, uid_);
}

void CImVoiceManagerMsg::ReSet(uint32_t value) {
  // enabled_ is cleared while watchers run, so a ReSet made from inside a watcher returns at once.
  // It is enabled again after the watchers finish.
  if (!enabled_) return;
  enabled_ = false;
  forEachWatcherRef1(watchers_, &ImVoiceWatcher::onVoiceReset, value);
  enabled_ = true;
  ModuleLog::Write(1, "[CImVoiceManagerMsg::ReSet] ok.");
}

void CImVoiceManagerMsg::onChannelAllocated(const std::string& payload, uint32_t value) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::onChannelAllocated] ");
  forEachWatcherRef2(watchers_, &ImVoiceWatcher::onVoiceChannelAllocated, payload, value);
}

uint32_t CImVoiceManagerMsg::buddyStatus(uint32_t uid) {
  // With no buddy list, every uid counts as kOffline.
  return buddyList_ ? buddyList_->GetBuddyStatus(uid) : BuddyList::kOffline;
}

// Example: the body names caller 5 but user 300 forwarded the packet. If 300 is blocked, the
// request is refused even though 5 is not.
bool CImVoiceManagerMsg::refused(uint32_t caller, const char* what) {
  if (IsInBlackOrShieldList(caller)) {
    ModuleLog::Write(1, "[CImVoiceManagerMsg::%s] %u is in black/block list.", what, caller);
    return true;
  }
  // The body names the caller; the server names who forwarded it.
  const uint32_t sender = forwarder_ ? forwarder_->CurrentPeerUid() : CImForwardToPeer::kNoPeer;
  if (sender != CImForwardToPeer::kNoPeer && IsInBlackOrShieldList(sender)) {
    ModuleLog::Write(1, "[CImVoiceManagerMsg::%s] %u is in black/block list.", what, sender);
    return true;
  }
  return false;
}

void CImVoiceManagerMsg::OnImVoiceStartReq(const UintPairStringPacket& req) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::OnImVoiceStartReq] ");
  const uint32_t caller = req.second;
  if (refused(caller, "OnImVoiceStartReq")) return;
  // Status 1, or presence in the privilege hide list, touches the temporary-status tracker for the
  // caller before the watchers run.
  if (buddyStatus(caller) == 1 || (privilege_ && privilege_->IsInBeHideList(caller))) {
    TmpStatusTracker::GetInstance()->touch(caller);
  }
  forEachWatcherRef3(watchers_, &ImVoiceWatcher::onImVoiceStartReq, req.first, req.second, req.text);
}

void CImVoiceManagerMsg::OnImVoiceStartReqWithKey(const TextPairPacket& req) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::OnImVoiceStartReqWithKey] ");
  const uint32_t caller = req.second;
  if (refused(caller, "OnImVoiceStartReqWithKey")) return;
  // Here only status 1 leads to a touch; the hide list is not consulted.
  if (buddyStatus(caller) == 1) TmpStatusTracker::GetInstance()->touch(caller);
  forEachWatcher4(watchers_, &ImVoiceWatcher::onImVoiceStartReqWithKey, req.first, req.second, req.text, req.key);
}

void CImVoiceManagerMsg::OnImVoiceStartRes(const ImVoiceStartRes& res) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::OnImVoiceStartRes] ");
  // Answers and exits go to watchers without any list check.
  forEachWatcherRef3(watchers_, &ImVoiceWatcher::onImVoiceStartRes, res.data, res.answer, res.uid);
}

void CImVoiceManagerMsg::OnImVoiceExit(const ImVoiceExit& exit) {
  ModuleLog::Write(1, "[CImVoiceManagerMsg::OnImVoiceExit] ");
  forEachWatcher4(watchers_, &ImVoiceWatcher::onImVoiceExit, exit.uid, exit.data, exit.first, exit.second);
}

}  // namespace protocol::im
