// GInfo: the folder, member and role lists, chat bans, reports and channel
// requests. The lists go through the retry manager so that they survive a
// lost link; those answered in parts leave the ids they wait for as the
// task's "req" data.

#include <algorithm>

#include "engine/module_log.h"
#include "engine/perf_scope.h"
#include "engine/text_convert.h"
#include "groups/ginfo.h"
#include "groups/ginfo_list_packets.h"
#include "groups/gprops_packets.h"
#include "groups/gproperty.h"
#include "groups/group_list.h"
#include "login/app_data_manager.h"
#include "login/im_login.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"

namespace protocol::ginfo {
namespace {

// Each URI below is a request sent through the retry manager, and each is paired with the service
// id given alongside it at the dispatch.
constexpr uint32_t kFolderListUri = 28486;  // (111, 70)
constexpr uint32_t kMemberSumUri = 52038;   // (203, 70)
constexpr uint32_t kRoleListUri = 18502;    // (72, 70)
constexpr uint32_t kReportUri = 339;        // (1, 83)
// These service ids travel with each dispatch and choose the service that answers. Ban lists and
// reports share kBanService; the administered-folder request is the one list request that uses
// kJoinedAdminService.
constexpr uint32_t kListService = 51;
constexpr uint32_t kRoleService = 80;
constexpr uint32_t kJoinedAdminService = 53;
constexpr uint32_t kBanService = 83;
// Each folder-list and member-list request adds one per-URI countdown of this length to the
// request-timeout monitor. In the test, the countdown of an unanswered folder list fires once
// after six monitor ticks.
constexpr uint32_t kCountdownSeconds = 60;
// These are the KPI key kinds in the monitor: kFListKind holds one key per user that counts
// folder-list answers, and kMemberListKind holds one key per user, group and folder with the limit
// below.
constexpr uint32_t kFListKind = 2;
constexpr uint32_t kMemberListKind = 6;
constexpr uint32_t kMemberListLimitMs = 60000;
// This result code goes into the refusals built locally, so watchers see them as successful
// answers that list the refused uids.
constexpr uint32_t kOk = 200;
// Member levels of an import, by mask bit.
constexpr uint32_t kImportLevels[] = {230, 200, 150, 100};

// The string-literal prefix is pasted onto a method name to form the log tag; it is undefined
// again at the end of the file.
#define GINFO "protocol::ginfo::GInfo::"

// The adapter sends report packets through the login object. It keeps a raw pointer and never
// frees it, so the login must outlive the route.
class LoginServicesRoute final : public IServicesRoute {
 public:
  explicit LoginServicesRoute(im::imLogin* login) : login_(login) {}
  bool SendToServices(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                      const sox::Marshallable& packet) override {
    return login_->SendToServices(uids, serviceIds, uri, packet);
  }

 private:
  im::imLogin* login_;
};

// The monitor may be null, so every caller checks it before adding countdowns or keys.
imreqtimeout::CIMReqTimeout* Monitor(CGInfoManager& manager) { return manager.reqTimeout().get(); }

// Ban texts travel as UTF-8, while callers pass UTF-16.
std::string Utf8(const std::u16string& text) { return WStringToString(text, kCodePageUtf8); }

}  // namespace

void GInfo::SetLoginServicesRoute(im::imLogin* login) {
  // A null login clears the owned route.
  loginServicesRoute_ = login ? std::make_unique<LoginServicesRoute>(login) : nullptr;
  // servicesRoute_ is overwritten in both cases, so after a null login AddGrpReport has no route
  // and sends nothing.
  servicesRoute_ = loginServicesRoute_.get();
}

// Chat bans and reports.

void GInfo::GetGrpFldBanList(uint32_t gid, const UidSet& fids) {
  ModuleLog::Write(1, "[%s]Request Ban list for (GID-%u, %u-FIDs).", GINFO "GetGrpFldBanList", gid,
                   static_cast<uint32_t>(fids.size()));
  CImRetryManager* retry = CImRetryManager::Instance();
  // Without a retry manager only the log line is written and nothing is requested.
  if (retry == nullptr) return;
  PCS_GetGrpFldBanListReq req;
  req.gid = gid;
  req.fids = fids;
  // The asked fids become the task's "req" data. As parts of the answer arrive, the manager drops
  // the answered fids from it, and a retry resends only those still open: asking for {12, 13} and
  // receiving 12 resends {13}.
  retry->SetAppData("req", AppDataRequest::IdSet(fids));
  // The gid is the routing id, so the request goes to the ban service of that group.
  retry->SlotDispatch(PCS_GetGrpFldBanListReq::uri, req, std::vector<uint32_t>{gid}, kBanService);
}

void GInfo::AddGrpFldChatBanList(uint32_t gid, uint32_t fid, const UidSet& uids, uint32_t reason,
                                 const std::u16string& text) {
  static constexpr const char* kName = GINFO "AddGrpFldChatBanList";
  const std::string utf8 = Utf8(text);
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d,UID=%d:%s)", kName, static_cast<int>(gid), static_cast<int>(fid),
                   static_cast<int>(uids.size()), FormatIds(uids).c_str());
  // The own role value is compared against each target's. A ban goes out only when the own value
  // is strictly below the target's, so two plain members cannot ban each other.
  const uint32_t own = manager_->GetRole(gid, fid, ownUid_);
  // At group level (fid 0 or equal to gid), membership in any folder of the group counts.
  // Otherwise the target must be in that folder.
  const bool group = fid == gid || fid == 0;
  PCS_AddGrpFldChatBanReq req;
  req.gid = gid;
  // The fid is sent as given, so 0 stays 0 here, unlike the unban request.
  req.fid = fid;
  req.reason = reason;
  req.text = utf8;
  // A locally built answer collects the refused uids. It carries resCode 200 and is handed to the
  // manager's own ban-answer handler, so watchers hear refusals the same way they hear server
  // answers.
  PCS_AddGrpFldChatBanRes refused;
  refused.reason = reason;
  refused.text = utf8;
  refused.role = own;
  refused.head.gid = gid;
  refused.head.fid = fid;
  refused.head.requester = ownUid_;
  refused.head.resCode = kOk;
  for (uint32_t uid : uids) {
    const bool member = group ? manager_->IsMemberOfAnyFolder(gid, uid) : manager_->IsMember(fid, uid);
    if (own < manager_->GetRole(gid, fid, uid) && member) {
      req.uids.insert(uid);
    } else {
      refused.refused.insert(uid);
    }
  }
  if (!refused.refused.empty()) {
    ModuleLog::Write(3, "[%s]: Local - Reject UIDs (GID=%d,FID=%d,UID=%d:%s)", kName, static_cast<int>(gid),
                     static_cast<int>(fid), static_cast<int>(refused.refused.size()),
                     FormatIds(refused.refused).c_str());
    manager_->OnAddGrpFldChatBanListNotify(refused);
  }
  // When every uid was refused, nothing goes to the server, but the local refusal above has
  // already been delivered.
  if (req.uids.empty()) return;
  ModuleLog::Write(1, "[%s] Real Baned (GID=%d,FID=%d,UID=%d:%s)", kName, static_cast<int>(gid),
                   static_cast<int>(fid), static_cast<int>(req.uids.size()), FormatIds(req.uids).c_str());
  // This is a plain TCP send, not retried through the retry manager.
  SendTcp(PCS_AddGrpFldChatBanReq::uri, req);
}

void GInfo::DelGrpFldBanList(uint32_t gid, uint32_t fid, const UidSet& uids) {
  static constexpr const char* kName = GINFO "DelGrpFldBanList";
  ModuleLog::Write(1, "[%s]Request to unban(GID-%u, FID-%u, %u-UIDs).", kName, gid, fid,
                   static_cast<uint32_t>(uids.size()));
  // Unbanning uses the opposite comparison: the target's role value must be at least the own
  // value, so equal roles pass. A plain member can unban another plain member whom they could not
  // ban.
  const uint32_t own = manager_->GetRole(gid, fid, ownUid_);
  const bool group = fid == gid || fid == 0;
  PCS_DelGrpFldBanReq req;
  req.gid = gid;
  // Unlike a ban, fid 0 is sent as the gid itself. The refusal's head keeps the fid as passed.
  req.fid = fid == 0 ? gid : fid;
  PCS_DelGrpFldBanRes refused;
  refused.role = own;
  refused.head.gid = gid;
  refused.head.fid = fid;
  refused.head.requester = ownUid_;
  refused.head.resCode = kOk;
  for (uint32_t uid : uids) {
    // Membership is still required, so unbanning oneself in folder 12 of group 7 is refused: the
    // roles are equal, but the own user is not in folder 12.
    const bool member = group ? manager_->IsMemberOfAnyFolder(gid, uid) : manager_->IsMember(fid, uid);
    if (manager_->GetRole(gid, fid, uid) >= own && member) {
      req.uids.insert(uid);
    } else {
      refused.refused.insert(uid);
    }
  }
  if (!refused.refused.empty()) {
    manager_->OnDelGrpFldChatBanListNotify(refused);
    ModuleLog::Write(3, "[%s]UID-%u:UIDs-%u:%s unban rejected locally!", kName, ownUid_,
                     static_cast<uint32_t>(refused.refused.size()), FormatIds(refused.refused).c_str());
  }
  if (req.uids.empty()) return;
  ModuleLog::Write(1, "[%s]UID-%u:Send out unban request(GID-%u,FID-%u,UIDs-%u:%s).", kName, ownUid_, gid, req.fid,
                   static_cast<uint32_t>(req.uids.size()), FormatIds(req.uids).c_str());
  SendTcp(PCS_DelGrpFldBanReq::uri, req);
}

void GInfo::AddGrpReport(uint32_t gid, uint32_t value, uint32_t uid) {
  Uint32TripleRecord report;
  report.first = gid;
  report.second = value;
  report.third = uid;
  // The triple record holds gid, value and uid in that order. It is addressed to the gid and the
  // ban service, and the log line is written even when no route is set.
  if (servicesRoute_) servicesRoute_->SendToServices({gid}, {kBanService}, kReportUri, report);
  ModuleLog::Write(1, "[GInfo::%s]: gid(%d)-uid(%d)", GINFO "AddGrpReport", static_cast<int>(gid),
                   static_cast<int>(uid));
}

// Folder, member and role lists.

void GInfo::GetGrpFolderLists(const std::vector<uint32_t>& gids, bool needMyRole) {
  static constexpr const char* kName = GINFO "GetGrpFolderLists";
  PERF_SCOPE("protocol::ginfo::GInfo::GetGrpFolderLists");
  ModuleLog::Write(1, "[%s] Request (GID=%d:%s,NeedMyRole=%d)", kName, static_cast<int>(gids.size()),
                   FormatIds(gids).c_str(), needMyRole ? 1 : 0);
  CImRetryManager* retry = CImRetryManager::Instance();
  auto* monitor = Monitor(*manager_);
  // Each gid goes as its own request with its own countdown, so one lost answer times out alone.
  for (uint32_t gid : gids) {
    // NoteAsked marks the gid as asked for. The manager drops answers about groups it neither
    // holds nor has asked for.
    manager_->NoteAsked(gid);
    Uint32TripleRecord req;
    req.first = gid;
    if (retry) retry->SlotDispatchAuto2(kFolderListUri, req, gid, kListService);
    if (monitor) monitor->AddUriTimeout(kFolderListUri, kCountdownSeconds);
  }
  // The FList key expects as many answers as gids were asked. With {4, 5, 6}, two answers leave
  // the key open and the third closes it.
  if (monitor) monitor->SetResCount(kFListKind, GroupFolderListKey(ownUid_), static_cast<uint32_t>(gids.size()));
}

void GInfo::GetGrpFolderMemberList(uint32_t gid, uint32_t fid, bool full) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d,Full=%d)", GINFO "GetGrpFolderMemberList", static_cast<int>(gid),
                   static_cast<int>(fid), full ? 1 : 0);
  // fid 0 stands for the group's top level and is mapped to the gid before anything else.
  if (fid == 0) fid = gid;
  manager_->NoteAsked(gid);
  PCS_GrpFldMemberListReq req;
  req.gid = gid;
  // A top-level request that is not full sends fid 0. A full request or a real folder sends the
  // fid: (0, false) sends 0, (0, true) sends 7 for group 7, and (9, false) sends 9.
  req.fids = {fid == gid && !full ? 0u : fid};
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchAuto(PCS_GrpFldMemberListReq::uri, req, gid, kListService);
  }
  if (auto* monitor = Monitor(*manager_)) {
    monitor->AddUriTimeout(PCS_GrpFldMemberListReq::uri, kCountdownSeconds);
    // The key is built from the mapped fid, so asking with fid 0 or with fid equal to gid opens
    // the same key.
    monitor->SetTimeout(kMemberListKind, GroupFolderMemberListKey(ownUid_, gid, fid), kMemberListLimitMs);
  }
}

void GInfo::GetGrpMemberSum(uint32_t gid) {
  // Unlike the other list requests, the member sum does not mark the gid as asked for.
  Uint32TripleRecord req;
  req.first = gid;
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchAuto(kMemberSumUri, req, gid, kListService);
  }
  ModuleLog::Write(1, "[%s]GID-%u:Request to get group member sum.", GINFO "GetGrpMemberSum", gid);
}

void GInfo::GetGrpFolderRoleList(uint32_t gid, uint32_t fid) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d)", GINFO "GetGrpFolderRoleList", static_cast<int>(gid),
                   static_cast<int>(fid));
  manager_->NoteAsked(gid);
  // The packet carries the gid and a one-element folder list and goes to the role service rather
  // than the list service.
  UintAndListPacket req(gid, {fid});
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchAuto(kRoleListUri, req, gid, kRoleService);
  }
}

bool GInfo::AnsweredByPrefetch(const char* name, const std::vector<uint32_t>& gids) {
  glist::CGroupList* list = manager_->groupList();
  // The empty static result stands in when there is no group list. Any asked gid then fails the
  // lookup, and an empty gid list fails the emptiness check.
  static const glist::PCS_JoinedAdminFoldersRes kNone;
  const glist::PCS_JoinedAdminFoldersRes& kept = list ? list->prefetchedAdminFolders() : kNone;
  for (uint32_t gid : gids) {
    // Every asked gid must be in the prefetched answer; a single missing gid sends the request to
    // the server instead.
    if (kept.joined.count(gid) == 0) {
      ModuleLog::Write(1, "[%s] Should not happen (GID=%u)", name, gid);
      return false;
    }
  }
  // An empty prefetched answer never serves, even for an empty gid list.
  if (kept.joined.empty()) return false;
  ModuleLog::Write(1, "[%s] Use prefetched result", name);
  // The whole prefetched answer is delivered, including gids that were not asked for. Asking {4}
  // while the prefetch holds 4 and 5 announces both.
  manager_->OnGetJoinedAdminFldsNotify(kept);
  return true;
}

void GInfo::GetMyJoinedAdminFlds(const std::vector<uint32_t>& gids) {
  static constexpr const char* kName = GINFO "GetMyJoinedAdminFlds";
  ModuleLog::Write(1, "[%s] Request (GID=%d:%s)", kName, static_cast<int>(gids.size()), FormatIds(gids).c_str());
  // The gids are marked as asked even when the prefetch ends up serving the request.
  for (uint32_t gid : gids) manager_->NoteAsked(gid);
  if (AnsweredByPrefetch(kName, gids)) return;
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) return;
  PCS_GetMyJoinedAdminFldsReq req;
  req.gids.insert(gids.begin(), gids.end());
  // The gid set becomes the task's "req" data. A server answer with code 200 drops each gid it
  // covers from that set and any gid it was not asked about, so a retry asks only for the rest.
  retry->SetAppData("req", AppDataRequest::IdSet(req.gids));
  // The request is routed by the own uid, not by a gid.
  retry->SlotDispatch2(PCS_GetMyJoinedAdminFldsReq::uri, req, std::vector<uint32_t>{ownUid_}, kJoinedAdminService);
}

void GInfo::SyncGrpFolderMemberLists(uint32_t gid) {
  ModuleLog::Write(1, "[%s] Request (GID=%d)", GINFO "SyncGrpFolderMemberLists", static_cast<int>(gid));
  manager_->NoteAsked(gid);
  // The sync goes on plain TCP with an empty folder list and is not retried.
  SendTcp(PCS_GrpFolderMemberList::uri, UintAndListPacket(gid, {}));
}

// Channel requests.

namespace {
// The channel questions carry no body.
struct EmptyChannelQuery : sox::Marshallable {
  // The channel questions have no fields, so marshal and unmarshal do nothing.
  void marshal(sox::Pack&) const override {}
  void unmarshal(const sox::Unpack&) override {}
};
}  // namespace

// Only the host can translate voice channels; the group properties ask it.
void GInfo::GetMyChannels() {
  static constexpr const char* kName = GINFO "GetMyChannels";
  ModuleLog::Write(1, "[%s] Request", kName);
  // Without the group-properties object the question is dropped after a level-4 log.
  if (property() == nullptr) {
    ModuleLog::Write(4, "[%s] Failed to get gprops object!", kName);
    return;
  }
  property()->PostToHost(gprops::kMyChannelsQuestionUri, EmptyChannelQuery());
}

void GInfo::GetShortChnId(uint32_t channel) {
  static constexpr const char* kName = GINFO "GetShortChnId";
  ModuleLog::Write(1, "[%s] Request (uChnID = %d)", kName, static_cast<int>(channel));
  if (property() == nullptr) {
    ModuleLog::Write(4, "[%s] Failed to get gprops object!", kName);
    return;
  }
  // A single channel is asked for, with the empty body and the short-channel query URI.
  property()->GetChannelIDs({channel}, gprops::kShortChannelQueryUri, EmptyChannelQuery(), false);
}

void GInfo::ImportFromChannel(uint32_t gid, uint32_t channel, uint32_t value, uint16_t levelMask) {
  ModuleLog::Write(1, "[%s] Request (Ch=%d,Mask=%d)", GINFO "ImportFromChannel", static_cast<int>(channel),
                   static_cast<int>(levelMask));
  manager_->NoteAsked(gid);
  PCS_ImportFromChannelReq req;
  req.gid = gid;
  req.channel = channel;
  req.value = value;
  // Bit i of the mask selects kImportLevels[i], and bits above 3 are ignored. Mask 0 sends an
  // empty level set, mask 5 sends 230 and 150, and mask 15 sends all four levels.
  for (size_t bit = 0; bit < std::size(kImportLevels); ++bit) {
    if (levelMask & (1u << bit)) req.levels.insert(kImportLevels[bit]);
  }
  // The import request, like the import-times request below, goes on plain TCP rather than through
  // the retry manager.
  SendTcp(PCS_ImportFromChannelReq::uri, req);
}

void GInfo::GetImportChannelTimes(const UidSet& channels) {
  ModuleLog::Write(1, "[%s] Request (Channels size = %d)", GINFO "GetImportChannelTimes",
                   static_cast<int>(channels.size()));
  PCS_GetImportChannelTimesReq req;
  req.channels = channels;
  SendTcp(PCS_GetImportChannelTimesReq::uri, req);
}

#undef GINFO

}  // namespace protocol::ginfo
