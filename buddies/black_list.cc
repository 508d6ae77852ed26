/*
 * Keeps the own black list as a vector of uids plus a nickname cache for listed users, and
 * exchanges requests with the server to change and sync it. Add and delete calls send requests on
 * link_. The answers, arriving through the form table, update m_listBlack and tell tree watchers
 * which node was added or removed. Nicknames are requested from the buddy cache service through
 * CImRetryManager, which stores the requested uids as app data. OnGetUinfo then re-asks for uids
 * missing from an answer, or releases the retry slot once none are missing.
 */
#include "buddies/black_list.h"

#include <algorithm>
#include <optional>

#include "buddies/black_list_packets.h"
#include "buddies/block_list.h"
#include "buddies/buddy_list_packets.h"
#include "buddies/link_send.h"
#include "chatcore/tree_data_source.h"
#include "chatcore/work_other.h"
#include "engine/compress_packet.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/perf_scope.h"
#include "engine/process_wide.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "login/app_data_manager.h"
#include "login/login_packets.h"
#include "login/retry_manager.h"

namespace protocol::im {
namespace {

constexpr uint32_t kUriAddRequest = 10269;      // (40, 29)
constexpr uint32_t kUriDeleteRequest = 9757;    // (38, 29)
constexpr uint32_t kUriMoveTo = 28189;          // (110, 29)
constexpr uint32_t kUriDeleteFrom = 29213;      // (114, 29)
constexpr uint32_t kUriGetList = 2589;          // (10, 29)
constexpr uint32_t kUriSyncRes = 2333;          // (9, 29)
constexpr uint32_t kUriAddRes = 10525;          // (41, 29)
constexpr uint32_t kUriDeleteRes = 10013;       // (39, 29)
constexpr uint32_t kUriTemporary = 29725;       // (116, 29)
constexpr uint32_t kUriUinfoRes = 53533;        // (209, 29)
constexpr uint32_t kUriUinfoRequest = 53277;    // (208, 29), inside the buddy cache envelope

// App-data key under which the uids of the pending nickname request are stored; OnGetUinfo reads
// it back to find missing uids.
const char kReqUid[] = "req_uid";

// Both the dispatcher's result code and the code inside the body must report success.
bool BothSucceeded(uint32_t resCode, uint32_t bodyCode) { return IsResSuccess(resCode) && IsResSuccess(bodyCode); }

// The buddy cache service's request for the nicknames of `uids`; nothing
// when the list cannot be marshalled.
std::optional<PCS_CompressPacket> UinfoEnvelope(const std::vector<uint32_t>& uids) {
  UidListPacket list;
  list.uids = uids;
  try {
    // A PackError while building the envelope is caught and logged, so callers just skip the
    // dispatch.
    return PCS_CompressPacket(kUriUinfoRequest, list, PCS_CompressPacket::STORE_METHOD);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[CCDoBlackList::GetUInfo] request not built: %s", e.what());
    return std::nullopt;
  }
}

}  // namespace

const FormTable<CCDoBlackList>& CCDoBlackList::GetFormTable() {
  using T = FormTable<CCDoBlackList>;
  static const T table{
      T::row<fpt_fun_vucr, &CCDoBlackList::onSyncBlackList>(kUriSyncRes),
      T::row<fpt_fun_vucr, &CCDoBlackList::onAddToBlackListRes>(kUriAddRes),
      T::row<fpt_fun_vucr, &CCDoBlackList::onDelFrBlackListRes>(kUriDeleteRes),
      T::row<fpt_fun_vucr, &CCDoBlackList::onTemporaryNotify>(kUriTemporary),
      T::row<fpt_fun_vc, &CCDoBlackList::OnGetUinfo>(kUriUinfoRes),
  };
  return table;
}

CCDoBlackList::CCDoBlackList() = default;
CCDoBlackList::~CCDoBlackList() = default;

// A linear search over a vector. Only onAddToBlackListRes checks for the uid before appending;
// SetBlackList and sync take the given list as it is.
bool CCDoBlackList::IsInBlackList(uint32_t uid) const {
  return std::find(m_listBlack.begin(), m_listBlack.end(), uid) != m_listBlack.end();
}

void CCDoBlackList::Ansy_MoveToBlackList(const std::u16string& key) {
  PERF_SCOPE("protocol::im::CCDoBlackList::Ansy_MoveToBlackList");
  const uint32_t bid = UiKeyToId(key);
  // A uid already listed sends nothing but still logs ok. The local list changes only when the
  // answer arrives.
  if (!IsInBlackList(bid)) SendOnLink(link_, kUriAddRequest, Uint32Packet(bid));
  ModuleLog::Write(1, "[CCDoBlackList::Ansy_MoveToBlackList] bid:%u,ok", bid);
}

void CCDoBlackList::Ansy_DeleteFromBlackList(const std::u16string& key) {
  PERF_SCOPE("protocol::im::CCDoBlackList::Ansy_DeleteFromBlackList");
  const uint32_t bid = UiKeyToId(key);
  // Likewise, an unlisted uid sends no delete, and removal waits for the answer.
  if (IsInBlackList(bid)) SendOnLink(link_, kUriDeleteRequest, Uint32Packet(bid));
  ModuleLog::Write(1, "[CCDoBlackList::Ansy_DeleteFromBlackList] bid:%u,ok", bid);
}

void CCDoBlackList::MoveToBlackList(uint32_t bid) {
  PERF_SCOPE("protocol::im::CCDoBlackList::MoveToBlackList");
  // Unlike Ansy_MoveToBlackList, this sends without consulting the local list, on its own URI.
  SendOnLink(link_, kUriMoveTo, Uint32Packet(bid));
  ModuleLog::Write(1, "[CCDoBlackList::MoveToBlackList] bid:%u,ok", bid);
}

void CCDoBlackList::DeleteFromBlackList(uint32_t bid, uint8_t flag) {
  PERF_SCOPE("protocol::im::CCDoBlackList::DeleteFromBlackList");
  UintBytePacket req;
  req.value = bid;
  // The flag goes on the wire as the byte after the uid.
  req.byte = flag;
  SendOnLink(link_, kUriDeleteFrom, req);
  ModuleLog::Write(1, "[CCDoBlackList::DeleteFromBlackList] bid:%u,ok", bid);
}

void CCDoBlackList::Ansy_GetBackList() {
  PERF_SCOPE("protocol::im::CCDoBlackList::Ansy_GetBackList");
  SendOnLink(link_, kUriGetList, EmptyPacket());
  ModuleLog::Write(1, "[CCDoBlackList::Ansy_GetBackList] ok");
}

void CCDoBlackList::GetBlackListKeys(std::vector<std::u16string>& keys) {
  // keys is emptied first, then refilled with one key per uid in list order.
  keys.clear();
  for (uint32_t uid : m_listBlack) keys.push_back(MakeBuddyKey(uid));
}

void CCDoBlackList::GetBlackListUids(std::vector<uint32_t>& uids) { uids.assign(m_listBlack.begin(), m_listBlack.end()); }

bool CCDoBlackList::isInBlackList(const std::u16string& key) { return IsInBlackList(UiKeyToId(key)); }

void CCDoBlackList::SetBlackList(const std::vector<uint32_t>& uids) { m_listBlack.assign(uids.begin(), uids.end()); }

void CCDoBlackList::NotifyUIRefresh() { forEachWatcher0(watchers_, &TreeDataWatcher::onRefresh); }

void CCDoBlackList::Reset() {
  // Clears the list, the own uid, the temporary set and the nickname cache without notifying any
  // watcher.
  m_listBlack.clear();
  m_uMyUid = 0;
  m_setTemporary.clear();
  m_mapBidToUInfo.clear();
}

void CCDoBlackList::SyncUinfo() {
  PERF_SCOPE("protocol::im::CCDoBlackList::SyncUinfo");
  // The list is copied because both the envelope and the stored app data take a vector.
  const std::vector<uint32_t> uids(m_listBlack.begin(), m_listBlack.end());
  CImRetryManager* retry = CImRetryManager::Instance();
  // With an empty list or no retry manager nothing is dispatched, but the ok line is still
  // written.
  if (!uids.empty() && retry != nullptr) {
    if (const auto envelope = UinfoEnvelope(uids)) {
      // The requested uids are stored before dispatching so the answer handler can compare them
      // with what comes back.
      retry->SetAppData(kReqUid, AppDataRequest(uids));
      retry->SlotDispatch(buddy_uri::kBuddyCache, *envelope, m_uMyUid, buddy_uri::kBuddyCacheService);
      ModuleLog::Write(1, "[CCDoBlackList::GetUInfo] uid:%d bid count:%d -> imcache", static_cast<int>(m_uMyUid),
                       static_cast<int>(uids.size()));
    }
  }
  ModuleLog::Write(1, "[CCDoBlackList::SyncUinfo]: ok");
}

// Asks for one uid's nickname through SlotDispatchAuto without recording it under kReqUid.
void CCDoBlackList::requestOneUinfo(uint32_t bid) {
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) return;
  if (const auto envelope = UinfoEnvelope({bid})) {
    retry->SlotDispatchAuto(buddy_uri::kBuddyCache, *envelope, m_uMyUid, buddy_uri::kBuddyCacheService);
  }
}

// Re-asks for the uids an answer lacked and replaces the stored list, so the next answer is
// checked against these uids only.
void CCDoBlackList::requestMissingUinfo(const std::vector<uint32_t>& missing) {
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) return;
  if (const auto envelope = UinfoEnvelope(missing)) {
    retry->UpdateAppData(kReqUid, AppDataRequest(missing));
    retry->UpdateSlotDispatch(buddy_uri::kBuddyCache, *envelope, m_uMyUid, buddy_uri::kBuddyCacheService);
  }
}

void CCDoBlackList::notifyUinfo(std::vector<UserSimpleInfo>& infos) {
  forEachWatcherRef1(uinfoWatchers_, &IBlackUInfoWatcher::onBlackUInfo, infos);
}

void CCDoBlackList::GetUinfo() {
  PERF_SCOPE("protocol::im::CCDoBlackList::GetUinfo");
  std::vector<UserSimpleInfo> infos;
  // Reports every cached nickname in one notice; an empty cache sends no notice.
  infos.reserve(m_mapBidToUInfo.size());
  for (const auto& [uid, info] : m_mapBidToUInfo) infos.push_back(info);
  if (!infos.empty()) notifyUinfo(infos);
  ModuleLog::Write(1, "[CCDoBlackList::GetUinfo]: ok");
}

void CCDoBlackList::UpdateUInfo(uint32_t uid, const OtherUserInfo& info) {
  // Only uids already cached are updated; others are ignored. Watchers hear just the changed
  // entry.
  const auto it = m_mapBidToUInfo.find(uid);
  if (it == m_mapBidToUInfo.end()) return;
  it->second.attr = static_cast<uint8_t>(info.attr);
  it->second.nick = info.nick;
  std::vector<UserSimpleInfo> updated{it->second};
  notifyUinfo(updated);
}

void CCDoBlackList::onSyncBlackList(uint32_t, PCS_UidListRes& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoBlackList::onSyncBlackList");
  // On failure the error listeners get the body's code rather than the dispatcher's, and the list
  // is left unchanged.
  if (!BothSucceeded(resCode, res.resCode)) {
    errors_.notify(kErrSync, res.resCode);
    ModuleLog::Write(1, "[CCDoBlackList::onSyncBlackList] failed");
    return;
  }
  // The server's list replaces the local one wholesale, and watchers get a full refresh instead of
  // per-node notices.
  m_listBlack.assign(res.uids.begin(), res.uids.end());
  NotifyUIRefresh();
  ModuleLog::Write(1, "[CCDoBlackList::onSyncBlackList] ok");
}

void CCDoBlackList::onAddToBlackListRes(uint32_t, PCS_UidOpRes& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoBlackList::onAddToBlackListRes");
  if (!BothSucceeded(resCode, res.resCode)) {
    errors_.notify(kErrAdd, res.resCode);
    ModuleLog::Write(1, "[CCDoBlackList::onAddToBlackListRes] failed");
    return;
  }
  const uint32_t bid = res.bid;
  // A repeated success for a uid already listed neither re-adds nor re-notifies, but the uid's
  // privileges are still cleared.
  if (!IsInBlackList(bid)) {
    requestOneUinfo(bid);
    m_listBlack.push_back(bid);
    forEachWatcher2(watchers_, &TreeDataWatcher::onNodeAdded, MakeBuddyKey(bid), std::u16string());
  }
  // privilege_ may be unset, in which case only the list changes.
  if (privilege_) privilege_->ClearPrivilegesFor(bid);
  ModuleLog::Write(1, "[CCDoBlackList::onAddToBlackListRes] bid:%u,ok", bid);
}

void CCDoBlackList::onDelFrBlackListRes(uint32_t, PCS_UidOpRes& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoBlackList::onDelFrBlackListRes");
  if (!BothSucceeded(resCode, res.resCode)) {
    errors_.notify(kErrRemove, res.resCode);
    ModuleLog::Write(1, "[CCDoBlackList::onDelFrBlackListRes] failed");
    return;
  }
  const uint32_t bid = res.bid;
  const auto it = std::find(m_listBlack.begin(), m_listBlack.end(), bid);
  if (it != m_listBlack.end()) {
    // The cached nickname is dropped with the entry so GetUinfo no longer reports the removed
    // user.
    m_mapBidToUInfo.erase(bid);
    m_listBlack.erase(it);
    forEachWatcher2(watchers_, &TreeDataWatcher::onNodeRemoved, MakeBuddyKey(bid), std::u16string());
    ModuleLog::Write(1, "[CCDoBlackList::onDelFrBlackListRes] bid:%u,after forEachWatcherRef2", bid);
  }
  ModuleLog::Write(1, "[CCDoBlackList::onDelFrBlackListRes] bid:%u,ok", bid);
}

// Records the uid with no result check and no watcher notice; Reset empties the set.
void CCDoBlackList::onTemporaryNotify(uint32_t, Uint32Packet& res, uint32_t) { m_setTemporary.insert(res.value); }

void CCDoBlackList::OnGetUinfo(PCS_GetUinfoRes& res) {
  PERF_SCOPE("protocol::im::CCDoBlackList::OnGetUinfo");
  ModuleLog::Write(1, "[CCDoBlackList::OnGetUinfo]: start. return m_mapBidToUInfo count=%u.",
                   static_cast<uint32_t>(res.infos.size()));
  std::vector<UserSimpleInfo> infos;
  for (const auto& [uid, block] : res.infos) {
    UserSimpleInfo info;
    info.uid = uid;
    info.nick = StringToWString(block.nick);
    info.attr = block.flag;
    infos.push_back(info);
    // A new uid is inserted; for an existing entry only attr and nick are overwritten.
    auto [it, inserted] = m_mapBidToUInfo.try_emplace(uid, info);
    if (!inserted) {
      it->second.attr = info.attr;
      it->second.nick = info.nick;
    }
  }
  // Watchers hear only the entries in this answer, not the whole cache.
  if (!infos.empty()) notifyUinfo(infos);

  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) return;
  // Compares the stored request with the answer's keys. For example, asking for {1,2,3} and
  // getting 1 and 3 back re-asks for 2 and stores {2} as the new request.
  const AppDataRequest asked = retry->GetAppData(kReqUid);
  std::vector<uint32_t> missing;
  for (uint32_t uid : SAppDataAdapter<std::vector<uint32_t>>::GetValue(asked)) {
    if (res.infos.count(uid) == 0) missing.push_back(uid);
  }
  if (missing.empty()) {
    // Every requested uid was answered, so the retry slot is released.
    retry->UnSlotDispatch();
  } else {
    requestMissingUinfo(missing);
  }
}

// True when either process-wide list exists and holds the uid; a list with no instance counts as
// not holding it.
bool IsInBlackOrShieldList(uint32_t uid) {
  const std::u16string key = MakeBuddyKey(uid);
  CCDoBlackList* black = ProcessWide<CCDoBlackList>::Get();
  CCDoBlockList* block = ProcessWide<CCDoBlockList>::Get();
  return (black && black->isInBlackList(key)) || (block && block->isInShield(key));
}

}  // namespace protocol::im
