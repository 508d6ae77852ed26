/*
 * Keeps four uid sets about online visibility and turns two of them into the status shown for a
 * user. Requests go out through route_, which is either a login-backed route made by SetLogin or
 * one given to SetRoute. Answers arrive through the form table handlers, and notices also arrive
 * as peer messages through onAppPeerMsg, which checks size and sender before calling the same
 * notice handler. The list answer and each accepted notice end in RefreshStatus, which recomputes
 * the status through GetShownStatus and pushes it out. Only beHide_ goes to the per-user cache
 * file, and loadCacheFile clears all state before reading it.
 */
#include "buddies/vip_online_privilege.h"

#include "buddies/buddy_list.h"
#include "buddies/login_service_route.h"
#include "buddies/peer_sender.h"
#include "engine/common_fun.h"
#include "engine/limits.h"
#include "engine/containers.h"
#include "engine/module_log.h"
#include "login/group_status_listener.h"
#include "login/login_packets.h"

namespace protocol::im {
namespace {

// The peer body: uid, bid, op.
constexpr size_t kNoticeSize = 12;
// These are the three status values GetShownStatus compares and returns. Offline passes through
// unchanged, while hidden and online can be swapped by the be-hide and be-unhide sets.
constexpr uint32_t kStatusHidden = 1;
constexpr uint32_t kStatusOffline = 2;
constexpr uint32_t kStatusOnline = 0;

}  // namespace

// Marshal and unmarshal must list the fields in the same order, or every later field is read from
// the wrong bytes.
void PCS_GetOnlinePrivilegeRes::marshal(sox::Pack& pk) const { pk << beHide << beUnhide << hideTo << unhideTo << max; }
void PCS_GetOnlinePrivilegeRes::unmarshal(const sox::Unpack& up) {
  up >> beHide >> beUnhide >> hideTo >> unhideTo >> max;
}

void PCS_SetOnlinePrivilegeRes::marshal(sox::Pack& pk) const { pk << uid << bid << op << result; }
void PCS_SetOnlinePrivilegeRes::unmarshal(const sox::Unpack& up) { up >> uid >> bid >> op >> result; }

// The table is built once, on the first call. A server packet on kNotifyUri reaches
// onBeSetOnlinePriNotify directly from here, while a peer message on the same uri goes through
// onAppPeerMsg first.
const FormTable<CVipOnlinePrivilege>& CVipOnlinePrivilege::GetFormTable() {
  using T = FormTable<CVipOnlinePrivilege>;
  static const T table{
      T::row<fpt_fun_vc, &CVipOnlinePrivilege::onGetOnlinePirvilege>(PCS_GetOnlinePrivilegeRes::kUri),
      T::row<fpt_fun_vc, &CVipOnlinePrivilege::onSetOnlinePriRes>(PCS_SetOnlinePrivilegeRes::kUri),
      T::row<fpt_fun_vc, &CVipOnlinePrivilege::onBeSetOnlinePriNotify>(kNotifyUri),
  };
  return table;
}

// A null login drops the owned route and leaves route_ null, so requests are then only logged. A
// later SetRoute repoints route_ but keeps loginRoute_ alive.
void CVipOnlinePrivilege::SetLogin(imLogin* login) {
  loginRoute_ = login ? std::make_unique<LoginServiceRoute>(login) : nullptr;
  route_ = loginRoute_.get();
}

// Sends (own uid, bid, op) to the set service. hideTo_ and unhideTo_ change only when
// PCS_SetOnlinePrivilegeRes comes back. With no route nothing is sent, but the start line is still
// logged.
void CVipOnlinePrivilege::setOnlinePrivilege(uint32_t bid, uint32_t op) {
  if (route_) {
    Uint32TripleRecord request;
    request.first = route_->OwnUid();
    request.second = bid;
    request.third = op;
    route_->SendToService(request.first, kSetService, kSetUri, request);
  }
  ModuleLog::Write(1, "[CVipOnlinePrivilege::setOnlinePrivilege] bid:%u op:%u start", bid, op);
}

void CVipOnlinePrivilege::getOnlinePrivilege() {
  // This is an empty request keyed by the own uid. Its answer replaces all four sets in
  // onGetOnlinePirvilege.
  if (route_) route_->SendToService(route_->OwnUid(), kGetService, kGetUri, EmptyPacket());
  ModuleLog::Write(1, "[CVipOnlinePrivilege::getOnlinePrivilege] start");
}

// Be-hide is checked before be-unhide. For a uid in both sets, online (0) shows as hidden (1) and
// hidden shows as online. A uid in neither set keeps its status.
uint32_t CVipOnlinePrivilege::GetShownStatus(uint32_t uid, const uint32_t& status) {
  if (status == kStatusOffline) return status;
  if (beHide_.count(uid) != 0 && status != kStatusHidden) return kStatusHidden;
  if (beUnhide_.count(uid) != 0 && status == kStatusHidden) return kStatusOnline;
  return status;
}

// Sends one request per own set that holds bid, stop-hide before stop-unhide. The sets themselves
// change only when the answers arrive.
void CVipOnlinePrivilege::ClearPrivilegesFor(uint32_t bid) {
  if (hideTo_.count(bid) != 0) setOnlinePrivilege(bid, kStopHide);
  if (unhideTo_.count(bid) != 0) setOnlinePrivilege(bid, kStopUnhide);
}

// With no route the own uid is 0, and the file path is built from that.
void CVipOnlinePrivilege::saveCacheFile() {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << beHide_;
  CCommonFun::SaveBinFile(CCommonFun::GetUserFilePath(ownUid(), kFileName), std::string_view(buffer.data(), buffer.size()));
  ModuleLog::Write(1, "[CVipOnlinePrivilege::saveCacheFile] save be-hide list ok. size:%u",
                   static_cast<uint32_t>(beHide_.size()));
}

// Everything of the previous user goes first, so that his lists never act
// for the next one.
void CVipOnlinePrivilege::loadCacheFile() {
  beHide_.clear();
  beUnhide_.clear();
  hideTo_.clear();
  unhideTo_.clear();
  max_ = 0;
  const std::u16string path = CCommonFun::GetUserFilePath(ownUid(), kFileName);
  std::string bytes;
  // A file over kMaxOnlinePrivilegeFileBytes is not read, and beHide_ then stays empty after the
  // clear above.
  if (CCommonFun::LoadBinFile(path, bytes, kMaxOnlinePrivilegeFileBytes)) {
    try {
      const sox::Unpack up(bytes.data(), bytes.size());
      up >> beHide_;
    } catch (const sox::UnpackError& e) {
      // A failed unpack marks the file damaged and drops any partly read set, so the set is empty,
      // never half-filled.
      ModuleLog::Write(3, "[CVipOnlinePrivilege::loadCacheFile] unpack err: %s", e.what());
      CCommonFun::MarkDamaged(path, e.what());
      beHide_.clear();
    }
  }
  ModuleLog::Write(1, "[CVipOnlinePrivilege::loadCacheFile] get be-hide list ok. size:%u",
                   static_cast<uint32_t>(beHide_.size()));
}

void CVipOnlinePrivilege::onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool&) {
  if (uri != kNotifyUri) return;
  // A notice is three uint32 fields, so anything under 12 bytes is dropped before unpacking.
  if (body.size() < kNoticeSize) {
    ModuleLog::Write(3, "[CVipOnlinePrivilege::onAppPeerMsg] from:%u short body:%u, dropped", from,
                     static_cast<uint32_t>(body.size()));
    return;
  }
  Uint32TripleRecord notice;
  sox::StringToPacket(body, notice);
  // Only the user who changed his privilege can say so.
  if (!PeerSpeaksForItself(uri, from, notice.first)) return;
  // By this point the sender equals notice.first.
  onBeSetOnlinePriNotify(notice);
}

// Inserting a uid that is already there, or erasing one that is absent, still returns true. A
// repeated notice therefore counts as applied.
bool CVipOnlinePrivilege::Apply(uint32_t op, uint32_t uid, std::set<uint32_t>& hide, std::set<uint32_t>& unhide) {
  switch (op) {
    case kHide: hide.insert(uid); return true;
    case kUnhide: unhide.insert(uid); return true;
    case kStopHide: hide.erase(uid); return true;
    case kStopUnhide: unhide.erase(uid); return true;
    default: return false;
  }
}

// Without a buddy list, nothing is refreshed, the group statistics included. For example, uid 5
// reported online (0) and held in beHide_ is announced as 1 to both.
void CVipOnlinePrivilege::RefreshStatus(uint32_t uid) {
  if (!buddyList_) return;
  const uint32_t shown = GetShownStatus(uid, buddyList_->GetBuddyStatus(uid));
  buddyList_->NotifyStatusChange(uid, shown);
  if (groupStats_) groupStats_->NotifyUserStatus(uid, static_cast<int32_t>(shown));
}

// The answer replaces the sets rather than merging into them. The cache is saved before watchers
// hear, and the refresh loops cover only the uids in the new be-hide and be-unhide sets.
void CVipOnlinePrivilege::onGetOnlinePirvilege(PCS_GetOnlinePrivilegeRes& res) {
  beHide_ = res.beHide;
  beUnhide_ = res.beUnhide;
  hideTo_ = res.hideTo;
  unhideTo_ = res.unhideTo;
  max_ = res.max;
  saveCacheFile();
  forEachWatcherRef3(watchers_, &IVipOnlinePrivilegeWatcher::onOnlinePrivilegeList, hideTo_, unhideTo_, max_);
  for (uint32_t uid : beHide_) RefreshStatus(uid);
  for (uint32_t uid : beUnhide_) RefreshStatus(uid);
  ModuleLog::Write(1, "[CVipOnlinePrivilege::onGetOnlinePirvilege] beHide:%d, beUnHide:%d, hideTo:%d, unHideTo:%d, max:%d",
                   static_cast<int>(beHide_.size()), static_cast<int>(beUnhide_.size()),
                   static_cast<int>(hideTo_.size()), static_cast<int>(unhideTo_.size()), static_cast<int>(max_));
}

// The own sets change only when result is 0. A nonzero result still saves and tells watchers; for
// example, op 1 with result 5 leaves unhideTo_ as it was, but watchers get (bid, 1, 5). An unknown
// op with result 0 is logged and stops before both.
void CVipOnlinePrivilege::onSetOnlinePriRes(PCS_SetOnlinePrivilegeRes& res) {
  if (res.result == 0 && !Apply(res.op, res.bid, hideTo_, unhideTo_)) {
    ModuleLog::Write(3, "[CVipOnlinePrivilege::onSetOnlinePriRes] invalid uid:%u bid:%u op:%u res:%u", res.uid, res.bid,
                     res.op, res.result);
    return;
  }
  saveCacheFile();
  forEachWatcherRef3(watchers_, &IVipOnlinePrivilegeWatcher::onOnlinePrivilegeSet, res.bid, res.op, res.result);
  ModuleLog::Write(1, "[CVipOnlinePrivilege::onSetOnlinePriRes] uid:%u bid:%u op:%u res:%u", res.uid, res.bid, res.op,
                   res.result);
}

// notice.first is the user whose setting changed, and notice.third is the op; notice.second is
// only logged. Only beHide_ and beUnhide_ change here, and nothing is saved.
void CVipOnlinePrivilege::onBeSetOnlinePriNotify(Uint32TripleRecord& notice) {
  const uint32_t uid = notice.first;
  if (!Apply(notice.third, uid, beHide_, beUnhide_)) {
    ModuleLog::Write(3, "[CVipOnlinePrivilege::onBeSetOnlinePriNotify] invalid uid:%u bid:%u op:%u", uid, notice.second,
                     notice.third);
    return;
  }
  RefreshStatus(uid);
  ModuleLog::Write(1, "[CVipOnlinePrivilege::onBeSetOnlinePriNotify] uid:%u bid:%u op:%u", uid, notice.second,
                   notice.third);
}

}  // namespace protocol::im
