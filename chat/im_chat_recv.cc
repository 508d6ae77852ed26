// imChat's receiving half: every arriving message is acknowledged on the
// channel it came by, so its sender stops re-sending it, and receipted before
// any filter: a repeat is receipted again, since it is how a sender whose
// first receipt was lost learns of the arrival. Only a copy the duplicate
// filter refuses for its cap goes without a receipt, as it is never shown.
// The acknowledgements of the user's own messages end their re-sends.

#include <utility>

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddy_list.h"
#include "chat/im_chat.h"
#include "chat/scope_trace.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "login/req_timeout.h"
#include "login/route_packets.h"
#include "login/tmp_status_tracker.h"

namespace protocol::im {
namespace {

// Widens the guid to match the %llu format in the log lines.
unsigned long long Guid(uint64_t guid) { return static_cast<unsigned long long>(guid); }

// The types that reach a delivery path, and with it the duplicate filter.
bool Filtered(uint8_t type) {
  // Covers single, group-temp and auto-reply messages and every type from kMsgTypeFirstApp up. Any
  // other type is acknowledged and receipted but handed to no path.
  return type == kMsgTypeSingle || type == kMsgTypeGroupTemp || type == kMsgTypeAutoReply || type >= kMsgTypeFirstApp;
}

}  // namespace

// Clears both the first-ack and the regular ack time-out of one message; with no monitor there is
// nothing to clear.
void imChat::clearAckTimeouts(uint32_t peer, uint32_t seqId) {
  imreqtimeout::CIMReqTimeout* monitor = monitor_.get();
  if (!monitor) return;
  const std::string key = ChatTimeoutKey(peer, seqId);
  monitor->UnSetTimeout(kAckTimeoutKind, key, 1);
  monitor->UnSetTimeout(kFirstAckTimeoutKind, key, 1);
}

void imChat::markTmpOnline(uint32_t uid, bool alsoOffline) {
  // The tracker is touched for status 1, for status 2 only when alsoOffline is set, or for a peer
  // in the privilege's be-hide list. Group-temp arrivals pass alsoOffline; the other paths do not.
  const uint32_t status = buddyStatus(uid);
  const bool beHide = privilege_ && privilege_->IsInBeHideList(uid);
  if (status == 1 || (alsoOffline && status == 2) || beHide) TmpStatusTracker::GetInstance()->touch(uid);
}

void imChat::OnImMsgRecv(const ImChatMsg& msg) {
  const uint8_t type = msg.msgType();
  ImChatMsgRes ack;
  // A group-temp message must decode before it is acknowledged, because the acknowledgement
  // carries its contextId in the extension. One that fails to decode is neither acknowledged nor
  // receipted.
  if (type == kMsgTypeGroupTemp) {
    TextChat4GrpPacket text;
    if (!sox::StringToPacket(msg.body, text)) {
      ModuleLog::Write(1, "immsgrecv: bid(%u)-seqid(%u)-time(%u)-TextChat4Grp unpack error!", msg.peerUid, msg.seqId,
                       msg.sendTime);
      return;
    }
    ChatMsgResExtend extend;
    extend.contextId = text.chat.contextId;
    ack.extension = sox::PacketToString(extend);
  }
  // The sender's status word is echoed back unchanged in the acknowledgement.
  ack.status = msg.status;
  ack.peerUid = msg.peerUid;
  ack.seqId = msg.seqId;
  // The reply goes back on the channel the message came by. With no routes set, UDP replies are
  // skipped. An unknown channel gets no acknowledgement, but the receipt and delivery below still
  // happen.
  switch (msg.channel()) {
    case kChannelTcp:
      ModuleLog::Write(1, "immsgrecv: TCP-bid(%u)-seqid(%u)-guid(%llu)", msg.peerUid, msg.seqId, Guid(msg.guid));
      sendTcp(ImChatMsgRes::kUri, ack);
      break;
    case kChannelUdp:
      ModuleLog::Write(1, "immsgrecv: UDP-bid(%u)-seqid(%u)-guid(%llu)", msg.peerUid, msg.seqId, Guid(msg.guid));
      if (routes_) routes_->SendByUdpChannel(ImChatMsgRes::kUri, ack);
      break;
    case kChannelBestUdp:
      ModuleLog::Write(1, "immsgrecv: MulUDP-bid(%u)-seqid(%u)-guid(%llu)", msg.peerUid, msg.seqId, Guid(msg.guid));
      if (routes_) routes_->SendByBestUdpLink(ImChatMsgRes::kUri, ack);
      break;
    default:
      break;
  }
  // For a type outside Filtered the receipt is always sent. For the other types it is skipped only
  // when IsOverCap holds for this peer and seqId.
  if (!Filtered(type) || !filter_.IsOverCap(msg.peerUid, msg.seqId)) SendArriveStatus(msg.peerUid, msg.seqId);
  if (type == kMsgTypeSingle) {
    onArriveMsg(msg);
  } else if (type == kMsgTypeGroupTemp) {
    OnArriveMsg4Grp(msg.received());
  } else if (type == kMsgTypeAutoReply) {
    __onAutoReplyMsg(msg);
  } else if (type >= kMsgTypeFirstApp) {
    __onAppMsg(msg, type);
  }
}

void imChat::onArriveMsg(const ImChatMsg& msg) {
  ScopeTrace trace("imChat::onArriveMsg");
  ModuleLog::Write(1, "[imChat::__onArriveMsg] bid:%u seqid:%u,time:%u,start", msg.peerUid, msg.seqId, msg.sendTime);
  // The message's ack time-outs are cleared before the list checks, so they go even when the
  // sender is listed.
  clearAckTimeouts(msg.peerUid, msg.seqId);
  // The order is lists, then the duplicate filter, then recent contacts, then decoding. A listed
  // sender never reaches the filter, and a repeat does not touch recent contacts.
  if (inBlackList(msg.peerUid)) return trace.Warn("source uid in my blacklist!");
  if (inBlockList(msg.peerUid)) return trace.Warn("source uid in my blocklist!");
  if (filter_.IsInvalidMsg(msg.peerUid, msg.seqId)) return;
  addRecent(msg.peerUid);
  TextChat4Im text;
  if (!sox::StringToPacket(msg.body, text)) {
    ModuleLog::Write(1, "[imChat::onArriveMsg] bid:%u seqid:%u,time:%u, unpack error!", msg.peerUid, msg.seqId,
                     msg.sendTime);
    return;
  }
  // A one-to-one message passes false, so only status 1 or the be-hide list touches the tracker.
  markTmpOnline(msg.peerUid, false);
  // The decoded chat is moved into the call, since text is not used afterwards.
  forEachWatcher6(watchers_, &IChatWatcher::onArriveMsg, MakeBuddyKey(msg.peerUid), std::move(text.chat), msg.sendTime,
                  msg.seqId, msg.guid, text.imId);
  ModuleLog::Write(1, "[imChat::onArriveMsg] bid:%u seqid:%u,time:%u,ok", msg.peerUid, msg.seqId, msg.sendTime);
}

void imChat::OnArriveMsg4Grp(const ReceivedChatMsg& msg) {
  ScopeTrace trace("imChat::OnArriveMsg4Grp");
  trace.Info(" bid: %u seqid: %u, time: %u, start", msg.peerUid, msg.seqId, msg.sendTime);
  if (inBlackList(msg.peerUid)) return trace.Warn("source uid in my blacklist!");
  if (inBlockList(msg.peerUid)) return trace.Warn("source uid in my blocklist!");
  // Unlike onArriveMsg, no ack time-outs are cleared here. The sender reaches recent contacts only
  // after the watchers are told, and only when the body decodes.
  if (filter_.IsInvalidMsg(msg.peerUid, msg.seqId)) return;
  TextChat4GrpPacket text;
  if (!sox::StringToPacket(msg.body, text)) {
    ModuleLog::Write(1, "[imChat::OnArriveMsg4Grp] bid:%u seqid:%u,time:%u, unpack error!", msg.peerUid, msg.seqId,
                     msg.sendTime);
    return;
  }
  markTmpOnline(msg.peerUid, true);
  // The group context reaches the watchers as a buddy key built from the decoded contextId.
  forEachWatcher6(watchers_, &IChatWatcher::onArriveMsg4Grp, MakeBuddyKey(msg.peerUid), text.chat, msg.sendTime,
                  msg.seqId, msg.guid, MakeBuddyKey(text.chat.contextId));
  addRecent(msg.peerUid);
  ModuleLog::Write(1, "[imChat::OnArriveMsg4Grp] bid:%u seqid:%u,time:%u,ok", msg.peerUid, msg.seqId, msg.sendTime);
}

// The same checks run in the same order as in onArriveMsg, but without clearing ack time-outs, and
// the watchers get no guid.
void imChat::__onAutoReplyMsg(const ImChatMsg& msg) {
  if (inBlackList(msg.peerUid)) {
    ModuleLog::Write(3, "[imChat::__onAutoReplyMsg] source uid[%u] in my blacklist!", msg.peerUid);
    return;
  }
  if (inBlockList(msg.peerUid)) {
    ModuleLog::Write(3, "[imChat::__onAutoReplyMsg] source uid[%u]  in my blocklist!", msg.peerUid);
    return;
  }
  if (filter_.IsInvalidMsg(msg.peerUid, msg.seqId)) return;
  addRecent(msg.peerUid);
  TextChat4Im text;
  if (!sox::StringToPacket(msg.body, text)) {
    ModuleLog::Write(1, "[imChat::__onAutoReplyMsg]  bid:%u seqid:%u,time:%u, unpack error!", msg.peerUid, msg.seqId,
                     msg.sendTime);
    return;
  }
  markTmpOnline(msg.peerUid, false);
  forEachWatcher5(watchers_, &IChatWatcher::onArriveAutoReplyMsg, MakeBuddyKey(msg.peerUid), std::move(text.chat),
                  msg.sendTime, msg.seqId, text.imId);
  ModuleLog::Write(1, "[imChat::__onAutoReplyMsg] bid:%u seqid:%u,time:%u,ok", msg.peerUid, msg.seqId, msg.sendTime);
}

void imChat::__onAppMsg(const ImChatMsg& msg, uint8_t type) {
  // App messages skip the black and block lists; they need only to pass the duplicate filter and
  // decode. Without an app chat sink, a message is dropped after it has already passed the filter.
  if (filter_.IsInvalidMsg(msg.peerUid, msg.seqId)) return;
  TextChat4Im text;
  if (!sox::StringToPacket(msg.body, text)) return;
  if (!appChat_) {
    ModuleLog::Write(1, "[imChat::__onAppMsg] app:%u bid:%u seqid:%u dropped: no app chat", type, msg.peerUid,
                     msg.seqId);
    return;
  }
  appChat_->OnAppMessageArrive(type, msg.peerUid, text.chat, msg.sendTime, msg.seqId, text.imId);
}

void imChat::SendArriveStatus(uint32_t to, uint32_t msgId) {
  ModuleLog::Write(1, "[imChat::SendArriveStatus] toid:%u msgid:%u", to, msgId);
  sendReceipt(to, msgId, ChatMsgReceipt::kArriveUri, false);
}

void imChat::SendReadStatus(uint32_t to, uint32_t msgId) {
  ModuleLog::Write(1, "[imChat::SendReadStatus] toid:%u msgid:%u", to, msgId);
  sendReceipt(to, msgId, ChatMsgReceipt::kReadUri, true);
}

// Arrive and read receipts share one envelope from our uid to the peer, sent over TCP; only a read
// receipt sets save.
void imChat::sendReceipt(uint32_t to, uint32_t msgId, uint32_t innerUri, bool read) {
  ChatMsgReceipt receipt;
  receipt.fromUid = uid_;
  receipt.msgId = msgId;
  AppPeerPacket packet;
  packet.from = uid_;
  packet.to = to;
  packet.uri = innerUri;
  packet.body = sox::PacketToString(receipt);
  packet.save = read;
  sendTcp(AppPeerPacket::kUri, packet);
}

// Ack time-outs and the resend timer entry go before the type is read, so a reply whose extension
// fails to decode still ends the resends. The timer is keyed by seqId alone. Replies of types
// other than single, auto-reply or group-temp only stop the resends and tell no watcher.
void imChat::OnImMsgRes(const ImChatMsgRes& res) {
  ModuleLog::Write(1, "immsgres: bid(%u)-seqid(%u)-type(%u)-num(%u)", res.peerUid, res.seqId, res.channel(),
                   res.retryCount());
  clearAckTimeouts(res.peerUid, res.seqId);
  timer_.DelFromManager(res.seqId);
  const uint8_t type = res.msgType();
  if (type == kMsgTypeSingle || type == kMsgTypeAutoReply) {
    onArriveResMsg(res.peerUid, res.seqId);
  } else if (type == kMsgTypeGroupTemp) {
    ChatMsgResExtend extend;
    // A group-temp reply whose extension does not decode tells no watcher, although its resends
    // have already stopped.
    if (!sox::StringToPacket(res.extension, extend)) {
      ModuleLog::Write(1, "immsgres: bid(%u)-seqid(%u)-ChatMsgResExtend unpack error!", res.peerUid, res.seqId);
      return;
    }
    onArriveResMsg4Grp(res.peerUid, res.seqId, extend.contextId);
  }
}

void imChat::onArriveResMsg(uint32_t peer, uint32_t seqId) {
  forEachWatcher2(watchers_, &IChatWatcher::onArriveMsgRes, MakeBuddyKey(peer), seqId);
  ModuleLog::Write(1, "[imChat::onArriveResMsg] bid:%u seqid:%u,ok", peer, seqId);
}

void imChat::onArriveResMsg4Grp(uint32_t peer, uint32_t seqId, uint32_t contextId) {
  // contextId is turned into a buddy key for the watchers, as on arrival.
  forEachWatcher3(watchers_, &IChatWatcher::onArriveMsg4GrpRes, MakeBuddyKey(peer), seqId, MakeBuddyKey(contextId));
  ModuleLog::Write(1, "[imChat::onArriveResMsg4Grp] bid:%u seqid:%u,ok", peer, seqId);
}

}  // namespace protocol::im
