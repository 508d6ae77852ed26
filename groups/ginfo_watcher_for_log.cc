/*
 * Keeps server-side broadcast subscriptions in step with group information changes and logs each
 * change. An add or remove callback maps its reason code to a rule and collects the ids that rule
 * picks, per group. It then sends one GroupSubscription per group, first over the held TCP sender
 * and then with the UDP channel kind through the best-UDP route. Role callbacks only log.
 */
#include "groups/ginfo_watcher_for_log.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "groups/group_subscription.h"
#include "login/request_sender.h"

namespace protocol::ginfo {
namespace {

constexpr const char* kAddName = "protocol::ginfo::CGInfoWatcherForLog::OnGInfoAdd";
constexpr const char* kRemoveName = "protocol::ginfo::CGInfoWatcherForLog::OnGInfoRemove";
constexpr const char* kRoleAddName = "protocol::ginfo::CGInfoWatcherForLog::OnGInfoRoleAdd";
constexpr const char* kRoleRemoveName = "protocol::ginfo::CGInfoWatcherForLog::OnGInfoRoleRemove";

// kNone picks nothing and kGroup only the group id. kFolderOrGroup picks each record's folder id,
// or the group id when that is 0. kFoldersOnly does the same but skips records whose folder id
// equals the group id.
enum class Rule { kNone, kGroup, kFolderOrGroup, kFoldersOnly };

// Reason 0 subscribes whole groups, the listed reasons pick folders, and any other reason
// subscribes nothing. Reason 3, for example, sends no packet but is still logged.
Rule AddRule(uint32_t reason) {
  switch (reason) {
    case 0: return Rule::kGroup;
    case 2: case 6: case 10: case 16: case 18: case 20: case 22: case 24: case 26: case 28:
      return Rule::kFolderOrGroup;
    default: return Rule::kNone;
  }
}

Rule RemoveRule(uint32_t reason) {
  switch (reason) {
    case 4: case 5: case 6: case 8: case 10: case 12: case 14: case 29: return Rule::kFolderOrGroup;
    // Removing {7,7,0} and {7,12,0} with reason 26 unsubscribes only folder 12.
    case 24: case 26: return Rule::kFoldersOnly;
    default: return Rule::kNone;
  }
}

std::string FormatOne(const FQID& r) {
  return std::to_string(r.gid) + "/" + std::to_string(r.fid) + "/" + std::to_string(r.uid);
}

std::string FormatOne(const RoleRecord& r) {
  return std::to_string(r.gid) + "/" + std::to_string(r.fid) + "/" + std::to_string(r.uid) + "/" +
         std::to_string(r.role);
}

template <class R>
std::string Format(const std::vector<R>& records) {
  std::string text;
  const size_t shown = std::min(records.size(), CGInfoWatcherForLog::kMaxLoggedRecords);
  for (size_t i = 0; i < shown; ++i) {
    if (i != 0) text += ",";
    text += FormatOne(records[i]);
  }
  if (records.size() > shown) text += ",...";
  return text;
}

}  // namespace

std::string FormatRecords(const std::vector<FQID>& records) { return Format(records); }
std::string FormatRecords(const std::vector<RoleRecord>& records) { return Format(records); }

void CGInfoWatcherForLog::OnGInfoAdd(const std::vector<FQID>& vecFQIDs, uint32_t& reason) {
  Subscribe(kAddName, vecFQIDs, reason, GroupSubscription::kAdd);
}

void CGInfoWatcherForLog::OnGInfoRemove(const std::vector<FQID>& vecFQIDs, uint32_t& reason) {
  Subscribe(kRemoveName, vecFQIDs, reason, GroupSubscription::kRemove);
}

void CGInfoWatcherForLog::Subscribe(const char* name, const std::vector<FQID>& records, uint32_t reason,
                                    uint32_t op) {
  if (records.empty()) {
    ModuleLog::Write(3, "[%s] warning: vecFQIDs is empty!", name);
    return;
  }
  const Rule rule = op == GroupSubscription::kAdd ? AddRule(reason) : RemoveRule(reason);
  std::map<uint32_t, std::set<uint32_t>> ids;
  for (const FQID& r : records) {
    // With kNone the loop stops at the first record, leaving the map empty.
    if (rule == Rule::kNone) break;
    if (rule == Rule::kGroup) {
      ids[r.gid].insert(r.gid);
    } else if (rule == Rule::kFolderOrGroup || r.gid != r.fid) {
      // With reason 2, {7,12,0} adds 12 and {7,0,5} adds 7 to group 7's set, so one packet carries
      // both.
      ids[r.gid].insert(r.fid != 0 ? r.fid : r.gid);
    }
  }
  // The map keeps gids ascending and each set is sorted and free of duplicates, so packets go out
  // in gid order.
  for (const auto& [gid, set] : ids) {
    GroupSubscription packet;
    packet.gid = gid;
    packet.op = op;
    packet.ids = set;
    packet.channelKind = GroupSubscription::kTcpChannel;
    // Without a held sender the TCP copy is skipped, but the UDP copy can still go out.
    if (IRequestSender* sender = link_.get()) {
      RequestPacket request(GroupSubscription::uri, packet);
      sender->send(request);
    }
    packet.channelKind = GroupSubscription::kUdpChannel;
    if (udpRoute_) udpRoute_->SendByBestUdpLink(GroupSubscription::uri, packet);
  }
  // Logged after sending, even when no packet went out; only an empty list skips this line.
  ModuleLog::Write(1, "[%s] Notify (Reason=%d,#=%d,FQID:%s)", name, static_cast<int>(reason),
                   static_cast<int>(records.size()), FormatRecords(records).c_str());
}

void CGInfoWatcherForLog::OnGInfoRoleAdd(const std::vector<RoleRecord>& roles) {
  ModuleLog::Write(1, "[%s] Notify (FQID:%s)", kRoleAddName, FormatRecords(roles).c_str());
}

void CGInfoWatcherForLog::OnGInfoRoleRemove(const std::vector<FQID>& vecFQIDs) {
  ModuleLog::Write(1, "[%s] Notify (FQID:%s)", kRoleRemoveName, FormatRecords(vecFQIDs).c_str());
}

}  // namespace protocol::ginfo
