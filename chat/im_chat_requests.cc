// imChat's smaller requests and notices: typing, auto-replies and app
// messages, friend marks, peer notices, the group-temporary verify code, and
// the host conveniences.

#include <algorithm>

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddy_list.h"
#include "chat/im_chat.h"
#include "chat/scope_trace.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/seconds_clock.h"
#include "engine/self_info_store.h"
#include "engine/text_convert.h"
#include "login/forward_to_peer.h"
#include "login/im_lbs_login.h"
#include "login/user_list_request.h"

namespace protocol::im {

// Stores the forwarder, which may be null, and when one is given registers the friend-mark uri
// with it through AllowPeerUri so that marks sent by peers reach onOrloFriendMark. With no
// forwarder, sendOrloFriendMark sends nothing and onOrloFriendMark skips its sender check.
void imChat::SetForwardToPeer(CImForwardToPeer* forwarder) {
  forwarder_ = forwarder;
  if (forwarder_) forwarder_->AllowPeerUri(notice_uri::kFriendMark);
}

// Sends the typing notice over TCP only when a buddy list is set, the key's uid is a buddy, and
// that buddy's status is not offline. In every other case it returns without a log. The test shows
// a stranger and a buddy with status 2 both getting nothing.
void imChat::Ansy_SendInputStatus(const std::u16string& key) {
  const uint32_t peer = ParseNodeKey(key);
  if (!buddyList_ || !buddyList_->IsBuddy(peer) || buddyList_->GetBuddyStatus(peer) == BuddyList::kOffline) return;
  sendTcp(notice_uri::kInputStatus, Uint32Packet(peer));
  ModuleLog::Write(1, "[imChat::Ansy_SendInputStatus]: send PCS_ChatMsgInputStatus2 ok !  bid=%d  ",
                   static_cast<int>(peer));
}

// A typing notice goes to every watcher as a buddy key unless its uid is on the black list or the
// block list. The black list is checked first, and each rejection logs its own warning.
void imChat::onArriveInputStatus(const Uint32Packet& status) {
  ScopeTrace trace("imChat::onArriveInputStatus");
  if (inBlackList(status.value)) return trace.Warn("source uid in my blacklist! don't deal!");
  if (inBlockList(status.value)) return trace.Warn("uid(%d) in my block list", static_cast<int>(status.value));
  forEachWatcher1(watchers_, &IChatWatcher::onArriveInputStatus, MakeBuddyKey(status.value));
}

// Shared tail of AutoReplyToPeer and AppSayToPeer; it fills in the caller's msg in place. A packed
// body longer than kMaxBody is only logged: nothing is sent and nothing is queued. Otherwise a TCP
// copy and then a UDP copy go out, and msg is handed to the resend timer.
void imChat::sendOwnCarrier(ImChatMsg& msg, const TextChat& text, const char* what) {
  msg.body = sox::PacketToString(TextChat4Im(text, myImId()));
  const uint32_t status = buddyStatus(msg.peerUid);
  ModuleLog::Write(1, "[imChat::%s]: bid=[%d], status=[%d]  ", what, static_cast<int>(msg.peerUid),
                   static_cast<int>(status));
  if (msg.body.size() > kMaxBody) {
    ModuleLog::Write(3, "[imChat::%s] bid:%u seqid:%u text too long", what, msg.peerUid, msg.seqId);
    return;
  }
  msg.guid = 0;
  msg.peerStatus = status;
  msg.isBuddy = buddyList_ && buddyList_->IsBuddy(msg.peerUid);
  sendOn(msg, kChannelTcp);
  ModuleLog::Write(1, "[imChat::%s] send msg using TCP! bid:%u seqid:%u,ok", what, msg.peerUid, msg.seqId);
  sendOn(msg, kChannelUdp);
  ModuleLog::Write(1, "[imChat::%s] send msg using UDP! bid:%u seqid:%u,ok", what, msg.peerUid, msg.seqId);
  // The timer keeps the message under its seqId, which is where the tests find it with
  // msgTimer().find(seqId).
  timer_.Add(msg);
}

// A peer in the black list's temporary set gets no message, yet watchers still hear onArriveMsgRes
// with the caller's seqId. addRecent runs after sendOwnCarrier even when that call refused an
// overlong body.
void imChat::AutoReplyToPeer(const std::u16string& key, uint32_t seqId, const TextChat& text) {
  const uint32_t peer = ParseNodeKey(key);
  if (blackList_ && blackList_->IsInTemporary(peer)) {
    ModuleLog::Write(1, "[imChat::AutoReplyToPeer] bid:%u seqid:%u,failed in temporary", peer, seqId);
    forEachWatcher2(watchers_, &IChatWatcher::onArriveMsgRes, MakeBuddyKey(peer), seqId);
    return;
  }
  ImChatMsg msg;
  msg.setMsgType(kMsgTypeAutoReply);
  msg.peerUid = peer;
  msg.seqId = seqId;
  msg.sendTime = UnixSeconds();
  sendOwnCarrier(msg, text, "AutoReplyToPeer");
  addRecent(peer);
}

// Sends a carrier of the caller's message type without the temporary-set check. It returns the
// seqId it chose, which is the key the message waits under in the resend timer.
uint32_t imChat::AppSayToPeer(uint8_t type, uint32_t peer, const TextChat& text) {
  // Two in one second would share a seqId: the second would replace the
  // first in the resend timer and the peer would drop it as a repeat.
  const uint32_t now = UnixSeconds();
  // A lastAppSeqId_ of 0 means none has been issued yet. Worked example: at second S the first
  // call gets S and a second call in the same second gets S+1. Five seconds later, now = S+5 is
  // greater than S+1, so that call gets S+5. A burst of calls can run the seqId ahead of the
  // clock.
  const uint32_t seqId = lastAppSeqId_ != 0 && now <= lastAppSeqId_ ? lastAppSeqId_ + 1 : now;
  lastAppSeqId_ = seqId;
  ImChatMsg msg;
  msg.setMsgType(type);
  msg.peerUid = peer;
  msg.seqId = seqId;
  msg.sendTime = now;
  sendOwnCarrier(msg, text, "AppSayToPeer");
  return seqId;
}

// Own uid comes from routes_ when set, else from uid_. The mark goes through the forwarder to the
// key's uid at kPeerService; without a forwarder it is dropped with only the log line above.
void imChat::sendOrloFriendMark(const std::u16string& key, const std::string& text) {
  const uint32_t peer = ParseNodeKey(key);
  ModuleLog::Write(1, "[imChat::sendOrloFriendMark] to uid:%u", peer);
  FriendMarkPacket mark;
  mark.fromUid = routes_ ? routes_->OwnUid() : uid_;
  mark.text = text;
  if (forwarder_) forwarder_->DispatchPacket(notice_uri::kFriendMark, mark, kPeerService, peer, 1);
}

void imChat::onOrloFriendMark(const FriendMarkPacket& mark) {
  ModuleLog::Write(1, "[imChat::onOrloFriendMark] from uid:%u", mark.fromUid);
  // Forwarded by another user: only he can mark himself as our friend.
  const uint32_t sender = forwarder_ ? forwarder_->CurrentPeerUid() : CImForwardToPeer::kNoPeer;
  // A kNoPeer sender, which includes having no forwarder, skips the check and the mark is passed
  // on. The test drops a mark naming uid 400 that came from user 300, at log level 2.
  if (sender != CImForwardToPeer::kNoPeer && sender != mark.fromUid) {
    ModuleLog::Write(2, "[imChat::onOrloFriendMark] from uid:%u sent by user %u, dropped", mark.fromUid, sender);
    return;
  }
  forEachWatcher2(watchers_, &IChatWatcher::onArriveFriendMark, MakeBuddyKey(mark.fromUid), mark.text);
}

// Own uid comes from the buddy list when one is set, else from uid_. The notice is wrapped in a
// UserListRequest whose only receiver is the key's uid, and it is sent over TCP.
void imChat::SendPeerNotice(const std::u16string& key) {
  const uint32_t own = buddyList_ ? buddyList_->GetMyUid() : uid_;
  UintStringPacket notice;
  notice.value = own;
  // Only the low 32 bits of the stamp are compared. A stamp of 0x1FFFFFFFF, or a missing store,
  // leaves the text empty; a stamp of 7 adds the account text.
  if (selfInfo_ && static_cast<uint32_t>(selfInfo_->getProfileStamp()) != 0xFFFFFFFF) {
    notice.text = selfInfo_->getAccountText();
  }
  UserListRequest carrier;
  carrier.uri = notice_uri::kPeerNotice;
  carrier.from = own;
  carrier.receivers = {ParseNodeKey(key)};
  carrier.body = sox::PacketToString(notice);
  sendTcp(UserListRequest::kUri, carrier);
}

void imChat::OnPeerNotice(const UintStringPacket& notice) {
  forEachWatcher2(watchers_, &IChatWatcher::onArrivePeerNotice, MakeBuddyKey(notice.value),
                  StringToWString(notice.text));
}

// Arguments and fields are crossed: third goes to req.first, second to req.value, and first to
// req.second. Without serviceRoute_ nothing is sent and the caller is not told.
void imChat::SayToGrpPeerVerifyCode(uint64_t first, uint32_t second, uint64_t third, const std::u16string& code) {
  ModuleLog::Write(1, "[%s] Request", "protocol::im::imChat::SayToGrpPeerVerifyCode");
  PCS_VerifyCodeReq req;
  req.first = third;
  req.value = second;
  req.second = first;
  req.text = WStringToString(code);
  if (serviceRoute_) {
    serviceRoute_->SendToService(serviceRoute_->OwnUid(), kVerifyCodeService, notice_uri::kVerifyCodeReq, req);
  }
}

// Every answer that unpacks is passed to the watchers, with its fields reordered as first, fifth,
// third, fourth, second, then the image pointer and size. Only a nonzero peerUid also ends the
// pending message.
void imChat::OnSayToGrpPeerVerifyCodeRes(const PCS_SayToGrpPeerVerifyCodeRes& res) {
  ModuleLog::Write(1, "[%s]", "protocol::im::imChat::OnSayToGrpPeerVerifyCodeRes");
  forEachWatcher7(watchers_, &IChatWatcher::onSayToGrpPeerVerifyCodeRes, res.first, res.fifth, res.third, res.fourth,
                  res.second, res.imageData(), res.imageSize());
  if (res.peerUid == 0) return;
  // The message leaves the resend timer before its body is decoded. A body that fails to decode
  // therefore still stops the resends, but no failure is reported.
  timer_.DelFromManager(res.seqId);
  TextChat4GrpPacket text;
  if (!sox::StringToPacket(res.body, text)) {
    ModuleLog::Write(1, "[imChat::OnSayToGrpPeerVerifyCodeRes]: TextChat4Grp unpack error.");
    return;
  }
  notifySendFail(res.peerUid, ToTextChat(text.chat), kVerifyCodeFail);
}

void imChat::CloseWindow(uint32_t peer) {
  ModuleLog::Write(1, "[imChat::CloseWindow] notify close peerid:%u chat window", peer);
  forEachWatcher1(watchers_, &IChatWatcher::onCloseWindow, MakeBuddyKey(peer));
}

void imChat::ScreenShotDebug(const std::string& text) {
  ModuleLog::Write(1, "[imChat::ScreenShotDebug]: %s", text.c_str());
}

// Without lbsLogin_ this returns kDefaultIsp, which the test reads as 1, and logs a level-3 line.
uint32_t imChat::GetISP() {
  if (!lbsLogin_) {
    ModuleLog::Write(3, "[imChat::GetISP]: return default tyep CTL");
    return kDefaultIsp;
  }
  return lbsLogin_->getISP();
}

}  // namespace protocol::im
