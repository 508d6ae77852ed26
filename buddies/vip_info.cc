/*
 * Connects the host to the VIP, colour-ring and watch backend services. Each request method packs
 * either a uid list or an (own uid, uid) pair and hands it to the current IServiceRoute. The form
 * table sends each answer URI to a handler, which passes the decoded data to every registered
 * IVipInfoWatcher. Two answers can also arrive as peer messages through onAppPeerMsg, which checks
 * the sender first. route_ must be set by SetLogin or SetRoute before any request; without it each
 * send is logged and dropped.
 */
#include "buddies/vip_info.h"

#include "buddies/login_service_route.h"
#include "buddies/peer_sender.h"
#include "engine/module_log.h"

namespace protocol::vip {

// Built once, on the first call, and shared by every instance; each row binds an answer URI to its
// handler. The mood URI has no row, so it is only ever taken as a peer message.
const FormTable<CImVipInfo>& CImVipInfo::GetFormTable() {
  using T = FormTable<CImVipInfo>;
  static const T table{
      T::row<fpt_fun_vc, &CImVipInfo::OnGetVipInfoRes>(PCS_GetVipInfoRes::kUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnGetGroupVipInfoRes>(PCS_GetVipInfoRes::kGroupUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnVipInfoChange>(PCS_VipInfoChange::kUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnGroupVipInfoChange>(PCS_VipInfoChange::kGroupUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnGetPeerVipInfoRes>(PCS_VipInfoChange::kPeerUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnGetBatchColorRingInfoRes>(PCS_GetBatchColorRingInfoRes::kUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnColorRingChange>(PCS_ColorRingChange::kUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnSetWatchUserRes>(PCS_WatchUserRes::kSetUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnCancelWatchUserRes>(PCS_WatchUserRes::kCancelUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnGetWatcherListRes>(PCS_WatcherListRes::kUri),
      T::row<fpt_fun_vc, &CImVipInfo::OnWebSetWatcherListRes>(PCS_WatcherListRes::kWebUri),
  };
  return table;
}

void CImVipInfo::SetLogin(im::imLogin* login) {
  // A null login drops the owned route along with the pointer; otherwise the new wrapper replaces,
  // and so destroys, any earlier one.
  loginRoute_ = login ? std::make_unique<LoginServiceRoute>(login) : nullptr;
  // route_ always follows loginRoute_ here, so a route given through SetRoute is overridden by the
  // next SetLogin.
  route_ = loginRoute_.get();
}

bool CImVipInfo::Send(uint32_t serviceId, uint32_t uri, const sox::Marshallable& packet) {
  if (!route_) {
    // The URI is logged as its two parts: 2553 prints as 9|249, since 2553 = 9 * 256 + 249.
    ModuleLog::Write(2, "[CImVipInfo] uri %u|%u not sent: no login", uri >> 8, uri & 0xff);
    return false;
  }
  // Every request carries the own uid as the envelope's sender; the public request methods ignore
  // the returned bool.
  return route_->SendToService(route_->OwnUid(), serviceId, uri, packet);
}

bool CImVipInfo::SendUidPair(uint32_t serviceId, uint32_t uri, uint32_t uid) {
  Uint32PairRecord pair;
  pair.first = route_ ? route_->OwnUid() : 0;
  pair.second = uid;
  return Send(serviceId, uri, pair);
}

bool CImVipInfo::SendUids(uint32_t serviceId, uint32_t uri, const std::vector<uint32_t>& uids) {
  UidListPacket req;
  req.uids = uids;
  return Send(serviceId, uri, req);
}

void CImVipInfo::ReqVipInfo(const std::vector<uint32_t>& uids) {
  // An empty list is not sent here, unlike ReqGroupVipInfo, which sends it; the log line is
  // written either way.
  if (!uids.empty()) SendUids(kVipService, kReqVipInfoUri, uids);
  ModuleLog::Write(1, "start req vip info. num:%u", static_cast<uint32_t>(uids.size()));
}

void CImVipInfo::ReqGroupVipInfo(const std::vector<uint32_t>& uids) {
  SendUids(kVipService, kReqGroupVipInfoUri, uids);
  ModuleLog::Write(1, "start req group vip info. num:%u", static_cast<uint32_t>(uids.size()));
}

void CImVipInfo::GetPeerVipInfo(uint32_t uid) {
  SendUidPair(kVipService, kGetPeerVipInfoUri, uid);
  ModuleLog::Write(1, "get peer %u vip info start", uid);
}

void CImVipInfo::GetBatchColorRingInfo(const std::vector<uint32_t>& uids) {
  SendUids(kColorRingService, kGetColorRingUri, uids);
  ModuleLog::Write(1, "GetBatchColorRingInfo vip users size:%u", static_cast<uint32_t>(uids.size()));
}

void CImVipInfo::SetWatchUser(uint32_t uid) {
  SendUidPair(kWatchService, kSetWatchUserUri, uid);
  ModuleLog::Write(1, "set watch uid=:%u", uid);
}

void CImVipInfo::CancelWatchUser(uint32_t uid) {
  SendUidPair(kWatchService, kCancelWatchUserUri, uid);
  ModuleLog::Write(1, "cancel watch uid=:%u", uid);
}

void CImVipInfo::GetWatcherList() {
  // The body is the own uid alone, packed as one Uint32Packet.
  Send(kColorRingService, kGetWatcherListUri, Uint32Packet(route_ ? route_->OwnUid() : 0));
  ModuleLog::Write(1, "get watcher list ");
}

// Both peer URIs bypass the form table, so their raw bodies are decoded here; any other URI is
// ignored, and the save flag is never read.
void CImVipInfo::onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool&) {
  if (uri == PCS_WatcherListRes::kWebUri) {
    // The own watcher list: from the server or the own account only.
    if (!im::PeerIsServerOrSelf(uri, from, route_ ? route_->OwnUid() : 0)) return;
    PCS_WatcherListRes res;
    sox::StringToPacket(body, res);
    OnWebSetWatcherListRes(res);
  } else if (uri == kVipMoodUri) {
    // A mood is the sender's own.
    UintStringPacket res;
    // Decoding must come first: the sender check compares from with the uid carried in the body.
    // The tests expect a two-byte body from sender 0 to pass as uid 0 with empty text, and the
    // same body from 12 to be dropped.
    sox::StringToPacket(body, res);
    if (!im::PeerSpeaksForItself(uri, from, res.value)) return;
    OnWebVipMoodStringRes(res);
  }
}

// Every uid in blobs gets an entry, decoded or not, so watchers see the answer's full key set.
std::map<uint32_t, VipInfo> CImVipInfo::UnMarshalVipInfoMap(const std::map<uint32_t, std::string>& blobs) {
  std::map<uint32_t, VipInfo> infos;
  uint32_t success = 0;
  uint32_t fail = 0;
  for (const auto& [uid, blob] : blobs) {
    Uint32PairRecord record;
    // Blobs under two bytes are not decoded at all and keep the default record. Longer blobs that
    // run short count as failures but keep the fields already read, so the first four bytes of a
    // (6, 9) blob yield {6, 0}.
    const bool decoded = blob.size() >= 2 && sox::StringToPacket(blob, record);
    infos[uid] = VipInfo{record.first, record.second};
    // Exactly one counter grows per blob, so success + fail equals blobs.size().
    ++(decoded ? success : fail);
  }
  ModuleLog::Write(1, "UnMarshalVipInfoMap success %u  fail:%u", success, fail);
  return infos;
}

void CImVipInfo::OnGetVipInfoRes(PCS_GetVipInfoRes& res) {
  const std::map<uint32_t, VipInfo> infos = UnMarshalVipInfoMap(res.blobs);
  forEachWatcherRef1(watchers_, &IVipInfoWatcher::onVipInfo, infos);
  // num counts distinct uids, because duplicate keys collapse when the answer is unmarshalled.
  ModuleLog::Write(1, "get vip info res. num:%u", static_cast<uint32_t>(res.blobs.size()));
}

void CImVipInfo::OnGetGroupVipInfoRes(PCS_GetVipInfoRes& res) {
  const std::map<uint32_t, VipInfo> infos = UnMarshalVipInfoMap(res.blobs);
  forEachWatcherRef1(watchers_, &IVipInfoWatcher::onGroupVipInfo, infos);
  ModuleLog::Write(1, "get group vip info res. num:%u", static_cast<uint32_t>(res.blobs.size()));
}

void CImVipInfo::OnVipInfoChange(PCS_VipInfoChange& res) {
  forEachWatcherRef2(watchers_, &IVipInfoWatcher::onVipChange, res.uid, res.info);
  ModuleLog::Write(1, "vip change user:%u grade:%u vip_type %u", res.uid, res.info.grade, res.info.vipType);
}

void CImVipInfo::OnGroupVipInfoChange(PCS_VipInfoChange& res) {
  forEachWatcherRef2(watchers_, &IVipInfoWatcher::onGroupVipChange, res.uid, res.info);
  ModuleLog::Write(1, "group vip change user:%u grade:%u vip_type", res.uid, res.info.grade);
}

void CImVipInfo::OnGetPeerVipInfoRes(PCS_VipInfoChange& res) {
  forEachWatcherRef2(watchers_, &IVipInfoWatcher::onPeerVipInfo, res.uid, res.info);
  ModuleLog::Write(1, "get peer %u vip info ok. grade:%u vip_type %u", res.uid, res.info.grade, res.info.vipType);
}

void CImVipInfo::OnGetBatchColorRingInfoRes(PCS_GetBatchColorRingInfoRes& res) {
  ModuleLog::Write(1, "OnGetBatchColorRingInfoRes size %u ", static_cast<uint32_t>(res.rings.size()));
  forEachWatcherRef1(watchers_, &IVipInfoWatcher::onBatchColorRingInfo, res.rings);
}

void CImVipInfo::OnColorRingChange(PCS_ColorRingChange& res) {
  const ColorRingChange& change = res.change;
  ModuleLog::Write(1, "OnColorRingChange uid=%u,type=%u,idx=%u,isDelRing=%u", change.ring.uid, change.ring.type,
                   change.ring.index, change.isDelRing);
  // Any nonzero isDelRing means removal: 1 gives added false and 0 gives true. The raw change is
  // passed on as well.
  const bool added = change.isDelRing == 0;
  forEachWatcherRef3(watchers_, &IVipInfoWatcher::onColorRingChange, change.ring, added, change);
}

void CImVipInfo::OnSetWatchUserRes(PCS_WatchUserRes& res) {
  // Watchers get the watched uid and the signed code; watcherId only goes to the log.
  forEachWatcherRef2(watchers_, &IVipInfoWatcher::onSetWatchUser, res.uid, res.returnCode);
  ModuleLog::Write(1, "OnSetWatchUserRes watcher Id:%u return_code_=%d", res.watcherId, res.returnCode);
}

void CImVipInfo::OnCancelWatchUserRes(PCS_WatchUserRes& res) {
  forEachWatcherRef2(watchers_, &IVipInfoWatcher::onCancelWatchUser, res.uid, res.returnCode);
  ModuleLog::Write(1, "OnCancelWatchUserRes watcher Id:%u return_code_%d", res.watcherId, res.returnCode);
}

void CImVipInfo::OnGetWatcherListRes(PCS_WatcherListRes& res) {
  forEachWatcherRef1(watchers_, &IVipInfoWatcher::onWatcherList, res.watchers);
  ModuleLog::Write(1, "OnGetWatcherListRes watcher size=%zu", res.watchers.size());
}

void CImVipInfo::OnWebSetWatcherListRes(PCS_WatcherListRes& res) {
  // Reached both from the form table row for 6903 and from onAppPeerMsg; each call notifies the
  // watchers once.
  forEachWatcherRef1(watchers_, &IVipInfoWatcher::onWebWatcherList, res.watchers);
  ModuleLog::Write(1, "OnWebSetWatcherListRes watcher size=%zu", res.watchers.size());
}

void CImVipInfo::OnWebVipMoodStringRes(UintStringPacket& res) {
  forEachWatcherRef2(watchers_, &IVipInfoWatcher::onVipMoodString, res.value, res.text);
  ModuleLog::Write(1, "OnWebVipMoodStringRes uid:%u,vip_mood_string%s", res.value, res.text.c_str());
}

}  // namespace protocol::vip
