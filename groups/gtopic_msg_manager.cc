/*
 * Sends requests to delete a member's topics and messages and tracks each one until its answer or
 * time-out. UpdateGMemberMsgs first asks the role view whether the own uid outranks the member,
 * and answers a refusal at once if not. Otherwise it stores a Pending entry under a fresh key and
 * sends the request. OnUpdateGMemberMsgsRes matches the echoed key, removes the entry and tells
 * the watchers. TimeArrive runs on the 1 s timer set in the constructor; it ages every entry and
 * reports those that reach the limit.
 */
#include "groups/gtopic_msg_manager.h"

#include "engine/containers.h"
#include "engine/module_log.h"
#include "engine/shared_packets.h"
#include "groups/ginfo_role_view.h"
#include "platform/host_loop.h"

namespace protocol::gmsgcache {
namespace {

constexpr const char* kHasPriority = "protocol::gmsgcache::CGTopicMsgManager::__HasPriority";
constexpr const char* kUpdate = "protocol::gmsgcache::CGTopicMsgManager::UpdateGMemberMsgs";
constexpr const char* kOnRes = "protocol::gmsgcache::CGTopicMsgManager::OnUpdateGMemberMsgsRes";

// ":fid(5)" for one folder, ":fid(5 6 )" for several (each followed by a blank).
std::string FolderText(const std::vector<uint32_t>& fids, bool alwaysList) {
  if (fids.empty()) return {};
  // alwaysList forces the list form even for a single folder: {5} gives ":fid(5 )" with it and
  // ":fid(5)" without.
  if (fids.size() == 1 && !alwaysList) return ":fid(" + std::to_string(fids[0]) + ")";
  std::string text = ":fid(";
  for (uint32_t fid : fids) text += std::to_string(fid) + " ";
  return text + ")";
}

}  // namespace

void UpdateGMemberMsgsReq::marshal(sox::Pack& pk) const {
  pk << zero1 << zero2 << key << uid << gid << fids << text;
}
void UpdateGMemberMsgsReq::unmarshal(const sox::Unpack& up) {
  up >> zero1 >> zero2 >> key >> uid >> gid >> fids >> text;
}

void UpdateGMemberMsgsRes::marshal(sox::Pack& pk) const { pk << resCode << key << uid << gid << fids; }
void UpdateGMemberMsgsRes::unmarshal(const sox::Unpack& up) { up >> resCode >> key >> uid >> gid >> fids; }

CGTopicMsgManager::CGTopicMsgManager() : timer_(this, &CGTopicMsgManager::TimeArrive) { timer_.restart(kTickMs); }

// The timer calls back into this object, so it is stopped before the members go away.
CGTopicMsgManager::~CGTopicMsgManager() { timer_.stopTimer(); }

const FormTable<CGTopicMsgManager>& CGTopicMsgManager::GetFormTable() {
  using T = FormTable<CGTopicMsgManager>;
  static const T table{
      T::row<fpt_fun_vc, &CGTopicMsgManager::OnUpdateGMemberMsgsRes>(kUriRes),
  };
  return table;
}

bool CGTopicMsgManager::HasPriority(uint32_t gid, uint32_t fid, uint32_t uid) {
  // Only a CompareRoles result of exactly 1 grants priority. With no role view set, every request
  // is refused.
  const bool higher = roles_ != nullptr && roles_->CompareRoles(gid, fid, myUid_, uid) == 1;
  ModuleLog::Write(1,
                   higher ? "[CGTopicMsgManager::%s]: uid(%u) is more powerful than uid(%u) in gid(%u)-fid(%u)"
                          : "[CGTopicMsgManager::%s]: uid(%u) is less powerful than uid(%u) in gid(%u)-fid(%u)",
                   kHasPriority, myUid_, uid, gid, fid);
  return higher;
}

void CGTopicMsgManager::UpdateGMemberMsgs(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& fids,
                                          const MsgTextRecord& text) {
  const std::string folderText = FolderText(fids, false);
  // The role check uses the folder when there is exactly one, and the group id itself for none or
  // several. For example, gid 5 with fids {6, 8} is judged as fid 5.
  const uint32_t fid = fids.size() == 1 ? fids[0] : gid;
  if (!HasPriority(gid, fid, uid)) {
    ModuleLog::Write(2,
                     "[CGTopicMsgManager::%s] User does not have privilege to del topics/msgs of uid(%u) in "
                     "gid(%u)%s",
                     kUpdate, uid, gid, folderText.c_str());
    uint32_t resCode = kRefused;
    std::vector<uint32_t> copy = fids;
    // A refusal sends nothing and stores no entry. The watchers get kRefused with the caller's
    // uid, gid and a copy of the fids, because the slot takes non-const references.
    watcher_detail::Forward(watchers_, &CGTopicMsgManagerWatcher::onUpdateGMemberMsgs, resCode, uid, gid, copy);
    return;
  }
  // The key is the millisecond of the request; one still pending is raised
  // until free so an earlier request in the same millisecond keeps its entry.
  auto key = static_cast<uint32_t>(hostloop::MonotonicMs());
  while (pending_.count(key) != 0) ++key;
  // The entry is stored before sending. Without routes it stays pending and ends as a time-out.
  pending_[key] = Pending{0, uid, gid, folderText, fids};
  UpdateGMemberMsgsReq req;
  req.key = key;
  req.uid = uid;
  req.gid = gid;
  req.fids = fids;
  req.text = text;
  if (routes_ != nullptr) routes_->SendToServices({gid}, {kService}, kUriReq, req);
  ModuleLog::Write(1, "[CGTopicMsgManager::%s] Send request to delete all topics/msgs of uid(%u) in gid(%u)%s",
                   kUpdate, uid, gid, folderText.c_str());
}

void CGTopicMsgManager::OnUpdateGMemberMsgsRes(const UpdateGMemberMsgsRes& res) {
  auto it = pending_.find(res.key);
  if (it == pending_.end()) {
    // Unknown keys, such as answers that arrive after a time-out or Reset, are only logged, with
    // the fids always in list form.
    const std::string text = FolderText(res.fids, true);
    ModuleLog::Write(1,
                     "[CGTopicMsgManager::%s] rescode(%u), resp to del all topics/msgs of uid(%d)-gid(%u)%s TimeOut, "
                     "don't notify UI!",
                     kOnRes, res.resCode, static_cast<int>(res.uid), res.gid, text.c_str());
    return;
  }
  // Copied before erase, because erase destroys the entry it belongs to.
  const std::string folderText = it->second.folderText;
  pending_.erase(it);
  uint32_t resCode = res.resCode;
  uint32_t uid = res.uid;
  uint32_t gid = res.gid;
  std::vector<uint32_t> fids = res.fids;
  // The watchers get the fids echoed by the server, not the stored ones.
  watcher_detail::Forward(watchers_, &CGTopicMsgManagerWatcher::onUpdateGMemberMsgs, resCode, uid, gid, fids);
  ModuleLog::Write(1, "[CGTopicMsgManager::%s] rescode(%u), resp to del all topics/msgs of uid(%d)-gid(%u)%s", kOnRes,
                   resCode, static_cast<int>(uid), gid, folderText.c_str());
}

void CGTopicMsgManager::TimeArrive() {
  std::vector<Pending> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Ticks are counted on the shared 1 s timer, not from each request's own start; the 15th tick
    // expires the entry.
    if (++it->second.ticks >= kTimeoutTicks) {
      // Moved out before erase, so expired entries are reported in ascending key order.
      expired.push_back(std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // Observers run after the map is settled: one may make a new request.
  for (Pending& p : expired) {
    ModuleLog::Write(1, "[CGTopicMsgManager::TimeArrive] Request that del all topics/msgs of uid(%u) in gid(%u)%s is "
                        "Time Out!",
                     p.uid, p.gid, p.folderText.c_str());
    watcher_detail::Forward(watchers_, &CGTopicMsgManagerWatcher::onUpdateGMemberMsgsTimeout, p.uid, p.gid, p.fids);
  }
}

}  // namespace protocol::gmsgcache
