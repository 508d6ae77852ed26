/*
 * Keeps the client's copy of the block list. Host requests to add or remove a user are sent only
 * when they would change the local list, and the list itself changes only when the server's
 * answers arrive. GetFormTable routes the three answer uris to their handlers. Each handler needs
 * both the transport and body result codes to succeed. A failure goes to the error listeners. A
 * success either replaces the whole list and refreshes the observers, or adds or removes one uid
 * and tells observers about that node.
 */
#include "buddies/block_list.h"

#include <algorithm>

#include "buddies/black_list_packets.h"
#include "buddies/link_send.h"
#include "chatcore/tree_data_source.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/perf_scope.h"
#include "engine/shared_packets.h"

namespace protocol::im {
namespace {

// Each uri packs a message number and service 29 as number * 256 + 29, e.g. 42 * 256 + 29 = 10781.
constexpr uint32_t kUriAddRequest = 10781;     // (42, 29)
constexpr uint32_t kUriDeleteRequest = 11293;  // (44, 29)
constexpr uint32_t kUriAddRes = 11037;         // (43, 29)
constexpr uint32_t kUriDeleteRes = 11549;      // (45, 29)
constexpr uint32_t kUriSyncRes = 1821;         // (7, 29)

// An answer counts only when both the transport code and the code inside the body pass
// IsResSuccess.
bool BothSucceeded(uint32_t resCode, uint32_t bodyCode) { return IsResSuccess(resCode) && IsResSuccess(bodyCode); }

}  // namespace

const FormTable<CCDoBlockList>& CCDoBlockList::GetFormTable() {
  using T = FormTable<CCDoBlockList>;
  // Built once, on the first call; each row binds an answer uri to the member handler that
  // receives it.
  static const T table{
      T::row<fpt_fun_vucr, &CCDoBlockList::onAddToBlockListRes>(kUriAddRes),
      T::row<fpt_fun_vucr, &CCDoBlockList::onDelFrBlockListRes>(kUriDeleteRes),
      T::row<fpt_fun_vucr, &CCDoBlockList::onSyncBlockList>(kUriSyncRes),
  };
  return table;
}

// Linear scan over the list; a duplicated uid still counts as one member.
bool CCDoBlockList::IsInShield(uint32_t uid) const {
  return std::find(m_listShield.begin(), m_listShield.end(), uid) != m_listShield.end();
}

// Only sends the request; the list changes when the add answer arrives, and the ok line is logged
// even when nothing was sent.
void CCDoBlockList::Ansy_MoveToShield(const std::u16string& key) {
  PERF_SCOPE("protocol::im::CCDoBlockList::Ansy_MoveToShield");
  const uint32_t bid = UiKeyToId(key);
  if (!IsInShield(bid)) SendOnLink(link_, kUriAddRequest, Uint32Packet(bid));
  ModuleLog::Write(1, "[CCDoBlockList::Ansy_MoveToShield] bid:%u,ok", bid);
}

void CCDoBlockList::Ansy_DeleteFromShield(const std::u16string& key) {
  PERF_SCOPE("protocol::im::CCDoBlockList::Ansy_DeleteFromShield");
  const uint32_t bid = UiKeyToId(key);
  if (IsInShield(bid)) SendOnLink(link_, kUriDeleteRequest, Uint32Packet(bid));
  ModuleLog::Write(1, "[CCDoBlockList::Ansy_DeleteFromShield] bid:%u,ok", bid);
}

// Sends nothing; observers simply reread the local list.
void CCDoBlockList::Ansy_GetShield() {
  NotifyUIRefresh();
  ModuleLog::Write(1, "[CCDoBlockList::Ansy_GetShield] and call notify UI");
}

void CCDoBlockList::GetShieldKeys(std::vector<std::u16string>& keys) {
  keys.clear();
  for (uint32_t uid : m_listShield) keys.push_back(MakeBuddyKey(uid));
}

bool CCDoBlockList::isInShield(const std::u16string& key) { return IsInShield(UiKeyToId(key)); }

// Replaces the list without telling observers.
void CCDoBlockList::SetShieldList(const std::vector<uint32_t>& uids) { m_listShield.assign(uids.begin(), uids.end()); }

void CCDoBlockList::NotifyUIRefresh() { forEachWatcher0(watchers_, &TreeDataWatcher::onRefresh); }

void CCDoBlockList::onSyncBlockList(uint32_t, PCS_UidListRes& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoBlockList::onSyncBlockList");
  // On failure the listener receives the body's result code and the list stays as it was.
  if (!BothSucceeded(resCode, res.resCode)) {
    errors_.notify(kErrSync, res.resCode);
    ModuleLog::Write(1, "[CCDoBlackList::onSyncBlockList] failed");
    return;
  }
  // Keeps the answer's order and any duplicates as sent.
  m_listShield.assign(res.uids.begin(), res.uids.end());
  NotifyUIRefresh();
  ModuleLog::Write(1, "[CCDoBlackList::onSyncBlockList] ok");
}

void CCDoBlockList::onAddToBlockListRes(uint32_t, PCS_UidOpRes& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoBlockList::onAddToBlockListRes");
  if (!BothSucceeded(resCode, res.resCode)) {
    errors_.notify(kErrAdd, res.resCode);
    ModuleLog::Write(1, "[CCDoBlackList::onAddToBlockListRes] failed");
    return;
  }
  const uint32_t bid = res.bid;
  // A repeated add answer leaves the list and observers alone but still logs ok.
  if (!IsInShield(bid)) {
    m_listShield.push_back(bid);
    forEachWatcher2(watchers_, &TreeDataWatcher::onNodeAdded, MakeBuddyKey(bid), std::u16string());
    ModuleLog::Write(1, "[CCDoBlackList::onAddToBlockListRes] bid:%u,after forEachWatcherRef2", bid);
  }
  ModuleLog::Write(1, "[CCDoBlackList::onAddToBlockListRes] bid:%u,ok", bid);
}

void CCDoBlockList::onDelFrBlockListRes(uint32_t, PCS_UidOpRes& res, uint32_t resCode) {
  PERF_SCOPE("protocol::im::CCDoBlockList::onDelFrBlockListRes");
  if (!BothSucceeded(resCode, res.resCode)) {
    errors_.notify(kErrRemove, res.resCode);
    ModuleLog::Write(1, "[CCDoBlackList::onDelFrBlockListRes] failed");
    return;
  }
  const uint32_t bid = res.bid;
  // Only the first matching entry is erased.
  const auto it = std::find(m_listShield.begin(), m_listShield.end(), bid);
  if (it != m_listShield.end()) {
    m_listShield.erase(it);
    forEachWatcher2(watchers_, &TreeDataWatcher::onNodeRemoved, MakeBuddyKey(bid), std::u16string());
    ModuleLog::Write(1, "[CCDoBlackList::onDelFrBlockListRes] bid:%u,after forEachWatcherRef2", bid);
  }
  ModuleLog::Write(1, "[CCDoBlackList::onDelFrBlockListRes] bid:%u,ok", bid);
}

}  // namespace protocol::im
