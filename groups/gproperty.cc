/*
 * Keeps a local cache (data_) of full and simple group and folder properties, answers lookups from
 * it, and asks the server for misses through retry-manager slots that track the ids still awaited
 * under "req". Groups and folders in channel auth mode carry channel ids that the host must
 * translate. The pending request is serialized into a ChannelRealIdPacket, posted to the host and
 * remembered in the bounded questions_ queue. A matching answer rebuilds the request and resumes
 * it by its deferred URI: create, update, show, store or short-id query. Updates go out signed via
 * sign_. Answers and change notices patch the cache and notify watchers. Reset drops both the
 * cache and the pending questions.
 */
#include "groups/gproperty.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "engine/text_convert.h"
#include "groups/ginfo_manager.h"
#include "groups/ginfo_packets.h"
#include "groups/group_get_sign.h"
#include "groups/group_list.h"
#include "login/app_data_manager.h"
#include "login/req_timeout.h"
#include "login/request_sender.h"
#include "login/retry_manager.h"

// Prefix joined with each method name to form the log tags.
#define GP "protocol::gprops::CGProperty::"

namespace protocol::gprops {
namespace {

// App-data slot holding the set of ids still awaited. SendListRequest writes it, and
// FilterPartialAnswer reads and narrows it.
constexpr const char* kReqKey = "req";
constexpr const char* kOnChannel = GP "OnGetChannelRealIDRes";
constexpr uint32_t kCreationService = 56;
constexpr uint32_t kSentOnce = 0;
constexpr uint32_t kTimeoutKind = 2;

using IdMap = std::map<uint32_t, uint32_t>;

// The short-id query of group management carries nothing.
struct EmptyRecord : sox::Marshallable {
  // Decode target in ShortIdAnswer for the stored query bytes; nothing is written or read.
  void marshal(sox::Pack&) const override {}
  void unmarshal(const sox::Unpack&) override {}
};

// Joins ids with a trailing comma, so {3,7} gives "3,7," and an empty list gives "".
std::string IdText(const std::vector<uint32_t>& ids) {
  std::string text;
  for (uint32_t id : ids) text += std::to_string(id) + ",";
  return text;
}

// Drops zero ids but keeps order and duplicates, so {0,5,0,5} gives {5,5}.
std::vector<uint32_t> NonZero(const std::vector<uint32_t>& ids) {
  std::vector<uint32_t> out;
  for (uint32_t id : ids) {
    if (id != 0) out.push_back(id);
  }
  return out;
}

// These overloads let FilterPartialAnswer key each record type by its own id field.
uint32_t RecordId(const GroupPropsRecord& r) { return r.gid; }
uint32_t RecordId(const FolderPropsRecord& r) { return r.fid; }
uint32_t RecordId(const SimplePropsRecord& r) { return r.id; }

// Every channel in both maps shows under its translation, 0 included.
ChannelRoles MergeForDisplay(const ChannelRoles& channels, const IdMap& ids) {
  ChannelRoles merged;
  for (const auto& [id, mask] : channels) {
    auto it = ids.find(id);
    if (it != ids.end()) merged.emplace(it->second, mask);
  }
  return merged;
}

// Whitelist of deferred URIs. It covers every case of the switch in OnGetChannelRealIDRes, plus
// kShortChannelQueryUri, which reaches that switch's default branch.
bool KnownDeferredUri(uint32_t uri) {
  switch (uri) {
    case ginfo::PCS_NewGroupReq::uri:
    case ginfo::PCS_NewGroupWithActCodeReq::uri:
    case ginfo::PCS_NewGroupFolderReq::uri:
    case UpdateGroupPropsReq::uri:
    case UpdateFolderPropsReq::uri:
    case GetGroupPropsReq::uri:
    case GetFolderPropsReq::uri:
    case GroupPropsRes::uri:
    case FolderPropsRes::uri:
    case kShortChannelQueryUri:
      return true;
    default:
      return false;
  }
}

// Logs one full group record, then one line per channel role.
void LogGroupRecord(const char* name, const GroupPropsRecord& r) {
  ModuleLog::Write(1,
                   "[%s] GId:%u, AId:%u, Name:%s,Desc:%s, Cat:%d, SubCat:%d, AuthMode:%d, TopicMode:%d,BIsAllow:%d, "
                   "BIsPri:%d, CreateTime:%d, LogoUrl:%s, LogoIdx:%d",
                   name, r.gid, r.aid, r.name.c_str(), r.desc.c_str(), r.cat, r.subCat, static_cast<int>(r.authMode),
                   static_cast<int>(r.topicMode), r.bIsAllow ? 1 : 0, r.bIsPri ? 1 : 0, static_cast<int>(r.createTime),
                   r.logoUrl.c_str(), static_cast<int>(r.logoIdx));
  for (const auto& [id, mask] : r.channels.roles) {
    ModuleLog::Write(1, "ChannelId:%d, ChanRolderMask:%d", static_cast<int>(id), mask);
  }
}

void LogFolderRecord(const char* name, uint32_t gid, const FolderPropsRecord& r) {
  ModuleLog::Write(1, "[%s] GId:%u, FId:%u, Name:%s, Desc:%s,Bull:%s, CreateTime:%d, AuthMode:%d, TopicMode:%d", name,
                   gid, r.fid, r.name.c_str(), r.desc.c_str(), r.bull.c_str(), static_cast<int>(r.createTime),
                   static_cast<int>(r.authMode), static_cast<int>(r.topicMode));
  for (const auto& [id, mask] : r.channels.roles) {
    ModuleLog::Write(1, "ChannelId:%d, ChanRoleMask:%d", static_cast<int>(id), mask);
  }
}

}  // namespace

// Maps each incoming URI to its handler. The table is built once, on the first call, and shared
// afterwards.
const FormTable<CGProperty>& CGProperty::GetFormTable() {
  using T = FormTable<CGProperty>;
  static const T table{
      T::row<fpt_fun_vcr, &CGProperty::OnNewFolderPropsRes>(NewFolderPropsRes::uri),
      T::row<fpt_fun_vcr, &CGProperty::OnNewGroupPropsRes>(NewGroupPropsRes::uri),
      T::row<fpt_fun_vcr, &CGProperty::OnGetGroupPropsRes>(GroupPropsRes::uri),
      T::row<fpt_fun_vcr, &CGProperty::OnGetGroupPropsSimpleRes>(GroupSimplePropsRes::uri),
      T::row<fpt_fun_vcr, &CGProperty::OnGetFolderPropsRes>(FolderPropsRes::uri),
      T::row<fpt_fun_vcr, &CGProperty::OnGetFolderPropsSimpleRes>(FolderSimplePropsRes::uri),
      T::row<fpt_fun_vcr, &CGProperty::OnUpdateGroupPropsRes>(GroupPropsUpdate::uri),
      T::row<fpt_fun_vcr, &CGProperty::OnUpdateFolderPropsRes>(FolderPropsUpdate::uri),
      T::row<fpt_fun_vcr, &CGProperty::OnNotifyFolderPropsChange>(FolderPropsUpdate::kNotifyUri),
      T::row<fpt_fun_vcr, &CGProperty::OnNotifyGroupPropsChange>(GroupPropsUpdate::kNotifyUri),
      T::row<fpt_fun_vcr, &CGProperty::OnNotifyNewFolder>(NewFolderPropsRes::kNotifyUri),
      T::row<fpt_fun_vcr, &CGProperty::OnChannelAnswer>(ChannelRealIdPacket::kAnswerUri),
  };
  return table;
}

// ---- Fetching ----

template <class Request>
void CGProperty::SendListRequest(bool second, uint32_t uri, const Request& request, const std::vector<uint32_t>& ids) {
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) return;
  retry->SetAppData(kReqKey, AppDataRequest::IdSet(std::set<uint32_t>(ids.begin(), ids.end())));
  if (second) {
    retry->SlotDispatch2(uri, request, ids, kPropsService);
  } else {
    retry->SlotDispatch(uri, request, ids, kPropsService);
  }
}

// Keeps a record only if erasing its id from the asked set succeeds, so an id the set no longer
// holds is dropped and logged as unexpected. When every asked id has been answered the slot is
// released; otherwise the slot is re-armed with a request rebuilt for only the remaining ids. For
// example, asked {1,2,3} with answer ids 2 and 4 keeps 2, drops 4 and re-requests {1,3}. With no
// retry manager the records stay unfiltered.
template <class Record, class Rebuild>
void CGProperty::FilterPartialAnswer(const char* name, std::vector<Record>& records, uint32_t requestUri,
                                     Rebuild rebuild) {
  CImRetryManager* retry = CImRetryManager::Instance();
  if (retry == nullptr) return;
  std::set<uint32_t> asked = SAppDataAdapter<std::set<uint32_t>>::GetValue(retry->GetAppDataRef(kReqKey));
  std::vector<Record> kept;
  for (Record& r : records) {
    const uint32_t id = RecordId(r);
    if (asked.erase(id) == 0) {
      ModuleLog::Write(2, "[%s] Slot Retry Manager: Unexpected resp (ID=%u, Remain=%u)", name, id,
                       static_cast<uint32_t>(asked.size()));
      continue;
    }
    ModuleLog::Write(0, "[%s] Slot Retry Manager: Get expected resp (ID=%u, Remain=%u)", name, id,
                     static_cast<uint32_t>(asked.size()));
    kept.push_back(std::move(r));
  }
  records = std::move(kept);
  if (asked.empty()) {
    retry->UnSlotDispatch();
    return;
  }
  // rest comes out in ascending order because it is copied from a std::set.
  const std::vector<uint32_t> rest(asked.begin(), asked.end());
  retry->UpdateAppData(kReqKey, AppDataRequest::IdSet(asked));
  retry->UpdateSlotDispatch(requestUri, rebuild(rest), rest, kPropsService);
}

void CGProperty::ShowGroups(const CGPropsData::Found<GroupProps>& found) {
  forEachWatcherRef1(watchers_, &IGPropsWatcher::OnGroupProps, found);
}

// Zero ids are dropped. Each remaining id is either served from the cache or requested from the
// server, and both can happen in one call. When exactly one cached group is found and it is in
// channel mode with channels, it is not shown now. Instead a channel question carrying a
// GetGroupPropsReq for all the ids is posted, and ShowDeferredGroups shows the group once the
// translation arrives.
void CGProperty::GetGroupProps(const std::vector<uint32_t>& gids) {
  static constexpr const char* kName = GP "GetGroupProps";
  const std::vector<uint32_t> ids = NonZero(gids);
  ModuleLog::Write(1, "[%s] Request GIds are :%s", kName, IdText(ids).c_str());
  if (ids.empty()) return;
  // A group the host opens (a search result, say) may have its lists asked next.
  if (ginfo_ != nullptr) {
    for (uint32_t id : ids) ginfo_->NoteAsked(id);
  }
  std::vector<uint32_t> cached;
  std::vector<uint32_t> missing;
  for (uint32_t id : ids) (data_.HasGroupProps(id) ? cached : missing).push_back(id);
  if (!missing.empty()) {
    GetGroupPropsReq req;
    req.gids = missing;
    SendListRequest(false, GetGroupPropsReq::uri, req, missing);
    ModuleLog::Write(1, "[%s] Need to request Group Property from server. Group size(%u)", kName,
                     static_cast<uint32_t>(missing.size()));
  }
  CGPropsData::Found<GroupProps> found;
  data_.FindGroupProps(cached, found);
  if (found.empty()) return;
  ModuleLog::Write(1, "[%s] Group mapProps size(%u)", kName, static_cast<uint32_t>(found.size()));
  // found was checked non-empty just above, so dereferencing begin() is valid.
  const GroupProps& first = *found.begin()->second;
  if (found.size() == 1 && first.authMode == kChannelAuthMode && !first.channels.empty()) {
    GetGroupPropsReq all;
    all.gids = ids;
    RequestChannelIds(first.channels, GetGroupPropsReq::uri, all, false);
    return;
  }
  ShowGroups(found);
  ModuleLog::Write(1, "[%s] Fetched  from client cache directly. Group size(%u)", kName,
                   static_cast<uint32_t>(found.size()));
}

// Folder counterpart of GetGroupProps. The channel deferral carries a GetFolderPropsReq for all
// the ids and resumes in ShowDeferredFolders.
void CGProperty::GetFolderProps(uint32_t gid, const std::vector<uint32_t>& fidsIn) {
  static constexpr const char* kName = GP "GetFolderProps";
  const std::vector<uint32_t> ids = NonZero(fidsIn);
  ModuleLog::Write(1, "[%s] GId is %d, request FId are :%s", kName, static_cast<int>(gid), IdText(ids).c_str());
  if (ids.empty()) return;
  if (ginfo_ != nullptr) ginfo_->NoteAsked(gid);
  std::vector<uint32_t> cached;
  std::vector<uint32_t> missing;
  for (uint32_t id : ids) (data_.HasFolderProps(id) ? cached : missing).push_back(id);
  if (!missing.empty()) {
    GetFolderPropsReq req;
    req.gid = gid;
    req.fids = missing;
    SendListRequest(false, GetFolderPropsReq::uri, req, missing);
    ModuleLog::Write(1, "[%s] Need to request Folder Property from server. GId(%u)-Folder size(%u)", kName, gid,
                     static_cast<uint32_t>(missing.size()));
  }
  CGPropsData::Found<FolderProps> found;
  data_.FindFolderProps(cached, found);
  if (found.empty()) return;
  const FolderProps& first = *found.begin()->second;
  if (found.size() == 1 && first.authMode == kChannelAuthMode && !first.channels.empty()) {
    GetFolderPropsReq all;
    all.gid = gid;
    all.fids = ids;
    RequestChannelIds(first.channels, GetFolderPropsReq::uri, all, false);
    return;
  }
  forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderProps, gid, found);
  ModuleLog::Write(1, "[%s] Fetched  from client cache directly. GId(%u)-Folder size(%u)", kName, gid,
                   static_cast<uint32_t>(found.size()));
}

// The key joins the own uid and the suffix. With uid 100001 and ":GSimProps" it is
// "[KPI-GrpBaseInfo]UID-100001:GSimProps". Without a monitor this does nothing.
void CGProperty::UnSetSimpleTimeout(const char* suffix, uint32_t found) {
  if (imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get()) {
    monitor->UnSetTimeout(kTimeoutKind, "[KPI-GrpBaseInfo]UID-" + std::to_string(ownUid_) + suffix, found);
  }
}

// Cached hits are reported at once and their KPI timeout is cleared. The list as it stands after
// the lookup is then requested through SlotDispatch2.
void CGProperty::GetGroupSimpleProps(const std::vector<uint32_t>& gids) {
  static constexpr const char* kName = GP "GetGroupSimpleProps";
  std::vector<uint32_t> missing = NonZero(gids);
  ModuleLog::Write(1, "[%s] Request GIds are :%s", kName, IdText(missing).c_str());
  if (missing.empty()) return;
  CGPropsData::Found<GroupSimpleProps> found;
  data_.FindGroupSimpleProps(missing, found);
  if (!found.empty()) {
    UnSetSimpleTimeout(":GSimProps", static_cast<uint32_t>(found.size()));
    forEachWatcherRef1(watchers_, &IGPropsWatcher::OnGroupSimpleProps, found);
  }
  if (missing.empty()) return;
  UidListPacket req;
  req.uids = missing;
  SendListRequest(true, GroupSimplePropsRes::kRequestUri, req, missing);
  if (imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get()) {
    // One uri timeout is added per requested id. OnGetGroupPropsSimpleRes removes one per answered
    // record.
    for (size_t i = 0; i < missing.size(); ++i) monitor->AddUriTimeout(GroupSimplePropsRes::uri, kSimpleTimeoutSeconds);
  }
}

void CGProperty::GetFolderSimpleProps(uint32_t gid, const std::vector<uint32_t>& fids) {
  static constexpr const char* kName = GP "GetFolderSimpleProps";
  std::vector<uint32_t> missing = NonZero(fids);
  ModuleLog::Write(1, "[%s] Request FIds are :%s", kName, IdText(missing).c_str());
  if (missing.empty()) return;
  CGPropsData::Found<FolderSimpleProps> found;
  data_.FindFolderSimpleProps(missing, found);
  if (!found.empty()) {
    UnSetSimpleTimeout(":FSimProps", static_cast<uint32_t>(found.size()));
    forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderSimpleProps, gid, found);
    ModuleLog::Write(1, "[%s] Fetched  from client cache directly. GId(%u)-Folder size(%u)", kName, gid,
                     static_cast<uint32_t>(found.size()));
  }
  if (missing.empty()) return;
  UintAndListPacket req(gid, missing);
  SendListRequest(true, FolderSimplePropsRes::kRequestUri, req, missing);
  if (imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get()) {
    for (size_t i = 0; i < missing.size(); ++i) monitor->AddUriTimeout(FolderSimplePropsRes::uri, kSimpleTimeoutSeconds);
  }
}

// ---- Answers ----

void CGProperty::OnGetGroupPropsRes(const GroupPropsRes& res, uint16_t) {
  static constexpr const char* kName = GP "OnGetGroupPropsRes";
  // The answer is copied because FilterPartialAnswer rewrites its record list.
  GroupPropsRes answer = res;
  FilterPartialAnswer(kName, answer.records, GetGroupPropsReq::uri, [](const std::vector<uint32_t>& rest) {
    GetGroupPropsReq req;
    req.gids = rest;
    return req;
  });
  std::vector<uint32_t> gids;
  for (const GroupPropsRecord& r : answer.records) {
    LogGroupRecord(kName, r);
    data_.PutGroupProps(ToGroupProps(r));
    gids.push_back(r.gid);
  }
  CGPropsData::Found<GroupProps> found;
  data_.FindGroupProps(gids, found);
  if (!found.empty()) {
    // found is non-empty only if some record survived filtering, so front() is valid here.
    const GroupPropsRecord& only = answer.records.front();
    if (answer.records.size() == 1 && only.authMode == kChannelAuthMode && !only.channels.roles.empty()) {
      // The deferred packet is the whole filtered answer. StoreDeferredGroups decodes it again
      // when the translation arrives.
      RequestChannelIds(only.channels.roles, GroupPropsRes::uri, answer, false);
    } else {
      ShowGroups(found);
    }
  }
  // Only single-record answers are pruned. A group that is neither in ginfo_ nor among the joined
  // groups is dropped from the cache after it has been shown or deferred.
  if (answer.records.size() != 1) return;
  const uint32_t gid = answer.records.front().gid;
  const bool member = ginfo_ != nullptr && ginfo_->HasGroup(gid);
  const bool joined = groupList_ != nullptr && groupList_->joinedGroups().count(gid) != 0;
  if (!member && !joined) data_.DelGroupProps(gid);
}

// Folder counterpart of OnGetGroupPropsRes. Folders are never pruned afterwards.
void CGProperty::OnGetFolderPropsRes(const FolderPropsRes& res, uint16_t) {
  static constexpr const char* kName = GP "OnGetFolderPropsRes";
  FolderPropsRes answer = res;
  FilterPartialAnswer(kName, answer.records, GetFolderPropsReq::uri, [gid = res.gid](const std::vector<uint32_t>& rest) {
    GetFolderPropsReq req;
    req.gid = gid;
    req.fids = rest;
    return req;
  });
  std::vector<uint32_t> fids;
  for (const FolderPropsRecord& r : answer.records) {
    LogFolderRecord(kName, answer.gid, r);
    data_.PutFolderProps(ToFolderProps(r));
    fids.push_back(r.fid);
  }
  CGPropsData::Found<FolderProps> found;
  data_.FindFolderProps(fids, found);
  if (found.empty()) return;
  const FolderPropsRecord& only = answer.records.front();
  if (answer.records.size() == 1 && only.authMode == kChannelAuthMode && !only.channels.roles.empty()) {
    RequestChannelIds(only.channels.roles, FolderPropsRes::uri, answer, false);
    return;
  }
  forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderProps, answer.gid, found);
}

// A simple record's value field is the group's logo index here; for folders it is the auth mode.
void CGProperty::OnGetGroupPropsSimpleRes(const GroupSimplePropsRes& res, uint16_t) {
  static constexpr const char* kName = GP "OnGetGroupPropsSimpleRes";
  GroupSimplePropsRes answer = res;
  FilterPartialAnswer(kName, answer.records, GroupSimplePropsRes::kRequestUri, [](const std::vector<uint32_t>& rest) {
    UidListPacket req;
    req.uids = rest;
    return req;
  });
  UnSetSimpleTimeout(":GSimProps", static_cast<uint32_t>(answer.records.size()));
  std::vector<uint32_t> gids;
  for (const SimplePropsRecord& r : answer.records) {
    GroupSimpleProps simple;
    simple.gid = r.id;
    simple.logoIdx = r.value;
    simple.name = StringToWString(r.name);
    data_.PutGroupSimpleProps(simple);
    // One uri timeout is removed per stored record, matching the one-per-id count added in
    // GetGroupSimpleProps.
    if (imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get()) monitor->RemoveUriTimeout(GroupSimplePropsRes::uri);
    ModuleLog::Write(1, "[%s]Group Simple Property Res:[GID-%u, Name-%s, LogoIndex-%u]", kName, r.id, r.name.c_str(),
                     r.value);
    gids.push_back(r.id);
  }
  CGPropsData::Found<GroupSimpleProps> found;
  data_.FindGroupSimpleProps(gids, found);
  if (!found.empty()) forEachWatcherRef1(watchers_, &IGPropsWatcher::OnGroupSimpleProps, found);
}

void CGProperty::OnGetFolderPropsSimpleRes(const FolderSimplePropsRes& res, uint16_t) {
  static constexpr const char* kName = GP "OnGetFolderPropsSimpleRes";
  FolderSimplePropsRes answer = res;
  FilterPartialAnswer(kName, answer.records, FolderSimplePropsRes::kRequestUri,
                      [gid = res.gid](const std::vector<uint32_t>& rest) { return UintAndListPacket(gid, rest); });
  UnSetSimpleTimeout(":FSimProps", static_cast<uint32_t>(answer.records.size()));
  std::vector<uint32_t> fids;
  for (const SimplePropsRecord& r : answer.records) {
    FolderSimpleProps simple;
    simple.fid = r.id;
    simple.name = StringToWString(r.name);
    simple.authMode = r.value;
    data_.PutFolderSimpleProps(simple);
    if (imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get()) monitor->RemoveUriTimeout(FolderSimplePropsRes::uri);
    ModuleLog::Write(1, "[%s]Folder Simple Property Res: [FID-%u, Name-%s]", kName, r.id, r.name.c_str());
    fids.push_back(r.id);
  }
  CGPropsData::Found<FolderSimpleProps> found;
  data_.FindFolderSimpleProps(fids, found);
  if (!found.empty()) forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderSimpleProps, answer.gid, found);
}

// Always reports result 200 together with the new gid, after caching the record.
void CGProperty::OnNewGroupPropsRes(const NewGroupPropsRes& res, uint16_t) {
  static constexpr const char* kName = GP "OnNewGroupPropsRes";
  const GroupPropsRecord& r = res.record;
  ModuleLog::Write(1,
                   "[%s] Add new Group into Client data. GId:%u, AId:%u, Name:%s,Desc:%s, Cat:%d, SubCat:%d, "
                   "AuthMode:%d, TopicMode:%d,BIsAllow:%d, BIsPri:%d, CreateTime:%d, LogoUrl:%s, LogoIdx:%d",
                   kName, r.gid, r.aid, r.name.c_str(), r.desc.c_str(), r.cat, r.subCat, static_cast<int>(r.authMode),
                   static_cast<int>(r.topicMode), r.bIsAllow ? 1 : 0, r.bIsPri ? 1 : 0, static_cast<int>(r.createTime),
                   r.logoUrl.c_str(), static_cast<int>(r.logoIdx));
  for (const auto& [id, mask] : r.channels.roles) {
    ModuleLog::Write(1, "ChannelId:%d, ChanRoleMask:%d", static_cast<int>(id), mask);
  }
  data_.PutGroupProps(ToGroupProps(r));
  forEachWatcher2(watchers_, &IGPropsWatcher::OnNewGroupProps, uint32_t{200}, r.gid);
}

void CGProperty::OnNewFolderPropsRes(const NewFolderPropsRes& res, uint16_t) {
  static constexpr const char* kName = GP "OnNewFolderPropsRes";
  const FolderPropsRecord& r = res.record;
  ModuleLog::Write(1,
                   "[%s] Add new Folder into Client data. GId:%u, FId:%u, Name:%s, Desc:%s,Bull:%s, CreateTime:%d, "
                   "AuthMode:%d, TopicMode:%d",
                   kName, res.gid, r.fid, r.name.c_str(), r.desc.c_str(), r.bull.c_str(),
                   static_cast<int>(r.createTime), static_cast<int>(r.authMode), static_cast<int>(r.topicMode));
  data_.PutFolderProps(ToFolderProps(r));
  std::vector<uint32_t> ids{r.fid};
  CGPropsData::Found<FolderProps> found;
  data_.FindFolderProps(ids, found);
  // Watchers get a pointer into the cache, or null if the lookup found nothing.
  const FolderProps* stored = found.empty() ? nullptr : found.begin()->second;
  forEachWatcher3(watchers_, &IGPropsWatcher::OnNewFolderProps, uint32_t{200}, res.gid, stored);
}

// Notice of a folder created elsewhere. It is cached and then shown through OnFolderProps rather
// than OnNewFolderProps.
void CGProperty::OnNotifyNewFolder(const NewFolderPropsRes& res, uint16_t) {
  ModuleLog::Write(1, "[%s] Notify new Folder sucess. GId(%u)-FId(%u)", GP "OnNotifyNewFolder", res.gid,
                   res.record.fid);
  data_.PutFolderProps(ToFolderProps(res.record));
  std::vector<uint32_t> ids{res.record.fid};
  CGPropsData::Found<FolderProps> found;
  data_.FindFolderProps(ids, found);
  forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderProps, res.gid, found);
}

// For reasons 4, 5, 8 and 12, an entry whose fid equals its gid removes group props and any other
// entry removes folder props. For reasons 6 and 7, only folders are removed and fid 0 is skipped.
// Any other reason removes nothing but still logs.
void CGProperty::OnGInfoRemove(const std::vector<FQID>& records, uint32_t& reason) {
  std::vector<uint32_t> removed;
  switch (reason) {
    case 4:
    case 5:
    case 8:
    case 12:
      for (const FQID& r : records) {
        if (r.fid == r.gid) {
          data_.DelGroupProps(r.gid);
          removed.push_back(r.gid);
        } else {
          data_.DelFolderProps(r.fid);
          removed.push_back(r.fid);
        }
      }
      break;
    case 6:
    case 7:
      for (const FQID& r : records) {
        if (r.fid == 0) continue;
        data_.DelFolderProps(r.fid);
        removed.push_back(r.fid);
      }
      break;
    default:
      break;
  }
  ModuleLog::Write(1, "[%s] Delete exist client Property data for GId/FId: %s", GP "OnGInfoRemove",
                   IdText(removed).c_str());
}

// Clearing questions_ means TakeQuestion will reject answers to questions asked before the reset.
void CGProperty::Reset() {
  data_.Clear();
  questions_.clear();
}

// ---- Channel ids through the host ----

void CGProperty::RequestChannelIds(const ChannelRoles& channels, uint32_t uri, const sox::Marshallable& request,
                                   bool isShort) {
  // Only the channel ids are passed on; the role masks are not part of the question.
  std::set<uint32_t> ids;
  for (const auto& entry : channels) ids.insert(entry.first);
  GetChannelIDs(ids, uri, request, isShort);
}

// Only the smallest id is asked, so channels {12, 30} ask about 12 alone. The question carries the
// deferred URI, the short flag and the serialized request, so the answer can rebuild that request.
// If packing fails, nothing is recorded or posted.
void CGProperty::GetChannelIDs(const std::set<uint32_t>& ids, uint32_t uri, const sox::Marshallable& request,
                               bool isShort) {
  static constexpr const char* kName = GP "GetChannelIDs";
  if (ids.empty()) {
    ModuleLog::Write(3, "[%s] Channel list is empty, wrong request!", kName);
    return;
  }
  ChannelRealIdPacket question;
  question.channelId = *ids.begin();
  question.deferredUri = uri;
  question.isShort = isShort;
  try {
    sox::PacketToString(request, question.packet);
  } catch (const std::exception& e) {
    ModuleLog::Write(3, "[%s] pack error:%s (uri=%u)", kName, e.what(), uri);
    return;
  }
  // The answer is acted on only when it matches a question asked here; the
  // table is bounded since the host may never answer.
  if (questions_.size() >= kMaxQuestions) {
    const Question& oldest = questions_.front();
    ModuleLog::Write(2, "[%s] Channel question dropped unanswered (uri=%u, channel=%u)", kName, oldest.uri,
                     oldest.channelId);
    questions_.pop_front();
  }
  questions_.push_back({uri, question.channelId, isShort, question.packet});
  PostToHost(ChannelRealIdPacket::uri, question);
}

// The serialized packet is wrapped in a ChannelQuestionMsg, whose ownership moves to the protocol
// manager on kChannelDefault.
void CGProperty::PostToHost(uint32_t uri, const sox::Marshallable& packet) {
  auto msg = std::make_unique<ChannelQuestionMsg>();
  msg->uri = uri;
  try {
    sox::PacketToString(packet, msg->body);
  } catch (const std::exception& e) {
    ModuleLog::Write(3, "[%s] pack error:%s (uri=%u)", GP "PostToHost", e.what(), uri);
    return;
  }
  postMsgToProtocolMgr(kChannelDefault, std::move(msg));
}

// All four fields must match, including byte-identical packet contents. Only the first match is
// removed, so two identical questions need two answers.
bool CGProperty::TakeQuestion(const ChannelRealIdPacket& answer) {
  for (auto it = questions_.begin(); it != questions_.end(); ++it) {
    if (it->uri == answer.deferredUri && it->channelId == answer.channelId && it->isShort == answer.isShort &&
        it->packet == answer.packet) {
      questions_.erase(it);
      return true;
    }
  }
  return false;
}

// Rewrites the short-channel entry of props with translated ids; channels absent from ids are
// dropped. A translation of 0 adds the channel to unresolved and keeps it under key 0 only if
// keepUnresolved is set. For example, {12:m} with ids {12:0} writes {0:m} or {} and leaves
// unresolved {12}, while ids {12:900} write {900:m}.
void CGProperty::ResolveChannelMap(PropertyMap& props, const IdMap& ids, std::vector<uint32_t>& unresolved,
                                   bool keepUnresolved) {
  ChannelRoles channels;
  ReadShortChannels(props, channels);
  ChannelRoles result;
  unresolved.clear();
  for (const auto& [id, mask] : channels) {
    auto it = ids.find(id);
    if (it == ids.end()) continue;
    if (it->second != 0) {
      result.emplace(it->second, mask);
      continue;
    }
    unresolved.push_back(id);
    if (keepUnresolved) result.emplace(0, mask);
  }
  WriteShortChannels(props, result);
}

// The URI whitelist runs before TakeQuestion, so an answer with an unknown URI consumes no pending
// question.
void CGProperty::OnGetChannelRealIDRes(const ChannelRealIdPacket& answer, uint16_t) {
  const IdMap ids{{answer.channelId, answer.resolvedId}};
  if (!KnownDeferredUri(answer.deferredUri)) {
    ModuleLog::Write(3, "[%s] Unknown URI!(uri=%d)", kOnChannel, static_cast<int>(answer.deferredUri));
    return;
  }
  if (!TakeQuestion(answer)) {
    ModuleLog::Write(3, "[%s] No such channel question, answer dropped (uri=%d, channel=%u)", kOnChannel,
                     static_cast<int>(answer.deferredUri), answer.channelId);
    return;
  }
  switch (answer.deferredUri) {
    case ginfo::PCS_NewGroupReq::uri:
    case ginfo::PCS_NewGroupWithActCodeReq::uri:
      return ResumeCreation(answer, ids);
    case ginfo::PCS_NewGroupFolderReq::uri:
      return ResumeFolderCreation(answer, ids);
    case UpdateGroupPropsReq::uri:
      return ResumeUpdate<UpdateGroupPropsReq, GroupPropsUpdate>(answer, ids);
    case UpdateFolderPropsReq::uri:
      return ResumeUpdate<UpdateFolderPropsReq, FolderPropsUpdate>(answer, ids);
    case GetGroupPropsReq::uri:
      return ShowDeferredGroups(answer, ids);
    case GetFolderPropsReq::uri:
      return ShowDeferredFolders(answer, ids);
    case GroupPropsRes::uri:
      return StoreDeferredGroups(answer, ids);
    case FolderPropsRes::uri:
      return StoreDeferredFolders(answer, ids);
    default:
      // Given the whitelist, only kShortChannelQueryUri reaches this branch.
      return ShortIdAnswer(answer);
  }
}

namespace {

// Decodes the stored request into the type its deferred URI implies. It logs and returns false
// when decoding fails.
template <class P>
bool Rebuild(const ChannelRealIdPacket& answer, P& packet) {
  if (sox::StringToPacket(answer.packet, packet)) return true;
  ModuleLog::Write(3, "[%s] StringToPacket Error!(uri=%d)", kOnChannel, static_cast<int>(answer.deferredUri));
  return false;
}

}  // namespace

// Returns false when there is no sender or packing throws; otherwise it returns the sender's
// result.
bool CGProperty::SendTcp(uint32_t uri, const sox::Marshallable& packet) {
  IRequestSender* sender = link_.get();
  if (sender == nullptr) return false;
  try {
    RequestPacket request(uri, packet);
    return sender->send(request);
  } catch (const std::exception& e) {
    ModuleLog::Write(3, "[%s] pack error:%s (uri=%u)", GP "SendTcp", e.what(), uri);
    return false;
  }
}

// req is bound to whichever object matches the deferred URI. A resolved creation with an
// activation code goes straight out over TCP. A plain one is wrapped in a GroupCreationCarrier and
// dispatched through the retry manager under the own uid. An unresolved channel produces a local
// PCS_NewGroupRes with gid 0 and resCode kChannelMissing for ginfo_.
void CGProperty::ResumeCreation(const ChannelRealIdPacket& answer, const IdMap& ids) {
  const bool withCode = answer.deferredUri == ginfo::PCS_NewGroupWithActCodeReq::uri;
  ginfo::PCS_NewGroupWithActCodeReq withActCode;
  ginfo::PCS_NewGroupReq plain;
  ginfo::PCS_NewGroupReq& req = withCode ? withActCode : plain;
  if (!Rebuild(answer, req)) return;
  std::vector<uint32_t> unresolved;
  // keepUnresolved is false, so an untranslated channel is removed from the props and only
  // recorded in unresolved.
  ResolveChannelMap(req.props, ids, unresolved, false);
  if (unresolved.empty()) {
    if (withCode) {
      SendTcp(ginfo::PCS_NewGroupWithActCodeReq::uri, req);
      return;
    }
    ginfo::GroupCreationCarrier carrier;
    carrier.innerUri = ginfo::PCS_NewGroupReq::uri;
    carrier.body = sox::PacketToString(req);
    if (CImRetryManager* retry = CImRetryManager::Instance()) {
      retry->SlotDispatchTCP(ginfo::GroupCreationCarrier::uri, carrier, ownUid_, kCreationService, kSentOnce);
    }
    return;
  }
  ModuleLog::Write(3, "[%s]: Local - NewGroup, channel doesn't exist", kOnChannel);
  if (ginfo_ == nullptr) return;
  ginfo::PCS_NewGroupRes res;
  res.gid = 0;
  res.resCode = kChannelMissing;
  res.requester = ownUid_;
  res.props = req.props;
  res.mask = req.mask;
  ginfo_->OnNewGroupNotify(res);
}

// Same shape as ResumeCreation. A resolved folder creation goes out over TCP; otherwise a local
// failure with fid 0 echoes the request to ginfo_.
void CGProperty::ResumeFolderCreation(const ChannelRealIdPacket& answer, const IdMap& ids) {
  ginfo::PCS_NewGroupFolderReq req;
  if (!Rebuild(answer, req)) return;
  std::vector<uint32_t> unresolved;
  ResolveChannelMap(req.props, ids, unresolved, false);
  if (unresolved.empty()) {
    SendTcp(ginfo::PCS_NewGroupFolderReq::uri, req);
    return;
  }
  ModuleLog::Write(3, "[%s]: Local - NewFolder, channel doesn't exist", kOnChannel);
  if (ginfo_ == nullptr) return;
  ginfo::PCS_NewGroupFolderRes res;
  res.request = req;
  res.gid = req.gid;
  res.fid = 0;
  res.requester = ownUid_;
  res.resCode = kChannelMissing;
  ginfo_->OnNewGroupFolderNotify(res);
}

namespace {

// Copies the ids and props of the failed request into the local update, so watchers see what was
// attempted.
void FillFailure(const UpdateGroupPropsReq& req, GroupPropsUpdate& update) {
  update.gid = req.gid;
  update.props = req.props;
}
void FillFailure(const UpdateFolderPropsReq& req, FolderPropsUpdate& update) {
  update.gid = req.gid;
  update.fid = req.fid;
  update.props = req.props;
}
const char* FailureText(const GroupPropsUpdate&) { return "[%s]: Local - UpdateGroupProps, channel doesn't exist"; }
const char* FailureText(const FolderPropsUpdate&) { return "[%s]: Local - UpdateFolderProps, channel doesn't exist"; }

}  // namespace

// keepUnresolved is true, so a failed update still lists the untranslated channel under key 0. On
// failure, the update marked kChannelMissing is passed to the matching OnUpdate...Res handler, so
// watchers get the same callback a server answer would give.
template <class Request, class Update>
void CGProperty::ResumeUpdate(const ChannelRealIdPacket& answer, const IdMap& ids) {
  Request req;
  if (!Rebuild(answer, req)) return;
  std::vector<uint32_t> unresolved;
  ResolveChannelMap(req.props, ids, unresolved, true);
  // Asked for the long id: the translation belongs under 0x317, the cached
  // short ids under 0x316.
  if (!answer.isShort) std::swap(req.props.props[kPropShortChannels], req.props.props[kPropLongChannels]);
  if (unresolved.empty()) {
    SendUpdate(Request::uri, req);
    return;
  }
  Update update;
  update.first = kChannelMissing;
  FillFailure(req, update);
  ModuleLog::Write(3, FailureText(update), kOnChannel);
  ChannelRoles shortIds;
  ReadShortChannels(update.props, shortIds);
  ModuleLog::Write(1, "ShortChID resp=%d", shortIds.empty() ? 0 : static_cast<int>(shortIds.begin()->first));
  if constexpr (std::is_same_v<Update, GroupPropsUpdate>) {
    OnUpdateGroupPropsRes(update, 200);
  } else {
    OnUpdateFolderPropsRes(update, 200);
  }
}

// The original request is decoded and the cache searched again. If the entry is gone by now, for
// example after Reset, this only logs.
void CGProperty::ShowDeferredGroups(const ChannelRealIdPacket& answer, const IdMap& ids) {
  GetGroupPropsReq req;
  if (!Rebuild(answer, req)) return;
  CGPropsData::Found<GroupProps> found;
  data_.FindGroupProps(req.gids, found);
  if (found.empty()) {
    ModuleLog::Write(3, "[%s] Local cache not found", kOnChannel);
    return;
  }
  // The cache keeps its short ids: the host is shown a copy.
  GroupProps shown = *found.begin()->second;
  shown.channels = MergeForDisplay(shown.channels, ids);
  // found now points at a local copy, which lives only until ShowGroups returns.
  found.begin()->second = &shown;
  ShowGroups(found);
}

// Folder counterpart of ShowDeferredGroups; it is shown under the gid of the stored request.
void CGProperty::ShowDeferredFolders(const ChannelRealIdPacket& answer, const IdMap& ids) {
  GetFolderPropsReq req;
  if (!Rebuild(answer, req)) return;
  CGPropsData::Found<FolderProps> found;
  data_.FindFolderProps(req.fids, found);
  if (found.empty()) {
    ModuleLog::Write(3, "[%s] Local cache not found", kOnChannel);
    return;
  }
  FolderProps shown = *found.begin()->second;
  shown.channels = MergeForDisplay(shown.channels, ids);
  found.begin()->second = &shown;
  forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderProps, req.gid, found);
}

// Shown with the translated channel; the cache keeps the ids as answered
// (short), so later updates send short ids under 0x316.
void CGProperty::StoreDeferredGroups(const ChannelRealIdPacket& answer, const IdMap& ids) {
  GroupPropsRes res;
  if (!Rebuild(answer, res)) return;
  CGPropsData::Found<GroupProps> result;
  GroupProps shown;
  bool wasCached = false;
  if (!res.records.empty()) {
    shown = ToGroupProps(res.records.front());
    shown.channels = MergeForDisplay(shown.channels, ids);
    wasCached = data_.HasGroupProps(shown.gid);
    result[shown.gid] = &shown;
  }
  ShowGroups(result);
  if (res.records.empty()) return;
  if (!wasCached) {
    data_.DelGroupProps(shown.gid);
    return;
  }
  for (const GroupPropsRecord& r : res.records) data_.PutGroupProps(ToGroupProps(r));
}

// Unlike the group case, every record is always written back to the cache, untranslated.
void CGProperty::StoreDeferredFolders(const ChannelRealIdPacket& answer, const IdMap& ids) {
  FolderPropsRes res;
  if (!Rebuild(answer, res)) return;
  CGPropsData::Found<FolderProps> result;
  FolderProps shown;
  if (!res.records.empty()) {
    shown = ToFolderProps(res.records.front());
    shown.channels = MergeForDisplay(shown.channels, ids);
    result[shown.fid] = &shown;
  }
  forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderProps, res.gid, result);
  for (const FolderPropsRecord& r : res.records) data_.PutFolderProps(ToFolderProps(r));
}

// Checks that the stored query decodes, then reports a one-entry map from the asked channel to its
// translation. The channelIds_ callback, when set, takes precedence over ginfo_.
void CGProperty::ShortIdAnswer(const ChannelRealIdPacket& answer) {
  EmptyRecord query;
  if (!sox::StringToPacket(answer.packet, query)) {
    ModuleLog::Write(3, "[%s] StringToPacket Error!(uri=%d) pginfo::PCS_ChannelInfo", kOnChannel,
                     static_cast<int>(answer.deferredUri));
    return;
  }
  Uint32MapPacket map;
  map.values[answer.channelId] = answer.resolvedId;
  if (channelIds_) return channelIds_(map);
  if (ginfo_ != nullptr) ginfo_->OnGetChannelIdsNotify(map);
}

// ---- Updates ----

void CGProperty::SendUpdate(uint32_t uri, const sox::Marshallable& request) {
  if (sign_ != nullptr) sign_->SendWithSign(uri, request);
}

// There are three paths. If the mask includes auth mode and the group is in channel mode, a
// short-id question defers the request. If the mask includes auth mode and the group is not in
// channel mode, both channel entries are emptied. If the mask does not include auth mode and the
// cached group is channel-mode, both entries get the cached ids and a long-id question defers the
// send. In every other case the request goes out now. header.fid is set to the gid for a
// group-level change.
void CGProperty::UpdateGroupProps(const GroupProps& props, const uint16_t& mask) {
  static constexpr const char* kName = GP "UpdateGroupProps";
  ModuleLog::Write(1, "[%s] START update Group property. GId(%u)-mask(0x%x)", kName, props.gid, static_cast<unsigned>(mask));
  if (props.gid == 0) {
    ModuleLog::Write(3, "[%s] GId incorrect. GId(%u)", kName, props.gid);
    return;
  }
  UpdateGroupPropsReq req;
  req.header.uid = ownUid_;
  req.header.gid = props.gid;
  req.header.fid = props.gid;
  req.gid = props.gid;
  req.mask = mask;
  FillGroupPropertyMap(mask, props, req.props);
  if (mask & kMaskAuthMode) {
    if (props.authMode == kChannelAuthMode && !props.channels.empty()) {
      ModuleLog::Write(1, "[%s]: Channel mode. Get short channel ID for Group", kName);
      RequestChannelIds(props.channels, UpdateGroupPropsReq::uri, req, true);
      return;
    }
    ModuleLog::Write(1, "[%s]: Not channel mode (mode=%d)", kName, static_cast<int>(props.authMode));
    WriteShortChannels(req.props, {});
    WriteLongChannels(req.props, {});
  } else {
    std::vector<uint32_t> ids{props.gid};
    CGPropsData::Found<GroupProps> found;
    data_.FindGroupProps(ids, found);
    if (found.empty()) {
      ModuleLog::Write(3, "[%s] No local data!", kName);
    } else if (const GroupProps& cached = *found.begin()->second;
               cached.authMode == kChannelAuthMode && !cached.channels.empty()) {
      ModuleLog::Write(1, "[%s] Channel size(%u)", kName, static_cast<uint32_t>(cached.channels.size()));
      WriteLongChannels(req.props, cached.channels);
      WriteShortChannels(req.props, cached.channels);
      RequestChannelIds(cached.channels, UpdateGroupPropsReq::uri, req, false);
      return;
    }
  }
  SendUpdate(UpdateGroupPropsReq::uri, req);
}

// Folder counterpart of UpdateGroupProps, using the same kMaskAuthMode bit in its narrower mask.
void CGProperty::UpdateFolderProps(uint32_t gid, const FolderProps& props, const uint8_t& mask) {
  static constexpr const char* kName = GP "UpdateFolderProps";
  if (props.fid == 0) {
    ModuleLog::Write(3, "[%s] FId incorrect. GId(%u)-FId(%u)", kName, gid, props.fid);
    return;
  }
  UpdateFolderPropsReq req;
  req.header.uid = ownUid_;
  req.header.gid = gid;
  req.header.fid = props.fid;
  req.gid = gid;
  req.fid = props.fid;
  req.mask = mask;
  FillFolderPropertyMap(mask, props, req.props);
  if (mask & kMaskAuthMode) {
    if (props.authMode == kChannelAuthMode && !props.channels.empty()) {
      ModuleLog::Write(1, "[%s]: Get channel ID for Folder", kName);
      RequestChannelIds(props.channels, UpdateFolderPropsReq::uri, req, true);
      return;
    }
    ModuleLog::Write(1, "[%s]: Not channel mode (mode=%d)", kName, static_cast<int>(props.authMode));
    WriteShortChannels(req.props, {});
    WriteLongChannels(req.props, {});
  } else {
    std::vector<uint32_t> ids{props.fid};
    CGPropsData::Found<FolderProps> found;
    data_.FindFolderProps(ids, found);
    if (found.empty()) {
      ModuleLog::Write(3, "[%s] No local data!", kName);
    } else if (const FolderProps& cached = *found.begin()->second;
               cached.authMode == kChannelAuthMode && !cached.channels.empty()) {
      ModuleLog::Write(1, "[%s] Channel size(%u)", kName, static_cast<uint32_t>(cached.channels.size()));
      WriteLongChannels(req.props, cached.channels);
      WriteShortChannels(req.props, cached.channels);
      RequestChannelIds(cached.channels, UpdateFolderPropsReq::uri, req, false);
      return;
    }
  }
  SendUpdate(UpdateFolderPropsReq::uri, req);
}

void CGProperty::OnUpdateGroupPropsRes(const GroupPropsUpdate& res, uint16_t) {
  static constexpr const char* kName = GP "OnUpdateGroupPropsRes";
  // Watchers hear the result code before any success check, so failures are reported too.
  forEachWatcher2(watchers_, &IGPropsWatcher::OnUpdateGroupProps, res.first, res.gid);
  if (res.first != 200) {
    ModuleLog::Write(3, "[%s] Update Group Property failed (ResCode:%u)", kName, res.first);
    return;
  }
  ModuleLog::Write(1, "[%s]Update Group Property Success. GId(%u)", kName, res.gid);
  GroupSimpleProps simple;
  simple.gid = res.gid;
  simple.name = ReadName(res.props);
  simple.logoIdx = ReadLogoIndex(res.props);
  if (data_.UpdateGrpSimpleProps(simple)) {
    std::vector<uint32_t> ids{res.gid};
    CGPropsData::Found<GroupSimpleProps> found;
    data_.FindGroupSimpleProps(ids, found);
    if (!found.empty()) forEachWatcherRef1(watchers_, &IGPropsWatcher::OnGroupSimpleProps, found);
    ModuleLog::Write(1, "[%s]GID-%u:Success to notify(update res) group simple property.", kName, res.gid);
  } else {
    ModuleLog::Write(1, "[%s]GID-%u:Failed to notify(update res) group simple property!(Not ready or invalid)", kName,
                     res.gid);
  }
  // The cache is patched with the returned props. Long channel ids in the answer replace the
  // displayed channels in channel mode and clear them otherwise; with none, the cached channels
  // are shown. For example, long {900:m} in channel mode shows {900:m}.
  GroupProps shown = data_.ApplyGroupPropertyMap(res.gid, res.props);
  ChannelRoles longIds;
  ReadLongChannels(res.props, longIds);
  if (!longIds.empty()) shown.channels = shown.authMode == kChannelAuthMode ? longIds : ChannelRoles{};
  CGPropsData::Found<GroupProps> result{{res.gid, &shown}};
  ShowGroups(result);
}

// Folder counterpart of OnUpdateGroupPropsRes, keyed by fid and reported with both gid and fid.
void CGProperty::OnUpdateFolderPropsRes(const FolderPropsUpdate& res, uint16_t) {
  static constexpr const char* kName = GP "OnUpdateFolderPropsRes";
  forEachWatcher3(watchers_, &IGPropsWatcher::OnUpdateFolderProps, res.first, res.gid, res.fid);
  if (res.first != 200) {
    ModuleLog::Write(3, "[%s] Update Folder Property failed (ResCode:%u)", kName, res.first);
    return;
  }
  ModuleLog::Write(1, "[%s] Update Folder Property Success. GId(%u)-FId(%u)", kName, res.gid, res.fid);
  FolderSimpleProps simple;
  simple.fid = res.fid;
  simple.name = ReadName(res.props);
  simple.authMode = ReadFolderAuthMode(res.props);
  if (data_.UpdateFlderSimpleProps(simple)) {
    std::vector<uint32_t> ids{res.fid};
    CGPropsData::Found<FolderSimpleProps> found;
    data_.FindFolderSimpleProps(ids, found);
    if (!found.empty()) forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderSimpleProps, res.gid, found);
    ModuleLog::Write(1, "[%s]FID-%u:Success to notify(update res) folder simple property.", kName, res.fid);
  } else {
    ModuleLog::Write(1, "[%s]FID-%u:Failed to notify(update res) folder simple property!(Not ready or invalid)", kName,
                     res.fid);
  }
  FolderProps shown = data_.ApplyFolderPropertyMap(res.fid, res.props);
  ChannelRoles longIds;
  ReadLongChannels(res.props, longIds);
  if (!longIds.empty()) shown.channels = shown.authMode == kChannelAuthMode ? longIds : ChannelRoles{};
  CGPropsData::Found<FolderProps> result{{res.fid, &shown}};
  forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderProps, res.gid, result);
}

void CGProperty::OnNotifyGroupPropsChange(const GroupPropsUpdate& res, uint16_t) {
  static constexpr const char* kName = GP "OnNotifyGroupPropsChange";
  // res.first holds the changer's uid here. Own changes are skipped, since the update answer path
  // already handled them.
  if (res.first == ownUid_) {
    ModuleLog::Write(1, "[%s] GId(%d) from me", kName, static_cast<int>(res.gid));
    return;
  }
  GroupSimpleProps simple;
  simple.gid = res.gid;
  simple.name = ReadName(res.props);
  simple.logoIdx = ReadLogoIndex(res.props);
  if (data_.UpdateGrpSimpleProps(simple)) {
    std::vector<uint32_t> ids{res.gid};
    CGPropsData::Found<GroupSimpleProps> found;
    data_.FindGroupSimpleProps(ids, found);
    if (!found.empty()) forEachWatcherRef1(watchers_, &IGPropsWatcher::OnGroupSimpleProps, found);
    ModuleLog::Write(1, "[%s]GID-%u:Success to notify(updated) group simple property.", kName, res.gid);
  } else {
    ModuleLog::Write(1, "[%s]GID-%u:Failed to notify(updated) group simple property!(Not ready or invalid)", kName,
                     res.gid);
  }
  if (!data_.HasGroupProps(res.gid)) {
    ModuleLog::Write(1, "[%s]GID-%u:Failed to notify(updated) group detail property!(Not ready)", kName, res.gid);
    return;
  }
  GroupProps shown = data_.ApplyGroupPropertyMap(res.gid, res.props);
  // Unlike the update answer, the displayed channels are always replaced by the notice's long ids,
  // so a notice without them shows no channels.
  shown.channels.clear();
  ReadLongChannels(res.props, shown.channels);
  CGPropsData::Found<GroupProps> result{{res.gid, &shown}};
  ShowGroups(result);
  ModuleLog::Write(1, "[%s]GID-%u:Success to notify(updated) group detail property.", kName, res.gid);
}

// Folder counterpart of OnNotifyGroupPropsChange. Own changes are skipped, and details are shown
// only for folders already in the cache.
void CGProperty::OnNotifyFolderPropsChange(const FolderPropsUpdate& res, uint16_t) {
  static constexpr const char* kName = GP "OnNotifyFolderPropsChange";
  if (res.first == ownUid_) {
    ModuleLog::Write(1, "[%s]GID-%u,FID-%d from me", kName, res.gid, static_cast<int>(res.fid));
    return;
  }
  FolderSimpleProps simple;
  simple.fid = res.fid;
  simple.name = ReadName(res.props);
  simple.authMode = ReadFolderAuthMode(res.props);
  if (data_.UpdateFlderSimpleProps(simple)) {
    std::vector<uint32_t> ids{res.fid};
    CGPropsData::Found<FolderSimpleProps> found;
    data_.FindFolderSimpleProps(ids, found);
    if (!found.empty()) forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderSimpleProps, res.gid, found);
    ModuleLog::Write(1, "[%s]FID-%u:Success to notify(updated) folder simple property.", kName, res.fid);
  } else {
    ModuleLog::Write(1, "[%s]FID-%u:Failed to notify(updated) folder simple property!(Not ready or invalid)", kName,
                     res.fid);
  }
  if (!data_.HasFolderProps(res.fid)) {
    ModuleLog::Write(1, "[%s]FID-%u:Failed to notify(updated) folder detail property!(Not ready)", kName, res.fid);
    return;
  }
  FolderProps shown = data_.ApplyFolderPropertyMap(res.fid, res.props);
  shown.channels.clear();
  ReadLongChannels(res.props, shown.channels);
  CGPropsData::Found<FolderProps> result{{res.fid, &shown}};
  forEachWatcherRef2(watchers_, &IGPropsWatcher::OnFolderProps, res.gid, result);
  ModuleLog::Write(1, "[%s]FID-%u:Success to notify(updated) folder detail property.", kName, res.fid);
}

}  // namespace protocol::gprops
