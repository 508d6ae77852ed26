/*
 * Keeps the user's own logo, current game and current channel, and relays channel invitations
 * between buddies. Each Ansy_ call only sends a request; the cached fields change only when a
 * matching answer arrives through the form table and succeeds, after which watchers are told. The
 * getters read those caches and never send. Incoming invitations pass a forwarding check, the
 * buddy list and the black list, in that order, before watchers see them.
 */
#include "buddies/work_chanel.h"

#include <utility>

#include "buddies/black_list.h"
#include "buddies/buddy_list.h"
#include "buddies/link_send.h"
#include "buddies/work_chanel_packets.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/perf_scope.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "login/dispatch_to_user_list.h"
#include "login/forward_to_peer.h"
#include "login/login_packets.h"

namespace protocol::im {
namespace {

// Request and answer URIs used only in this file; the answer ones are routes in GetFormTable.
constexpr uint32_t kUriGetMyLogo = 3363;         // (13, 35)
constexpr uint32_t kUriGetMyCurrentGame = 1315;  // (5, 35)
constexpr uint32_t kUriGetMyLogoRes = 541;       // (2, 29)
constexpr uint32_t kUriGetMyLogoRes1 = 3619;     // (14, 35)
constexpr uint32_t kUriGetMyGameRes = 1571;      // (6, 35)

// The id a key names, 0xFFFFFFFF for an empty key.
uint32_t KeyId(const std::u16string& key) { return key.empty() ? CCDoWorkChanel::kNone : UiKeyToId(key); }

// An answer counts only when both the transport result and the code carried in the body succeed.
bool BothSucceeded(uint32_t resCode, uint32_t bodyCode) { return IsResSuccess(resCode) && IsResSuccess(bodyCode); }

}  // namespace

// Built once on first call; each row routes one answer URI to its handler. Invitations arrive on
// the same URI that sendInvitation uses.
const FormTable<CCDoWorkChanel>& CCDoWorkChanel::GetFormTable() {
  using T = FormTable<CCDoWorkChanel>;
  static const T table{
      T::row<fpt_fun_vucr, &CCDoWorkChanel::onUpdateMyCurrentRes>(PCS_UpdateMyCurrentRes::kUri),
      T::row<fpt_fun_vucr, &CCDoWorkChanel::onGetMyLogoRes>(kUriGetMyLogoRes),
      T::row<fpt_fun_vucr, &CCDoWorkChanel::onGetMyLogoRes1>(kUriGetMyLogoRes1),
      T::row<fpt_fun_vucr, &CCDoWorkChanel::OnGetMyGameRes>(kUriGetMyGameRes),
      T::row<fpt_fun_vucr, &CCDoWorkChanel::OnInviteToChannel>(kUriInviteToChannel),
  };
  return table;
}

CCDoWorkChanel::CCDoWorkChanel(CCDoBlackList* blackList) : blackList_(blackList) { resetChannelState(); }

// Only state changes here; watchers are not notified and nothing is sent.
void CCDoWorkChanel::resetChannelState() {
  m_nCurrentGame = kNone;
  m_nCurrentChanel = kNone;
  m_strChanelText1.clear();
  m_strChanelText2.clear();
}

// One request type carries all three kinds; type tells the server which cache the id and texts
// belong to.
void CCDoWorkChanel::sendUpdate(uint32_t id, uint8_t type, std::string text1, std::string text2) {
  PCS_UpdateMyCurrent req;
  req.id = id;
  req.type = type;
  req.text1 = std::move(text1);
  req.text2 = std::move(text2);
  SendOnLink(link_, PCS_UpdateMyCurrent::kUri, req);
}

void CCDoWorkChanel::Ansy_ChangeMyLogo(uint32_t headPhoto, const std::u16string& customPath) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::Ansy_ChangeMyLogo");
  // The cached logo is left alone here; it changes only in onUpdateMyCurrentRes once the server
  // confirms.
  sendUpdate(headPhoto, kCurrentLogo, WStringToString(customPath), std::string());
  ModuleLog::Write(1, "[CCDoWorkChanel::Ansy_ChangeMyLogo] uImage:%u,ok", headPhoto);
}

void CCDoWorkChanel::Ansy_GetMyLogo() {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::Ansy_GetMyLogo");
  SendOnLink(link_, kUriGetMyLogo, EmptyPacket());
  ModuleLog::Write(1, "[CCDoWorkChanel::Ansy_GetMyLogo]ok");
}

void CCDoWorkChanel::Ansy_UpdateMyCurrentGame(const std::u16string& gameKey, const std::u16string& gameData) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::Ansy_UpdateMyCurrentGame");
  // An empty key gives kNone, so an empty key sends id 0xFFFFFFFF, the same value the cache uses
  // for none.
  const uint32_t gameId = KeyId(gameKey);
  sendUpdate(gameId, kCurrentGame, WStringToString(gameData), std::string());
  ModuleLog::Write(1, "[CCDoWorkChanel::Ansy_UpdateMyCurrentGame] uGameId:%u,ok", gameId);
}

void CCDoWorkChanel::Ansy_UpdateMyCurrentChannel(const std::u16string& channelKey, const std::u16string& text1,
                                                 const std::u16string& text2) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::Ansy_UpdateMyCurrentChannel");
  const uint32_t channelId = KeyId(channelKey);
  ModuleLog::Write(1, "[CCDoWorkChanel::Ansy_UpdateMyCurrentChannel] uChanelId:%u,start", channelId);
  sendUpdate(channelId, kCurrentChannel, WStringToString(text1), WStringToString(text2));
  ModuleLog::Write(1, "[CCDoWorkChanel::Ansy_UpdateMyCurrentChannel] uChanelId:%u,ok", channelId);
}

void CCDoWorkChanel::Ansy_GetMyCurrentGame() {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::Ansy_GetMyCurrentGame");
  SendOnLink(link_, kUriGetMyCurrentGame, EmptyPacket());
  ModuleLog::Write(1, "[CCDoWorkChanel::Ansy_GetMyCurrentGame]ok");
}

void CCDoWorkChanel::sendInvitation(const std::vector<uint32_t>& receivers, uint32_t channelId,
                                    const std::u16string& text) {
  UintPairStringPacket invitation;
  // The sender's own uid goes first; receivers take it as the inviter in OnInviteToChannel, so
  // SetMyUid must run before inviting or kNone is sent.
  invitation.first = m_uMyUid;
  invitation.second = channelId;
  invitation.text = WStringToString(text);
  DispatchToUserList(m_uMyUid, receivers, kUriInviteToChannel, invitation);
}

void CCDoWorkChanel::Ansy_InviteBuddyToChanel(const std::u16string& userKey, const std::u16string& channelKey,
                                              const std::u16string& text) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::Ansy_InviteBuddyToChanel");
  const uint32_t bid = UiKeyToId(userKey);
  const uint32_t channelId = UiKeyToId(channelKey);
  // A receiver on the temporary list gets nothing; the multi-receiver call below has no such
  // check.
  if (blackList_ && blackList_->IsInTemporary(bid)) {
    ModuleLog::Write(1, "[CCDoWorkChanel::Ansy_InviteBuddyToChanel] bid:%u,uChanelId:%u,failed in temporary", bid,
                     channelId);
    return;
  }
  sendInvitation({bid}, channelId, text);
  ModuleLog::Write(1, "[CCDoWorkChanel::Ansy_InviteBuddyToChanel] bid:%u,uChanelId:%u,ok", bid, channelId);
}

void CCDoWorkChanel::Ansy_InviteMultiToChannel(const std::vector<std::u16string>& userKeys,
                                               const std::u16string& channelKey, const std::u16string& text) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::Ansy_InviteMultiToChannel");
  std::vector<uint32_t> receivers;
  receivers.reserve(userKeys.size());
  // Ids keep key order and duplicates; all go out in one DispatchToUserList call.
  for (const std::u16string& key : userKeys) receivers.push_back(UiKeyToId(key));
  sendInvitation(receivers, UiKeyToId(channelKey), text);
  ModuleLog::Write(1, "[CCDoWorkChanel::Ansy_InviteMultiToChannel], ok");
}

uint32_t CCDoWorkChanel::GetMyLogo(std::u16string& customPath) {
  // Cached values only; the head photo stays kNone until a logo answer or a confirmed change
  // arrives.
  customPath = StringToWString(m_strCustomHeadPhotoPath);
  return m_uHeadPhoto;
}

void CCDoWorkChanel::GetMyCurrentGame(std::u16string& gameId, std::u16string& gameData) {
  // kNone becomes an empty string, so after resetChannelState gameId is empty while gameData may
  // still hold older text.
  gameId = m_nCurrentGame == kNone ? std::u16string() : UintToWString(m_nCurrentGame);
  gameData = StringToWString(m_strGameData);
}

void CCDoWorkChanel::GetMyCurrentChannel(std::u16string& channelKey, std::u16string& text1, std::u16string& text2) {
  // Unlike the game getter, the channel id goes to NodeKey::MakeKey even when it is kNone.
  channelKey = NodeKey::MakeKey(m_nCurrentChanel);
  text1 = StringToWString(m_strChanelText1);
  text2 = StringToWString(m_strChanelText2);
}

void CCDoWorkChanel::onUpdateMyCurrentRes(uint32_t, PCS_UpdateMyCurrentRes& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::onUpdateMyCurrentRes");
  if (!BothSucceeded(resCode, res.resCode)) {
    ModuleLog::Write(1, "[CCDoWorkChanel::onUpdateMyCurrentRes] failed");
    return;
  }
  // type picks which cache the echoed id and texts fill; text2 is kept only for a channel. Each
  // case notifies its own watcher method, and an unknown type changes nothing.
  switch (res.type) {
    case kCurrentChannel:
      m_nCurrentChanel = res.id;
      m_strChanelText1 = res.text1;
      m_strChanelText2 = res.text2;
      forEachWatcher0(watchers_, &IWorkChanelWatcher::onMyCurrentChannelChanged);
      break;
    case kCurrentGame:
      m_nCurrentGame = res.id;
      m_strGameData = res.text1;
      forEachWatcher0(watchers_, &IWorkChanelWatcher::onMyCurrentGameChanged);
      break;
    case kCurrentLogo:
      m_uHeadPhoto = res.id;
      m_strCustomHeadPhotoPath = res.text1;
      forEachWatcher0(watchers_, &IWorkChanelWatcher::onMyLogoChanged);
      break;
    default:
      ModuleLog::Write(1, "[CCDoWorkChanel::onUpdateMyCurrentRes] uType:%u,failed", res.type);
      break;
  }
  ModuleLog::Write(1, "[CCDoWorkChanel::onUpdateMyCurrentRes] uType:%u,ok", res.type);
}

// Shared by both logo answers, whose bodies have the same layout: second is the head photo, text
// the path. Watchers get onMyLogoGot, not the onMyLogoChanged sent after a confirmed change.
void CCDoWorkChanel::storeLogo(const UintPairStringPacket& res) {
  m_uHeadPhoto = res.second;
  m_strCustomHeadPhotoPath = res.text;
  forEachWatcher0(watchers_, &IWorkChanelWatcher::onMyLogoGot);
}

void CCDoWorkChanel::onGetMyLogoRes(uint32_t, UintPairStringPacket& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::onGetMyLogoRes");
  // In this layout first carries the body's result code.
  if (!BothSucceeded(resCode, res.first)) {
    ModuleLog::Write(1, "[CCDoWorkChanel::onGetMyLogoRes] failed");
    return;
  }
  storeLogo(res);
  ModuleLog::Write(1, "[CCDoWorkChanel::onGetMyLogoRes] m_uHeadPhoto=%u,m_strCustomHeadPhotoPath=%s ,after forEachWatcher0",
                   m_uHeadPhoto, m_strCustomHeadPhotoPath.c_str());
}

void CCDoWorkChanel::onGetMyLogoRes1(uint32_t, UintPairStringPacket& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::onGetMyLogoRes1");
  if (!BothSucceeded(resCode, res.first)) {
    ModuleLog::Write(1, "[CCDoWorkChanel::onGetMyLogoRes1] failed");
    return;
  }
  storeLogo(res);
  ModuleLog::Write(1,
                   "[CCDoWorkChanel::onGetMyLogoRes1] m_uHeadPhoto=%u,m_strCustomHeadPhotoPath=%s ,after forEachWatcher0",
                   m_uHeadPhoto, m_strCustomHeadPhotoPath.c_str());
}

void CCDoWorkChanel::OnGetMyGameRes(uint32_t, UintPairStringPacket& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::OnGetMyGameRes");
  if (!BothSucceeded(resCode, res.first)) {
    ModuleLog::Write(1, "[CCDoWorkChanel::OnGetMyGameRes] failed");
    return;
  }
  // Same layout as the logo answers, with second the game id; the channel cache is untouched.
  m_strGameData = res.text;
  m_nCurrentGame = res.second;
  forEachWatcher0(watchers_, &IWorkChanelWatcher::onMyCurrentGameGot);
  ModuleLog::Write(1, "[CCDoWorkChanel::OnGetMyGameRes] m_nCurrentGame=%u,m_strGameData=%s ,after forEachWatcher0",
                   m_nCurrentGame, m_strGameData.c_str());
}

// With no forwarder set, or with its peer at kNoPeer, every inviter passes. Example: while peer 42
// is current, an invitation naming inviter 7 returns false and is dropped; one naming 42 passes.
bool CCDoWorkChanel::fromNamedSender(uint32_t inviter) const {
  if (forward_ == nullptr) return true;
  const uint32_t peer = forward_->CurrentPeerUid();
  return peer == CImForwardToPeer::kNoPeer || peer == inviter;
}

void CCDoWorkChanel::OnInviteToChannel(uint32_t, UintPairStringPacket& res, uint32_t) {
  PERF_SCOPE("protocol::im::CCDoWorkChanel::OnInviteToChannel");
  // resCode is ignored; the inviter comes from the body.
  const uint32_t inviter = res.first;
  if (!fromNamedSender(inviter)) {
    // forward_ is non-null here, since fromNamedSender returns true when it is null.
    ModuleLog::Write(2, "[CCDoWorkChanel::OnInviteToChannel] uid:%u,bid:%u,sent by %u,ignored", m_uMyUid, inviter,
                     forward_->CurrentPeerUid());
    return;
  }
  // Until SetBuddyList runs, every invitation that passes the forwarding check is dropped here.
  if (buddyList_ == nullptr || !buddyList_->IsBuddy(inviter)) {
    ModuleLog::Write(1, "[CCDoWorkChanel::OnInviteToChannel] uid:%u,bid:%u is not a friend", m_uMyUid, inviter);
    return;
  }
  // The same key serves the black-list lookup and is handed to watchers.
  std::u16string buddyKey = MakeBuddyKey(inviter);
  if (blackList_ && blackList_->isInBlackList(buddyKey)) {
    ModuleLog::Write(1, "[CCDoWorkChanel::OnInviteToChannel] uid:%u,bid:%u,BlackList Ignore", m_uMyUid, inviter);
    return;
  }
  // Watchers get the buddy key, the channel key built from the body's id, and the converted text.
  forEachWatcher3(watchers_, &IWorkChanelWatcher::onInviteToChannel, buddyKey, NodeKey::MakeKey(res.second),
                  StringToWString(res.text));
  ModuleLog::Write(1, "[CCDoWorkChanel::OnInviteToChannel] uid:%u,bid:%u,ok", m_uMyUid, inviter);
}

}  // namespace protocol::im
