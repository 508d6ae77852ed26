// imChat's frame and its sends: the handler table, the wiring, the one-to-one
// and group-temporary sends, the re-send and the reset (the group offline
// fetch is in im_chat_goffline.cc).

#include "chat/im_chat.h"

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddy_list.h"
#include "buddies/work_set.h"
#include "buddies/login_service_route.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/seconds_clock.h"
#include "login/login_peer_routes.h"
#include "login/req_timeout.h"

namespace protocol::im {
namespace {

// Widened to unsigned long long so it matches %llu in the log formats whatever type uint64_t is.
unsigned long long Guid(uint64_t guid) { return static_cast<unsigned long long>(guid); }

}  // namespace

// One key names both acknowledgement timeouts of a send; peer 1001 and seqId 5 give "bid:1001
// seqid:5".
std::string ChatTimeoutKey(uint32_t peer, uint32_t seqId) {
  return "bid:" + std::to_string(peer) + " seqid:" + std::to_string(seqId);
}

// Reads the leading decimal digits of a key and stops at the first other character: "123abc" gives
// 123, and an empty key or one starting with a letter gives 0.
uint32_t LeadingUid(const std::u16string& key) {
  uint64_t value = 0;
  for (char16_t c : key) {
    if (c < u'0' || c > u'9') break;
    // 32 bits, saturating: a longer number must not wrap to some other user.
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - u'0'), UINT32_MAX);
  }
  // Saturation keeps value at most UINT32_MAX, so the cast cannot wrap; "99999999999" gives
  // 4294967295.
  return static_cast<uint32_t>(value);
}

const FormTable<imChat>& imChat::GetFormTable() {
  using T = FormTable<imChat>;
  // Built once on the first call; each row ties a URI to the member that handles it.
  static const T table{
      T::row<fpt_fun_vc, &imChat::onOfflineMsgUploadRes>(OfflineUploadRes::kUri),
      T::row<fpt_fun_vc, &imChat::OnImMsgRecv>(ImChatMsg::kUri),
      T::row<fpt_fun_vc, &imChat::OnImMsgRes>(ImChatMsgRes::kUri),
      T::row<fpt_fun_vc, &imChat::OnOfflineMsgCountRes>(kOfflineCountUri),
      T::row<fpt_fun_vc, &imChat::OnOfflineMsgForceRes>(ForcedOfflineMsgList::kUri),
      T::row<fpt_fun_vc, &imChat::OnGetOfflineMsgForceRes>(StoredOfflineMsgList::kForcedUri),
      T::row<fpt_fun_vucr, &imChat::OnGetGOfflineMsgRes>(kUriGOfflineMsgList),
      T::row<fpt_fun_vc, &imChat::OnGetOfflineMsgRes>(StoredOfflineMsgList::kNormalUri),
      T::row<fpt_fun_vc, &imChat::onArriveInputStatus>(notice_uri::kInputStatusArrive),
      T::row<fpt_fun_vc, &imChat::onOrloFriendMark>(notice_uri::kFriendMark),
      T::row<fpt_fun_vc, &imChat::OnPeerNotice>(notice_uri::kPeerNotice),
      T::row<fpt_fun_vc, &imChat::OnSayToGrpPeerVerifyCodeRes>(PCS_SayToGrpPeerVerifyCodeRes::kUri),
  };
  return table;
}

imChat::imChat() = default;

// The timer and the filter stop their thread-timer listeners in their own
// destructors, before their maps go.
imChat::~imChat() = default;

void imChat::SetLogin(imLogin* login) {
  // A null login drops both owned routes and their views together, so later sends find no route
  // and do nothing.
  loginRoutes_ = login != nullptr ? std::make_unique<LoginPeerRoutes>(login) : nullptr;
  // routes_ does not own; it is set after the reset so it never points at a destroyed object.
  routes_ = loginRoutes_.get();
  loginServiceRoute_ = login != nullptr ? std::make_unique<LoginServiceRoute>(login) : nullptr;
  serviceRoute_ = loginServiceRoute_.get();
}

void imChat::Reset() {
  // Only the filter and the pending-send timer are reset; the routes and attached services stay.
  filter_.Reset();
  timer_.Clear();
}

// Without a work set the IM id is CCDoWorkSet::kNoImId.
uint32_t imChat::myImId() const { return workSet_ ? workSet_->GetMyImId() : CCDoWorkSet::kNoImId; }

uint32_t imChat::buddyStatus(uint32_t uid) {
  // A missing buddy list makes every peer read as offline.
  return buddyList_ ? buddyList_->GetBuddyStatus(uid) : BuddyList::kOffline;
}

// Each list check is false when that list is not attached.
bool imChat::inBlackList(uint32_t uid) { return blackList_ && blackList_->isInBlackList(MakeBuddyKey(uid)); }

bool imChat::inBlockList(uint32_t uid) { return blockList_ && blockList_->isInShield(MakeBuddyKey(uid)); }

void imChat::addRecent(uint32_t uid) {
  if (recent_) recent_->addRecentBuddy(uid);
}

bool imChat::sendTcp(uint32_t uri, const sox::Marshallable& packet) {
  // False when no route is attached.
  return routes_ && routes_->SendByTcp(uri, packet);
}

void imChat::sendOn(ImChatMsg& msg, uint32_t channel) {
  // The tag is written before the route check, so status changes even when nothing is sent.
  SetChatChannelTag(msg.status, channel);
  if (channel == kChannelTcp) {
    sendTcp(ImChatMsg::kUri, msg);
  } else if (!routes_) {
    return;
  } else if (channel == kChannelUdp) {
    routes_->SendByUdpChannel(ImChatMsg::kUri, msg);
  } else {
    // Any channel other than 0 and 1 goes by the best UDP link.
    routes_->SendByBestUdpLink(ImChatMsg::kUri, msg);
  }
}

void imChat::SayToPeer(const std::u16string& key, uint32_t seqId, uint64_t guid, const TextChat& text) {
  const uint32_t peer = ParseNodeKey(key);
  // A peer on the temporary black list gets no packet and no timer; watchers get onArriveMsgRes
  // for the seqId instead of a failure.
  if (blackList_ && blackList_->IsInTemporary(peer)) {
    ModuleLog::Write(1, "immsgsend: bid(%u)-seqid(%u)-guid(%llu) failed in temporary", peer, seqId, Guid(guid));
    forEachWatcher2(watchers_, &IChatWatcher::onArriveMsgRes, MakeBuddyKey(peer), seqId);
    return;
  }
  ImChatMsg msg;
  msg.setMsgType(kMsgTypeSingle);
  msg.peerUid = peer;
  msg.seqId = seqId;
  // The body carries this user's IM id, read at send time.
  msg.body = sox::PacketToString(TextChat4Im(text, myImId()));
  // An oversized body is only logged at level 3: no watcher hears of it and no timer starts.
  if (msg.body.size() > kMaxBody) {
    ModuleLog::Write(3, "immsgsend: bid(%u)-seqid(%u)-guid(%llu) text too long", peer, seqId, Guid(guid));
    return;
  }
  // sendNew fills in the time, guid and buddy fields, sends the message and queues it before the
  // timeouts are set.
  sendNew(msg, key, guid, "immsgsend");
  if (imreqtimeout::CIMReqTimeout* monitor = monitor_.get()) {
    const std::string timeoutKey = ChatTimeoutKey(peer, seqId);
    // Two timeouts share one key; only one-to-one sends set them, group-temporary sends do not.
    monitor->SetTimeout(kAckTimeoutKind, timeoutKey, kAckTimeoutMs);
    monitor->SetTimeout(kFirstAckTimeoutKind, timeoutKey, kFirstAckTimeoutMs);
  }
}

void imChat::SayToGrpPeer(const std::u16string& key, uint32_t seqId, uint64_t guid, TextChat4Grp& text) {
  // Writes the IM id into the caller's text before any check, so the caller sees it even when the
  // send is refused.
  text.imId = myImId();
  const uint32_t peer = ParseNodeKey(key);
  if (blackList_ && blackList_->IsInTemporary(peer)) {
    ModuleLog::Write(1, "gtmpmsgsend: bid(%u)-seqid(%u)-guid(%llu),failed in temporary", peer, seqId, Guid(guid));
    forEachWatcher3(watchers_, &IChatWatcher::onArriveMsg4GrpRes, MakeBuddyKey(peer), seqId,
                    MakeBuddyKey(text.contextId));
    return;
  }
  ImChatMsg msg;
  // Built from text, which now holds the IM id.
  msg.body = sox::PacketToString(TextChat4GrpPacket(text));
  if (msg.body.size() > kMaxBody) {
    // As in SayToPeer, a too-long body is only logged, here at level 1.
    ModuleLog::Write(1, "gtmpmsgsend: TextChat4Grp pack error!");
    return;
  }
  msg.setMsgType(kMsgTypeGroupTemp);
  msg.peerUid = peer;
  msg.seqId = seqId;
  sendNew(msg, key, guid, "gtmpmsgsend");
}

void imChat::sendNew(ImChatMsg& msg, const std::u16string& key, uint64_t guid, const char* what) {
  // The time, guid and buddy fields are set once here and shared by both sends.
  msg.sendTime = UnixSeconds();
  msg.guid = guid;
  msg.peerStatus = buddyStatus(msg.peerUid);
  msg.isBuddy = buddyList_ && buddyList_->IsBuddy(msg.peerUid);
  // The same message goes by TCP, then by best UDP. Each sendOn rewrites the channel tag, so the
  // copy given to timer_ carries channel 2.
  sendOn(msg, kChannelTcp);
  // Logged as ok whatever the route returned.
  ModuleLog::Write(1, "%s: TCP-bid(%u)-seqid(%u)-guid(%llu),ok", what, msg.peerUid, msg.seqId, Guid(guid));
  sendOn(msg, kChannelBestUdp);
  ModuleLog::Write(1, "%s: MulUDP-bid(%u)-seqid(%u)-guid(%llu),ok", what, msg.peerUid, msg.seqId, Guid(guid));
  // The recent contact comes from the key's leading digits, not from peerUid.
  addRecent(LeadingUid(key));
  timer_.Add(msg);
}

void imChat::RetrySend(ImChatMsg& msg) {
  msg.sendTime = UnixSeconds();
  // The retry count is only read here, not changed.
  const uint32_t retry = msg.retryCount();
  // TCP is used only on counts 0, 3, 6 and so on; UDP and best UDP go every time.
  if (retry % 3 == 0) {
    sendOn(msg, kChannelTcp);
    ModuleLog::Write(1, "immsgretry: TCP-bid(%u)-seqId(%u)-guid(%llu)-status(%d)", msg.peerUid, msg.seqId,
                     Guid(msg.guid), static_cast<int>(msg.peerStatus));
  }
  sendOn(msg, kChannelUdp);
  ModuleLog::Write(1, "immsgretry: UDP-bid(%u)-seqId(%u)-guid(%llu)-status(%d)", msg.peerUid, msg.seqId, Guid(msg.guid),
                   static_cast<int>(msg.peerStatus));
  sendOn(msg, kChannelBestUdp);
  ModuleLog::Write(1, "immsgretry: MulUDP-uid(%u)-seqId(%u)-guid(%llu)-status(%d)", msg.peerUid, msg.seqId,
                   Guid(msg.guid), static_cast<int>(msg.peerStatus));
  // Queued again with channel 2 in its tag after the last send.
  timer_.Add(msg);
}

void imChat::notifySendFail(uint32_t peer, const TextChat& text, uint32_t code) {
  // The peer is turned back into a key with MakeBuddyKey for the watchers.
  forEachWatcher3(watchers_, &IChatWatcher::onSendMsgFail, MakeBuddyKey(peer), text, code);
}

void imChat::notifyTurnedOffline(uint32_t peer) {
  forEachWatcher1(watchers_, &IChatWatcher::onMsgTurnedOffline, MakeBuddyKey(peer));
}

}  // namespace protocol::im
