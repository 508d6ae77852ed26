/*
 * GInfo is the request side of group and folder management. Each public call logs and checks what
 * it can against the local store held by CGInfoManager. It then either sends a request (over TCP,
 * the service route or the retry manager) or answers locally. A local answer hands a built
 * response with a local result code to the manager's notify handler, as a server reply would
 * arrive. The manager, role view and watcher hub are built together and share the own uid set by
 * SetOwner. SetLogin and SetProperty supply the service, UDP and channel-id paths; without them
 * those requests are dropped or fail. A smaller role value means more rights.
 */
#include "groups/ginfo.h"

#include "buddies/login_service_route.h"
#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "engine/self_info_store.h"
#include "engine/text_convert.h"
#include "groups/gprops_data.h"
#include "groups/gproperty.h"
#include "groups/property_keys.h"
#include "login/im_login.h"
#include "login/request_sender.h"
#include "login/retry_manager.h"

namespace protocol::ginfo {
namespace {

// Result codes written into responses that are built locally; kSentOnce is passed as the retry
// manager's last argument for group creation.
constexpr uint32_t kNoRight = 10100;
constexpr uint32_t kAlreadyIn = 10102;
constexpr uint32_t kOwnedLimit = 10104;
constexpr uint32_t kNotInGroup = 10111;
constexpr uint32_t kSentOnce = 0;
// NewGroup skips its credit check when the low 32 bits of the profile stamp equal this value.
constexpr uint32_t kStampUnknown = 0xFFFFFFFF;

constexpr uint32_t kUriApproveJoin = 10054;      // (39, 70)
constexpr uint32_t kUriQuit = 10566;             // (41, 70)
constexpr uint32_t kUriTransferOwner = 8006;     // (31, 70)

// Joined by literal concatenation with a method name to form each log tag; undefined at the end of
// the file.
#define GINFO "protocol::ginfo::GInfo::"

std::string Utf8(const std::u16string& text) { return WStringToString(text, kCodePageUtf8); }

// A fid names a folder only when it is nonzero and differs from the gid. For example, (5,5) and
// (5,0) mean the group itself, while (5,7) is a folder.
bool IsFolder(uint32_t gid, uint32_t fid) { return fid != 0 && fid != gid; }

// Types 0, 2 and 4 invite into the group itself; AcceptInvitation treats any other type as a
// folder invitation.
bool IsGroupInvitation(uint32_t type) { return type == 0 || type == 2 || type == 4; }

// Adapts the login controller to the BestUdpLinkRoute interface for the log watcher. SetLogin
// builds it only from a non-null login, so login_ is never null here.
class LoginUdpRoute final : public BestUdpLinkRoute {
 public:
  explicit LoginUdpRoute(im::imLogin* login) : login_(login) {}
  void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) override {
    login_->SendByBestUdpLink(uri, packet);
  }

 private:
  im::imLogin* login_;
};

}  // namespace

// The manager is built with the role view and hub, and each of those is then pointed back at it,
// so the three refer to each other. The shared log watcher is added to all three.
GInfo::GInfo()
    : roleView_(std::make_unique<CGInfoRoleView>()),
      hub_(std::make_unique<CGInfoWatcherHub>()),
      manager_(std::make_unique<CGInfoManager>(results_, roleView_.get(), hub_.get())) {
  hub_->SetManager(manager_.get());
  roleView_->SetManager(manager_.get());
  hub_->addWatcher(&logWatcher_);
  manager_->addWatcher(&logWatcher_);
  roleView_->addWatcher(&logWatcher_);
}

// The manager, which was given pointers to the role view and hub, is destroyed first so it never
// outlives them.
GInfo::~GInfo() {
  manager_.reset();
  roleView_.reset();
  hub_.reset();
}

// A null login clears both routes, so service and UDP sends are then dropped. route_ stays a
// non-owning view of loginRoute_, and the log watcher receives the new UDP route.
void GInfo::SetLogin(im::imLogin* login) {
  loginRoute_ = login ? std::make_unique<LoginServiceRoute>(login) : nullptr;
  udpRoute_ = login ? std::make_unique<LoginUdpRoute>(login) : nullptr;
  route_ = loginRoute_.get();
  logWatcher_.SetUdpRoute(udpRoute_.get());
  SetLoginServicesRoute(login);
}

// Maps credit to how many groups may be owned, checking thresholds from the top. 16320 or more
// gives 5, 1008 gives 3, 60 gives 2, 3 gives 1, and anything under 3 gives 0, so 1007 still gives
// 2.
int32_t GInfo::CreditLimit(uint32_t credit) {
  if (credit >= 16320) return 5;
  if (credit >= 1008) return 3;
  if (credit >= 60) return 2;
  if (credit >= 3) return 1;
  return 0;
}

// A zero uid is rejected with a log and leaves the previous owner in place; otherwise the manager,
// role view and hub all receive the uid together.
void GInfo::SetOwner(uint32_t uid) {
  if (uid == 0) {
    ModuleLog::Write(4, "[%s] Incorrect owner ID", GINFO "SetOwner");
    return;
  }
  ownUid_ = uid;
  manager_->SetMyUid(uid);
  roleView_->SetMyUid(uid);
  hub_->SetMyUid(uid);
}

// Falls back to the manager's initial maximum when there is no manager.
uint32_t GInfo::GetVerifyCodeMaxValue() {
  return manager_ ? manager_->GetVerifyCodeMaxValue() : CGInfoManager::kInitialVerifyMax;
}

void GInfo::Reset() { manager_->Reset(); }

// A new group list only resets the manager; the ids themselves are just counted in the log.
void GInfo::onGetGroupList(std::set<uint32_t>& gids) {
  ModuleLog::Write(1, "[%s] Enter, #=%d", GINFO "onGetGroupList", static_cast<int>(gids.size()));
  Reset();
}

// False when no request sender is set; otherwise the sender's own result.
bool GInfo::SendTcp(uint32_t uri, const sox::Marshallable& packet) {
  IRequestSender* sender = link_.get();
  if (sender == nullptr) return false;
  RequestPacket request(uri, packet);
  return sender->send(request);
}

// When gid equals fid the group's properties are searched, otherwise the folder's. An id not found
// gives an empty name, which is still logged and returned.
std::string GInfo::GetGrpFolderName(uint32_t gid, uint32_t fid) {
  static constexpr const char* kName = GINFO "__GetGrpFolderName";
  if (props_ == nullptr) {
    ModuleLog::Write(4, "[%s] Failed to get gprops data object!", kName);
    return std::string();
  }
  std::string name;
  std::vector<uint32_t> ids{gid == fid ? gid : fid};
  if (gid == fid) {
    gprops::CGPropsData::Found<GroupProps> found;
    props_->FindGroupProps(ids, found);
    if (!found.empty()) name = Utf8(found.begin()->second->name);
  } else {
    gprops::CGPropsData::Found<FolderProps> found;
    props_->FindFolderProps(ids, found);
    if (!found.empty()) name = Utf8(found.begin()->second->name);
  }
  ModuleLog::Write(1, "[%s] Get g/f name (GID=%d,FID=%d,Name=%s)", kName, static_cast<int>(gid),
                   static_cast<int>(fid), name.c_str());
  return name;
}

// Creations in channel mode wait for the channels' real ids, which the group
// properties resolve; without them the request cannot be sent.
bool GInfo::SendCreation(const char* name, uint32_t authMode, uint32_t uri, const sox::Marshallable& packet,
                         const ChannelRoles& channels) {
  // True here only means the request was handed to the property object to wait for channel ids,
  // not that it went out.
  if (authMode == gprops::kChannelAuthMode) {
    ModuleLog::Write(1, "[%s]: Get channel ID", name);
    if (property_ == nullptr) {
      ModuleLog::Write(4, "[%s] Failed to get gprops data object!", name);
      return false;
    }
    property_->RequestChannelIds(channels, uri, packet, true);
    return true;
  }
  return SendTcp(uri, packet);
}

// props_ points into the property object's data and is set or cleared together with property_.
void GInfo::SetProperty(gprops::CGProperty* property) {
  property_ = property;
  props_ = property ? &property->data() : nullptr;
}

// The refusal is delivered as a new-group response with gid 0 and kOwnedLimit, echoing the
// requested properties, so the host hears it the same way as a server answer.
void GInfo::RefuseNewGroup(const char* name, const PropertyMap& props) {
  ModuleLog::Write(4, "[%s]: Local - Number of owned groups exceeds.", name);
  PCS_NewGroupRes res;
  res.gid = 0;
  res.resCode = kOwnedLimit;
  res.requester = ownUid_;
  res.props = props;
  manager_->OnNewGroupNotify(res);
}

void GInfo::NewGroup(const GroupProps& props) {
  static constexpr const char* kName = GINFO "NewGroup";
  ModuleLog::Write(1, "[%s] Request", kName);
  PCS_NewGroupReq req;
  gprops::FillGroupPropertyMap(PCS_NewGroupReq::kMask, props, req.props);
  const uint64_t stamp = selfInfo_ ? selfInfo_->getProfileStamp() : 0;
  // With credit 60 the limit is 2. Owning two groups already gives current 2 >= 2, so the request
  // is refused locally and never sent.
  if (static_cast<uint32_t>(stamp) != kStampUnknown) {
    const uint32_t credit = selfInfo_ ? selfInfo_->getProfileInt5() : 0;
    const int32_t limit = CreditLimit(credit);
    const int32_t current = static_cast<int32_t>(manager_->GetOwnedGroupCount());
    ModuleLog::Write(1, "[%s]: Credit=%d,Limit=%d,Current=%d", kName, static_cast<int>(credit), limit, current);
    if (current >= limit) return RefuseNewGroup(kName, req.props);
  }
  // Noted only after the local limit check has passed and before either send path is taken.
  manager_->NoteCreateAsked();
  if (props.authMode == gprops::kChannelAuthMode) {
    SendCreation(kName, props.authMode, PCS_NewGroupReq::uri, req, props.channels);
    return;
  }
  // Outside channel mode the request is marshalled inside a carrier and sent through the retry
  // manager's TCP slot to the creation service. If there is no retry manager, nothing is sent.
  GroupCreationCarrier carrier;
  carrier.innerUri = PCS_NewGroupReq::uri;
  carrier.body = sox::PacketToString(req);
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchTCP(GroupCreationCarrier::uri, carrier, ownUid_, kCreationService, kSentOnce);
  }
}

void GInfo::NewGroupWithActCode(const GroupProps& props, const std::u16string& code) {
  static constexpr const char* kName = GINFO "NewGroupWithActCode";
  ModuleLog::Write(1, "[%s] Request", kName);
  PCS_NewGroupWithActCodeReq req;
  gprops::FillGroupPropertyMap(PCS_NewGroupReq::kMask, props, req.props);
  req.code = Utf8(code);
  // Creation by activation code uses the fixed kActCodeLimit instead of the credit-based limit and
  // ignores the profile stamp.
  if (manager_->GetOwnedGroupCount() >= kActCodeLimit) return RefuseNewGroup(kName, req.props);
  manager_->NoteCreateAsked();
  SendCreation(kName, props.authMode, PCS_NewGroupWithActCodeReq::uri, req, props.channels);
}

void GInfo::NewGroupFolder(uint32_t gid, const FolderProps& props) {
  static constexpr const char* kName = GINFO "NewGroupFolder";
  ModuleLog::Write(1, "[%s] Request (GID=%d)", kName, static_cast<int>(gid));
  PCS_NewGroupFolderReq req;
  gprops::FillFolderPropertyMap(PCS_NewGroupFolderReq::kMask, props, req.props);
  req.gid = gid;
  // No local checks: in channel mode it waits for channel ids, otherwise the folder request goes
  // straight to TCP.
  SendCreation(kName, props.authMode, PCS_NewGroupFolderReq::uri, req, props.channels);
}

void GInfo::DelGroupFolder(uint32_t gid, uint32_t fid) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d)", GINFO "DelGroupFolder", static_cast<int>(gid),
                   static_cast<int>(fid));
  PCS_DelGroupFolderReq req;
  req.gid = gid;
  req.fid = fid;
  req.name = GetGrpFolderName(gid, fid);
  // The name is looked up even when gid equals fid, but only a real folder id leads to a send.
  // Asking to delete the group itself sends and reports nothing.
  if (gid != fid) SendTcp(PCS_DelGroupFolderReq::uri, req);
}

void GInfo::DismissGroup(uint32_t gid, const std::string& text) {
  ModuleLog::Write(1, "[%s] Request (GID=%d)", GINFO "DismissGroup", static_cast<int>(gid));
  PCS_DismissGroupReq req;
  req.gid = gid;
  req.name = GetGrpFolderName(gid, gid);
  req.text = text;
  SendTcp(PCS_DismissGroupReq::uri, req);
}

void GInfo::TransferGroupOwner(uint32_t gid, uint32_t owner) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,NewUID=%d)", GINFO "TransferGroupOwner", static_cast<int>(gid),
                   static_cast<int>(owner));
  PCS_GInfoPair pair;
  pair.gid = gid;
  pair.second = owner;
  // No local role check: the pair of gid and new owner goes straight out.
  SendTcp(kUriTransferOwner, pair);
}

// A join to a group the store holds is answered locally.
bool GInfo::AnsweredAlreadyIn(const char* name, uint32_t gid) {
  // Only whether the store holds the group is checked; the answer is reported as a join result
  // whose fid equals the gid.
  if (!manager_->HasGroup(gid)) return false;
  ModuleLog::Write(4, "[%s]: Local - Already in (GID=%d)", name, static_cast<int>(gid));
  PCS_GInfoRes res;
  res.gid = gid;
  res.fid = gid;
  res.requester = ownUid_;
  res.resCode = kAlreadyIn;
  manager_->OnJoinGroupNotify(res);
  return true;
}

void GInfo::JoinGroup(uint32_t gid, const std::u16string& msg) {
  static constexpr const char* kName = GINFO "JoinGroup";
  ModuleLog::Write(1, "[%s] Request (GID=%d)", kName, static_cast<int>(gid));
  if (AnsweredAlreadyIn(kName, gid)) return;
  // NoteAsked runs only when the request is really sent, after the local already-in answer has
  // been ruled out.
  manager_->NoteAsked(gid);
  PCS_JoinGroupReq req;
  req.gid = gid;
  req.msg = Utf8(msg);
  SendTcp(PCS_JoinGroupReq::uri, req);
}

void GInfo::JoinGroupWithVerify(uint32_t gid, const std::u16string& msg, uint32_t value, uint64_t first,
                                const std::u16string& code) {
  static constexpr const char* kName = GINFO "JoinGroupWithVerify";
  ModuleLog::Write(1, "[%s] Request (GID=%d)", kName, static_cast<int>(gid));
  if (AnsweredAlreadyIn(kName, gid)) return;
  manager_->NoteAsked(gid);
  PCS_JoinGroupWithVerifyReq req;
  req.verify.first = first;
  req.verify.value = value;
  req.verify.text = Utf8(code);
  req.gid = gid;
  req.msg = Utf8(msg);
  // Unlike the plain join, this goes through the service route to the verify service and is
  // dropped when no login is set.
  if (route_) route_->SendToService(ownUid_, kVerifyService, PCS_JoinGroupWithVerifyReq::uri, req);
}

void GInfo::GetVerifyCode(uint64_t second, uint32_t value, uint64_t first, const std::u16string& text) {
  ModuleLog::Write(1, "[%s] Request", GINFO "GetVerifyCode");
  PCS_VerifyCodeReq req;
  req.first = first;
  req.value = value;
  req.second = second;
  req.text = Utf8(text);
  // Sent by the service route under the request uri that PCS_GVerifyCodeRes declares, and dropped
  // when no login is set.
  if (route_) route_->SendToService(ownUid_, kVerifyService, PCS_GVerifyCodeRes::kRequestUri, req);
}

void GInfo::GetSMSVerifyCode(uint32_t task, uint32_t gid, uint32_t app) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,Task=%d,App=%d)", GINFO "GetSMSVerifyCode", static_cast<int>(gid),
                   static_cast<int>(task), static_cast<int>(app));
  PCS_SMSVerifyCodeReq req;
  req.gid = gid;
  req.app = app;
  req.task = task;
  SendTcp(PCS_SMSVerifyCodeReq::uri, req);
}

void GInfo::JoinFolderRequest(uint32_t gid, uint32_t fid, const std::u16string& msg) {
  static constexpr const char* kName = GINFO "JoinFolderRequest";
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d)", kName, static_cast<int>(gid), static_cast<int>(fid));
  // Only the folder id is checked: a folder the store lists as joined is answered locally with
  // kAlreadyIn and nothing is sent.
  if (manager_->IsJoined(fid)) {
    ModuleLog::Write(4, "[%s]: Local - Already in (GID=%d,FID=%d)", kName, static_cast<int>(gid),
                     static_cast<int>(fid));
    PCS_GInfoRes res;
    res.gid = gid;
    res.fid = fid;
    res.requester = ownUid_;
    res.resCode = kAlreadyIn;
    manager_->OnJoinFolderNotify(res);
    return;
  }
  PCS_JoinFolderReq req;
  req.gid = gid;
  req.msg = Utf8(msg);
  req.fid = fid;
  SendTcp(PCS_JoinFolderReq::uri, req);
}

// The own role is looked up at the target. A folder target passes up to folder admin, the group
// itself only up to group admin. Returns 0 on a pass and kNoRight otherwise.
uint32_t GInfo::AdminCheck(uint32_t gid, uint32_t target) {
  const uint32_t role = manager_->GetRole(gid, target, ownUid_);
  const bool passes = target != gid ? role <= CGInfoStore::kFolderAdmin : role <= CGInfoStore::kGroupAdmin;
  return passes ? 0 : kNoRight;
}

// Types other than 0 and 1 pass unchecked. Type 0 refuses an invitee already in any folder of the
// group. Type 1 first requires the invitee to be inside the group, giving kNotInGroup if not, then
// refuses one already in the target. Example: type 1 with the invitee in the group but not in
// folder 7 passes with code 0.
uint32_t GInfo::MemberCheck(uint32_t gid, uint32_t target, uint32_t invitee, uint32_t type) {
  if (type != 0 && type != 1) return 0;
  bool member = manager_->IsMemberOfAnyFolder(gid, invitee);
  if (type == 1) {
    if (!member) return kNotInGroup;
    member = manager_->IsMember(target, invitee);
  }
  return member ? kAlreadyIn : 0;
}

void GInfo::InviteUserToGroupOrFolder(uint32_t gid, uint32_t fid, uint32_t invitee, const std::u16string& msg,
                                      const std::u16string& extra, uint32_t type) {
  static constexpr const char* kName = GINFO "InviteUserToGroupOrFolder";
  ModuleLog::Write(1, "[%s] Request (GID-%u,FID-%u,Inv-%u,Type-%u)", kName, gid, fid, invitee, type);
  const uint32_t target = fid == 0 ? gid : fid;
  uint32_t code = AdminCheck(gid, target);
  if (code != 0) {
    ModuleLog::Write(4, "[%s]Resp:Not pass admin check(GID-%u,FID-%u,RC-%u)!", kName, gid, target, code);
  } else {
    code = MemberCheck(gid, target, invitee, type);
    if (code != 0) {
      ModuleLog::Write(4, "[%s]Resp:Not pass member check(GID-%u, FID-%u, RC=%u)", kName, gid, target, code);
    }
  }
  // A failed check is reported through the manager as an invite response carrying the code,
  // invitee and type, and nothing is sent.
  if (code != 0) {
    PCS_InviteUserRes res;
    res.gid = gid;
    res.fid = target;
    res.requester = ownUid_;
    res.resCode = code;
    res.invitee = invitee;
    res.type = type;
    manager_->OnInviteUserToGroupNotify(res);
    return;
  }
  PCS_InviteUserReq req;
  req.gid = gid;
  req.fid = target;
  req.invitee = invitee;
  req.msg = Utf8(msg);
  req.extra = Utf8(extra);
  req.type = type;
  SendTcp(PCS_InviteUserReq::uri, req);
}

void GInfo::InviteUser2GrpOrFldInBatch(uint32_t gid, uint32_t fid, const UidSet& uids, const std::u16string& msg,
                                       const std::u16string& extra, uint32_t type) {
  static constexpr const char* kName = GINFO "InviteUser2GrpOrFldInBatch";
  ModuleLog::Write(1, "[%s] Request (GID=%u,FID=%u,%u-UIDs,Type=%u)", kName, gid, fid,
                   static_cast<uint32_t>(uids.size()), type);
  const uint32_t target = fid == 0 ? gid : fid;
  PCS_InviteUser2GrpFldBatchReq req;
  PCS_InviteUser2GrpFldBatchRes refused;
  const uint32_t admin = AdminCheck(gid, target);
  if (admin != 0) {
    ModuleLog::Write(4, "[%s] Not pass admin check(GID-%u,FID-%u,RC-%u)!", kName, gid, target, admin);
    // An admin failure refuses every uid with the same code. Otherwise each uid is checked alone,
    // so one batch can split between a local refusal and a server request.
    for (uint32_t uid : uids) refused.results[uid] = admin;
  } else {
    for (uint32_t uid : uids) {
      if (const uint32_t code = MemberCheck(gid, target, uid, type)) {
        refused.results[uid] = code;
      } else {
        req.uids.insert(uid);
      }
    }
  }
  // All refused uids are reported in one response, before the request for the rest is sent.
  if (!refused.results.empty()) {
    refused.gid = gid;
    refused.fid = target;
    refused.requester = ownUid_;
    refused.type = type;
    manager_->OnInviteUser2GrpFldBatchNotify(refused);
    ModuleLog::Write(4, "[%s]Resp:Not pass local check(GID-%u,FID-%u,%u-UIDs)!", kName, gid, target,
                     static_cast<uint32_t>(refused.results.size()));
  }
  if (req.uids.empty()) return;
  req.gid = gid;
  req.fid = target;
  req.msg = Utf8(msg);
  req.extra = Utf8(extra);
  req.type = type;
  SendTcp(PCS_InviteUser2GrpFldBatchReq::uri, req);
  ModuleLog::Write(1, "[%s] Send out invition request(GID-%u,FID-%u,%u-UIDs,Type-%u) to server.", kName, gid, target,
                   static_cast<uint32_t>(req.uids.size()), type);
}

// The invitation code is a bearer secret: it is never written to the log.
void GInfo::AcceptInvitation(uint32_t gid, uint32_t fid, uint32_t inviter, uint32_t fourth, uint32_t code,
                             uint32_t type) {
  static constexpr const char* kName = GINFO "AcceptInvitation";
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d,Inv=%d,Code=***,Type=%d)", kName, static_cast<int>(gid),
                   static_cast<int>(fid), static_cast<int>(inviter), static_cast<int>(type));
  // fid 0 means the group itself.
  if (fid == 0) fid = gid;
  // A group invitation is sent only when the store does not yet hold the group. A folder
  // invitation needs the group held and the folder not joined. Either failure is reported locally
  // as kAlreadyIn, with fid 0 and the gid as inviteFid.
  const bool send = IsGroupInvitation(type) ? !manager_->HasGroup(gid)
                                            : manager_->HasGroup(gid) && !manager_->IsJoined(fid);
  if (!send) {
    ModuleLog::Write(4, "[%s]: Local error (GID=%d, RC=%d)", kName, static_cast<int>(gid),
                     static_cast<int>(kAlreadyIn));
    PCS_AcceptInvitationRes res;
    res.gid = gid;
    res.fid = 0;
    res.requester = ownUid_;
    res.resCode = kAlreadyIn;
    res.inviter = inviter;
    res.inviteFid = gid;
    res.type = type;
    manager_->OnAcceptedInvitationToGroupNotify(res);
    return;
  }
  manager_->NoteAsked(gid);
  PCS_AcceptInvitationReq req;
  req.gid = gid;
  req.inviter = inviter;
  req.fourth = fourth;
  req.fid = fid;
  req.type = type;
  req.code = code;
  SendTcp(PCS_AcceptInvitationReq::uri, req);
}

void GInfo::RejectInvitation(uint32_t gid, uint32_t fid, uint32_t uid, const std::u16string& msg, uint32_t type) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d,UID=%d,Type=%d)", GINFO "RejectInvitation",
                   static_cast<int>(gid), static_cast<int>(fid), static_cast<int>(uid), static_cast<int>(type));
  PCS_RejectReq req;
  req.gid = gid;
  req.fid = fid;
  // Types 0 and 4 give kind 2 and every other type kind 3, so type 2, a group invitation
  // elsewhere, takes kind 3.
  req.kind = type == 0 || type == 4 ? 2 : 3;
  req.uid = uid;
  req.msg = Utf8(msg);
  SendTcp(PCS_RejectReq::uri, req);
}

void GInfo::ApproveJoinRequest(uint32_t gid, uint32_t uid) {
  static constexpr const char* kName = GINFO "ApproveJoinRequest";
  ModuleLog::Write(1, "[%s] Request (GID=%d,UID=%d)", kName, static_cast<int>(gid), static_cast<int>(uid));
  // An applicant already in any folder of the group is answered locally with kAlreadyIn instead of
  // being approved again.
  if (manager_->IsMemberOfAnyFolder(gid, uid)) {
    ModuleLog::Write(4, "[%s]: Local - Already in (GID=%d)", kName, static_cast<int>(gid));
    PCS_GInfoResUid res;
    res.gid = gid;
    res.fid = gid;
    res.requester = ownUid_;
    res.resCode = kAlreadyIn;
    res.uid = uid;
    manager_->OnApproveJoinRequestNotify(res);
    return;
  }
  PCS_GInfoPair pair;
  pair.gid = gid;
  pair.second = uid;
  SendTcp(kUriApproveJoin, pair);
}

void GInfo::RejectJoinRequest(uint32_t gid, uint32_t fid, uint32_t uid, const std::u16string& msg) {
  static constexpr const char* kName = GINFO "RejectJoinRequest";
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d,UID=%d)", kName, static_cast<int>(gid), static_cast<int>(fid),
                   static_cast<int>(uid));
  PCS_RejectReq req;
  req.gid = gid;
  req.uid = uid;
  req.msg = Utf8(msg);
  // A folder rejection uses kind 1 with the fid; the group itself uses kind 0 with fid 0. If the
  // applicant is already a member, the call only logs and returns, with no response to the host.
  if (IsFolder(gid, fid)) {
    if (manager_->IsMember(fid, uid)) {
      ModuleLog::Write(4, "[%s]: Local - Already in (GID=%d,FID=%d)", kName, static_cast<int>(gid),
                       static_cast<int>(fid));
      return;
    }
    req.kind = 1;
    req.fid = fid;
  } else {
    if (manager_->IsMemberOfAnyFolder(gid, uid)) {
      ModuleLog::Write(4, "[%s]: Local - Already in (GID=%d)", kName, static_cast<int>(gid));
      return;
    }
    req.kind = 0;
    req.fid = 0;
  }
  SendTcp(PCS_RejectReq::uri, req);
}

void GInfo::GenerateInvitationCode(uint32_t gid, uint32_t fid, uint32_t expiry, uint32_t count) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d,Exp=%d,Cnt=%d)", GINFO "GenerateInvitationCode",
                   static_cast<int>(gid), static_cast<int>(fid), static_cast<int>(expiry), static_cast<int>(count));
  PCS_GenInvitationCodeReq req;
  req.gid = gid;
  // fid 0 is sent as the gid, asking for a code for the group itself.
  req.fid = fid == 0 ? gid : fid;
  req.expiry = expiry;
  req.count = count;
  SendTcp(PCS_GenInvitationCodeReq::uri, req);
}

void GInfo::AddUserToFolder(uint32_t gid, uint32_t fid, uint32_t uid, uint32_t type) {
  static constexpr const char* kName = GINFO "AddUserToFolder";
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d,UID=%d,Type=%d)", kName, static_cast<int>(gid),
                   static_cast<int>(fid), static_cast<int>(uid), static_cast<int>(type));
  const bool already = manager_->IsMember(fid, uid);
  // Sent only for a real folder of a nonzero group and a uid not yet in it; the type is narrowed
  // to 8 bits.
  if (!already && gid != 0 && fid != 0 && gid != fid) {
    PCS_AddUserToFolderReq req;
    req.gid = gid;
    req.uid = uid;
    req.fid = fid;
    req.type = static_cast<uint8_t>(type);
    SendTcp(PCS_AddUserToFolderReq::uri, req);
    return;
  }
  // An existing member and an invalid id pair are both reported with kAlreadyIn; only the log
  // tells them apart.
  if (already) {
    ModuleLog::Write(4, "[%s]: Local - Already in (GID=%d)", kName, static_cast<int>(gid));
  } else {
    ModuleLog::Write(4, "[%s]: Local - Invalid request (GID=%d)", kName, static_cast<int>(gid));
  }
  PCS_AddUserToFolderRes res;
  res.gid = gid;
  res.fid = fid;
  res.requester = ownUid_;
  res.resCode = kAlreadyIn;
  res.uid = uid;
  res.type = static_cast<uint8_t>(type);
  manager_->OnAddUserToFolderNotify(res);
}

void GInfo::CopyGrpFolderMembers(uint32_t gid, uint32_t from, uint32_t to, const UidSet& uids) {
  static constexpr const char* kName = GINFO "CopyGrpFolderMembers";
  ModuleLog::Write(1, "[%s] Request (GID=%d,Fr=%d,To=%d,UID=%d:%s)", kName, static_cast<int>(gid),
                   static_cast<int>(from), static_cast<int>(to), static_cast<int>(uids.size()),
                   FormatIds(uids).c_str());
  // The target must be a real folder: a zero gid, a zero target or the group itself ends with a
  // log and no response.
  if (gid == 0 || to == 0 || to == gid) {
    ModuleLog::Write(4, "[%s]: Local - Invalid request (GID=%d)", kName, static_cast<int>(gid));
    return;
  }
  PCS_GrpFldMembersReq req;
  req.gid = gid;
  req.to = to;
  // From a folder, uids already in the target are dropped and one copy request goes out, even if
  // none remain.
  if (IsFolder(gid, from)) {
    req.from = from;
    for (uint32_t uid : uids) {
      if (!manager_->IsMember(to, uid)) req.uids.insert(uid);
    }
    SendTcp(PCS_GrpFldMembersReq::kCopyUri, req);
    return;
  }
  const CGInfoStore::FolderSet* folders = manager_->GetFolderSet(gid);
  if (folders == nullptr) {
    ModuleLog::Write(4, "[%s]: Local - Folder list not found (GID=%d)", kName, static_cast<int>(gid));
    return;
  }
  // Top-level members move; folder members are copied from each folder
  // that holds them.
  UidSet topLevel;
  UidSet rest;
  // Example: uids {1,2,3}, where 1 is a member of the group itself, 2 is in folder 10 and 3 is
  // already in the target. 1 is moved, 2 is copied from folder 10 and 3 is skipped.
  for (uint32_t uid : uids) {
    if (manager_->IsMember(gid, uid)) {
      topLevel.insert(uid);
    } else if (!manager_->IsMember(to, uid)) {
      rest.insert(uid);
    }
  }
  if (!topLevel.empty()) MoveGrpFolderMembers(gid, gid, to, topLevel);
  // A copy of the store's folder set is iterated. Each folder takes the remaining uids it holds,
  // so a uid in several folders is copied only from the first in set order, and uids in no folder
  // are never sent.
  const CGInfoStore::FolderSet folderIds = *folders;
  for (uint32_t fid : folderIds) {
    if (rest.empty()) break;
    // The target itself is never used as a source.
    if (fid == to) continue;
    UidSet copied;
    for (auto it = rest.begin(); it != rest.end();) {
      if (manager_->IsMember(fid, *it)) {
        copied.insert(*it);
        it = rest.erase(it);
      } else {
        ++it;
      }
    }
    if (copied.empty()) continue;
    ModuleLog::Write(1, "[%s] Copy (GID=%d,Fr=%d,To=%d,UID=%d:%s)", kName, static_cast<int>(gid),
                     static_cast<int>(fid), static_cast<int>(to), static_cast<int>(copied.size()),
                     FormatIds(copied).c_str());
    // req is reused: gid and to stay from above, while from and uids are replaced for each source
    // folder, one request per folder.
    req.from = fid;
    req.uids = copied;
    SendTcp(PCS_GrpFldMembersReq::kCopyUri, req);
  }
}

void GInfo::MoveGrpFolderMembers(uint32_t gid, uint32_t from, uint32_t to, const UidSet& uids) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,Fr=%d,To=%d,UID=%d:%s)", GINFO "MoveGrpFolderMembers",
                   static_cast<int>(gid), static_cast<int>(from), static_cast<int>(to),
                   static_cast<int>(uids.size()), FormatIds(uids).c_str());
  PCS_GrpFldMembersReq req;
  req.gid = gid;
  req.from = from;
  req.to = to;
  req.uids = uids;
  // Only when moving out of a folder and the target's member set is known is the list replaced
  // with what FilterNonMembers produces against the target. Moving from the group itself, or to an
  // unknown set, sends the uids as given.
  if (IsFolder(gid, from) && manager_->GetMemberSet(to) != nullptr) {
    req.uids.clear();
    manager_->FilterNonMembers(to, uids, req.uids);
  }
  SendTcp(PCS_GrpFldMembersReq::kMoveUri, req);
}

void GInfo::KickGrpOrFldMember(uint32_t gid, uint32_t fid, const std::vector<uint32_t>& uids) {
  static constexpr const char* kName = GINFO "KickGrpOrFldMember";
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d,UID=%d:%s)", kName, static_cast<int>(gid), static_cast<int>(fid),
                   static_cast<int>(uids.size()), FormatIds(uids).c_str());
  const bool folder = IsFolder(gid, fid);
  const std::string name = GetGrpFolderName(gid, folder ? fid : gid);
  // A uid is kickable only when the own role value is strictly smaller than its role, so two
  // holders of the same role cannot kick each other.
  const uint32_t own = manager_->GetRole(gid, fid, ownUid_);
  PCS_KickGrpOrFldMemberReq req;
  PCS_KickGrpOrFldMemberRes refused;
  for (uint32_t uid : uids) {
    if (own < manager_->GetRole(gid, fid, uid)) {
      // A kickable uid that is not a member (of the folder, or of any folder for the group itself)
      // is refused with kAlreadyIn; too low a rank gives kNoRight.
      const bool member = folder ? manager_->IsMember(fid, uid) : manager_->IsMemberOfAnyFolder(gid, uid);
      if (member) {
        req.uids.push_back(uid);
      } else {
        refused.notKicked[uid] = kAlreadyIn;
      }
    } else {
      refused.notKicked[uid] = kNoRight;
    }
  }
  // Refused uids are reported together before any request goes out; the name looked up above
  // travels with the kick request.
  if (!refused.notKicked.empty()) {
    ModuleLog::Write(4, "[%s]: Local - Reject UIDs", kName);
    refused.gid = gid;
    refused.fid = fid;
    refused.requester = ownUid_;
    manager_->OnKickGrpOrFldMemberNotify(refused);
  }
  if (req.uids.empty()) return;
  ModuleLog::Write(1, "[%s] Real kicked (GID=%d,FID=%d,UID=%d:%s)", kName, static_cast<int>(gid),
                   static_cast<int>(fid), static_cast<int>(req.uids.size()), FormatIds(req.uids).c_str());
  req.gid = gid;
  req.fid = fid;
  req.name = name;
  SendTcp(PCS_KickGrpOrFldMemberReq::uri, req);
}

void GInfo::QuitGrpOrFld(uint32_t gid, uint32_t fid) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d)", GINFO "QuitGrpOrFld", static_cast<int>(gid),
                   static_cast<int>(fid));
  PCS_GInfoPair pair;
  pair.gid = gid;
  pair.second = fid;
  // No local check: the pair carries the fid as its second value.
  SendTcp(kUriQuit, pair);
}

// Changing one's own admin state is never allowed. For the group itself the owner must be unknown
// (0) or the own uid. For a folder, the manager decides whether the own uid is owner or admin of
// the group.
bool GInfo::AdminChangeAllowed(uint32_t gid, uint32_t fid, uint32_t uid) {
  if (uid == ownUid_) return false;
  if (!IsFolder(gid, fid)) {
    const uint32_t owner = manager_->GetGroupOwner(gid, ownUid_);
    return owner == 0 || owner == ownUid_;
  }
  return manager_->IsOwnerOrAdmin(gid, ownUid_);
}

void GInfo::AddGrpOrFldAdmin(uint32_t gid, uint32_t fid, uint32_t uid) {
  SendAdminChange(GINFO "AddGrpOrFldAdmin", PCS_GrpFldAdminReq::kAddUri, gid, fid, uid);
}

void GInfo::RevokeGrpOrFldAdmin(uint32_t gid, uint32_t fid, uint32_t uid) {
  SendAdminChange(GINFO "RevokeGrpOrFldAdmin", PCS_GrpFldAdminReq::kRevokeUri, gid, fid, uid);
}

// A refusal only logs: the host hears nothing.
void GInfo::SendAdminChange(const char* name, uint32_t uri, uint32_t gid, uint32_t fid, uint32_t uid) {
  ModuleLog::Write(1, "[%s] Request (GID=%d,FID=%d,Adm=%d)", name, static_cast<int>(gid), static_cast<int>(fid),
                   static_cast<int>(uid));
  if (!AdminChangeAllowed(gid, fid, uid)) {
    ModuleLog::Write(4, "[%s]: Local - Denied", name);
    return;
  }
  PCS_GrpFldAdminReq req;
  req.gid = gid;
  req.fid = fid;
  req.uid = uid;
  SendTcp(uri, req);
}

#undef GINFO

}  // namespace protocol::ginfo
