/*
 * Describes each object of the module as one ServiceSteps entry: an Ownership pair that tells
 * whether the object exists and how to delete it, plus optional create, wire, enroll, setUid and
 * reset steps, each a lambda over the shared Svc and, for some, the Sink. The entries are listed
 * in seven fixed orders, returned together by Orders(). Create steps in kEngine and kBuild may use
 * only objects made by earlier entries. Wire steps walk kBuild again once every object in it
 * exists, so links to later objects are made there. Enroll steps give an object's form table to
 * the data handler. Compile-time checks confirm that each walk finds the step it calls, that no
 * order repeats an entry, and that every created entry is also in kDestroy.
 */
#include "module/service_table.h"

#include <type_traits>

#include "engine/process_wide.h"
#include "module/assembly_observer.h"
#include "p2p/common/p2p_log.h"

namespace protocol::assembly {
namespace {

// The exists half of Ownership for an entry whose object lives in one unique_ptr member of Svc:
// true while that member holds an object.
template <auto Member>
bool Exists(const Svc& s) {
  return (s.*Member) != nullptr;
}

// A process-wide pointer to the object goes with it.
template <auto Member>
void Destroy(Svc& s) {
  // The element type is read from the member's unique_ptr, so this one template serves every such
  // member; a member that is not a unique_ptr would not compile here.
  auto& owned = s.*Member;
  using T = typename std::remove_reference_t<decltype(owned)>::element_type;
  // Clear gets the pointer while the object still exists, before reset deletes it. This call is
  // made for every type deleted through Destroy, not only for types that some step passes to
  // ProcessWide<T>::Set.
  ProcessWide<T>::Clear(owned.get());
  // From here on the member is null, so Exists<Member> reports false for this entry.
  owned.reset();
}

template <class C>
void Enroll(Svc& s, const char* name, const FormTable<C>& table, C* target) {
  // Requires the data handler, an engine object, to exist already. The table's rows are bound to
  // target, and the observer hears of the registration under name only after the data handler has
  // the table.
  s.dataHandler->addForms(table, target);
  AssemblyObserver::Note(AssemblyObserver::Step::Register, name);
  AssemblyObserver::NoteRows(name, table.rows());
}

// The object's own table, its class's.
template <auto Member>
void Forms(Svc& s, const char* name) {
  // The member must already hold its object. The table comes from the static GetFormTable of the
  // pointed-to class, so the table passed to Enroll always matches the member's type.
  auto* target = (s.*Member).get();
  Enroll(s, name, std::remove_pointer_t<decltype(target)>::GetFormTable(), target);
}

// The host is asked for the proxy settings anew for each login object.
IProxySettingsProvider* ProxySettings(Sink& sink) {
  // With no protocol manager on the sink, the login objects are built with a null proxy-settings
  // provider.
  ProtocolMgr* host = sink.protocolMgr();
  return host ? host->proxySettings() : nullptr;
}

// Pairs Exists and Destroy for a plain unique_ptr member. Entries that must unlink other objects
// before deletion build their Ownership by hand instead, as kGInfo, kGChatMsgCache, kP2PUi,
// kP2PVideo and kPunchInstance do.
template <auto Member>
constexpr Ownership Owned{Exists<Member>, Destroy<Member>};

// Engine objects.

constexpr ServiceSteps kSelfInfoStore{
    .name = "SelfInfoStore", .owned = Owned<&Svc::selfInfoStore>,
    .create = [](Svc& s, Sink&) { s.selfInfoStore = std::make_unique<SelfInfoStore>(); },
};

// Built before any kBuild entry, because the LBS login, the login, the UDP link manager and the
// data service take it in their constructors. kDestroy deletes it after the data handler, leaving
// only the punch loader after it.
constexpr ServiceSteps kEventHandler{
    .name = "WinEventHandler", .owned = Owned<&Svc::eventHandler>,
    .create = [](Svc& s, Sink&) { s.eventHandler = std::make_unique<WinEventHandler>(); },
};

// Every enroll step registers into it, and several constructors take it. kDestroy therefore
// deletes it after every service and before the event handler.
constexpr ServiceSteps kDataHandler{
    .name = "ModuleWinDataHandler", .owned = Owned<&Svc::dataHandler>,
    .create = [](Svc& s, Sink&) { s.dataHandler = std::make_unique<ModuleWinDataHandler>(); },
};

// Login.

constexpr ServiceSteps kLbsLogin{
    .name = "CImLbsLogin", .owned = Owned<&Svc::lbsLogin>, .enroll = Forms<&Svc::lbsLogin>,
    .create = [](Svc& s, Sink& sink) {
      // The login is not passed to the constructor: kImLogin comes after this entry in kBuild, so
      // imLogin is still null during this create. The link is made in wire instead.
      s.lbsLogin =
          std::make_unique<im::CImLbsLogin>(s.eventHandler.get(), s.dataHandler.get(), ProxySettings(sink));
    },
    .wire = [](Svc& s, Sink&) { s.lbsLogin->SetImLogin(s.imLogin.get()); },
};

constexpr ServiceSteps kImLogin{
    .name = "imLogin", .owned = Owned<&Svc::imLogin>, .enroll = Forms<&Svc::imLogin>,
    .create = [](Svc& s, Sink& sink) {
      // Like the LBS login, it is built only from the two engine objects and the proxy settings.
      // Its links to services made by later entries wait for wire.
      s.imLogin = std::make_unique<im::imLogin>(s.eventHandler.get(), s.dataHandler.get(), ProxySettings(sink));
      // The punch component is loaded on the host's demand; the controller
      // looks for it when a login needs it.
      s.imLogin->SetPunchInstanceSlot(&s.punchInstance);
      // The P2P log opens with the account at every login.
      s.imLogin->SetP2PLog(&p2p::P2PLog::ForLogin());
    },
    .wire = [](Svc& s, Sink& sink) {
      // The LBS login already exists by now, but workLogin and buddyList are made by later kBuild
      // entries. So all four links are set here, once every object exists.
      s.imLogin->SetLbsLogin(s.lbsLogin.get());
      s.imLogin->SetSelfInfoStore(s.selfInfoStore.get());
      s.imLogin->SetWorkLogin(s.workLogin.get());
      s.imLogin->SetBuddyList(s.buddyList.get());
      // The only observer the assembly attaches to the login.
      s.imLogin->addWatcher(s.workLogin.get());
      // The login's message handler reports to the same sink that the wire walk passes in.
      s.imLogin->msgHandlerAware().setModuleMsgSink(&sink);
    },
    .reset = [](Svc& s) { s.imLogin->logoutInternal(); },
};

// Chat's system messages; they observe the login's AppPeer messages.
constexpr ServiceSteps kSysMsg{
    .name = "sysMsg", .owned = Owned<&Svc::sysMsg>, .enroll = Forms<&Svc::sysMsg>,
    .create = [](Svc& s, Sink&) {
      // imLogin is made by an earlier kBuild entry, so the login link can be set during create.
      s.sysMsg = std::make_unique<im::sysMsg>();
      s.sysMsg->SetLogin(s.imLogin.get());
    },
    .wire = [](Svc& s, Sink&) { s.imLogin->getAppPeerWatchers()->addWatcher(s.sysMsg.get()); },
    .reset = [](Svc& s) { s.sysMsg->ClearSeenMessages(); },
};

// Buddies and chat.

constexpr ServiceSteps kBuddyList{
    .name = "BuddyList", .owned = Owned<&Svc::buddyList>, .enroll = Forms<&Svc::buddyList>,
    .create = [](Svc& s, Sink&) { s.buddyList = std::make_unique<im::BuddyList>(); },
    .wire = [](Svc& s, Sink&) {
      // imLogin precedes the buddy list in kBuild, but the other six services named here come
      // after it. That is why all these links wait for wire.
      s.buddyList->set(s.imLogin.get());
      s.buddyList->SetRecentConnList(s.recentConnList.get());
      s.buddyList->SetBlockListService(s.blockList.get());
      s.buddyList->SetWorkOther(s.workOther.get());
      s.buddyList->SetImChat(s.imChat.get());
      s.buddyList->SetBlackListService(s.blackList.get());
      s.buddyList->SetImOnline(s.imOnline.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.buddyList->SetUid(uid); },
    .reset = [](Svc& s) { s.buddyList->reset(); },
};

constexpr ServiceSteps kWaitCheckList{
    .name = "WaitCheckList", .owned = Owned<&Svc::waitCheckList>, .enroll = Forms<&Svc::waitCheckList>,
    .create = [](Svc& s, Sink&) { s.waitCheckList = std::make_unique<im::WaitCheckList>(); },
    .wire = [](Svc& s, Sink&) {
      // The buddy search is built near the end of kBuild, so this link can only be made in wire.
      s.waitCheckList->link().set(s.imLogin.get());
      s.waitCheckList->SetBuddySearch(s.buddySearch.get());
    },
    .reset = [](Svc& s) { s.waitCheckList->Reset(); },
};

// Its constructor takes the buddy list, made two entries earlier. The entry has no enroll step and
// is not listed in kEnroll.
constexpr ServiceSteps kRecentConnList{
    .name = "RecentConnList", .owned = Owned<&Svc::recentConnList>,
    .create = [](Svc& s, Sink&) { s.recentConnList = std::make_unique<im::RecentConnList>(s.buddyList.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.recentConnList->SetUid(uid); },
    .reset = [](Svc& s) { s.recentConnList->shutdown(); },
};

constexpr ServiceSteps kImChat{
    .name = "imChat", .owned = Owned<&Svc::imChat>, .enroll = Forms<&Svc::imChat>,
    .create = [](Svc& s, Sink&) { s.imChat = std::make_unique<im::imChat>(); },
    .wire = [](Svc& s, Sink&) {
      // The black and block lists, workSet, the time-out monitor and forwardToPeer all come later
      // in kBuild than imChat. For that reason every link is made in wire, including links to
      // objects made earlier.
      s.imChat->SetLogin(s.imLogin.get());
      s.imChat->SetBuddyList(s.buddyList.get());
      s.imChat->SetBlackList(s.blackList.get());
      s.imChat->SetBlockList(s.blockList.get());
      s.imChat->SetWorkSet(s.workSet.get());
      // The adapter is built from the recent list and exists only once this wire step has run. The
      // voice manager's wire step, later in the same walk, takes this same adapter.
      s.chatRecentContacts = std::make_unique<ChatRecentContactsAdapter>(*s.recentConnList);
      s.imChat->SetRecentConnList(s.chatRecentContacts.get());
      // Its messages' acknowledgement time-outs and the offline fetch's.
      s.imChat->reqTimeout().set(s.reqTimeout.get());
      s.imChat->SetForwardToPeer(s.forwardToPeer.get());
      s.imChat->SetSelfInfoStore(s.selfInfoStore.get());
      s.imChat->SetLbsLogin(s.lbsLogin.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.imChat->SetMyUid(uid); },
    .reset = [](Svc& s) { s.imChat->Reset(); },
};

// The request time-out monitor, process-wide; the login and the buddy list
// take it at once.
constexpr ServiceSteps kReqTimeout{
    .name = "CIMReqTimeout", .owned = Owned<&Svc::reqTimeout>,
    .create = [](Svc& s, Sink&) {
      // Publishing the monitor through SetInstance happens during create, so it is already in
      // place for every later kBuild entry.
      s.reqTimeout = std::make_unique<imreqtimeout::CIMReqTimeout>();
      imreqtimeout::CIMReqTimeout::SetInstance(s.reqTimeout.get());
      s.reqTimeout->link().set(s.imLogin.get());
      s.reqTimeout->SetAddressSource(s.imLogin.get());
      // The login and the buddy list are made earlier in kBuild and get the monitor right here.
      // imChat is also earlier, but it takes the monitor in its own wire step instead.
      s.imLogin->set(s.reqTimeout.get());
      s.buddyList->set(s.reqTimeout.get());
    },
    .reset = [](Svc& s) { s.reqTimeout->Reset(); },
};

constexpr ServiceSteps kWorkSet{
    .name = "CCDoWorkSet", .owned = Owned<&Svc::workSet>, .enroll = Forms<&Svc::workSet>,
    .create = [](Svc& s, Sink&) {
      s.workSet = std::make_unique<im::CCDoWorkSet>();
      // Built after the monitor in kBuild, so the time-out link can be made during create.
      s.workSet->reqTimeout().set(s.reqTimeout.get());
    },
    .wire = [](Svc& s, Sink&) { s.workSet->link().set(s.imLogin.get()); },
    .reset = [](Svc& s) { s.workSet->Reset(); },
};

// Process-wide once every service is wired.
constexpr ServiceSteps kBlackList{
    .name = "CCDoBlackList", .owned = Owned<&Svc::blackList>, .enroll = Forms<&Svc::blackList>,
    .create = [](Svc& s, Sink&) { s.blackList = std::make_unique<im::CCDoBlackList>(); },
    .wire = [](Svc& s, Sink&) {
      // There is no reset step, so the entry is absent from kReset and logout leaves it as it is.
      // Its ProcessWide pointer is set here and cleared by Destroy at deletion.
      s.blackList->link().set(s.imLogin.get());
      ProcessWide<im::CCDoBlackList>::Set(s.blackList.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.blackList->SetMyUid(uid); },
};

constexpr ServiceSteps kWorkOther{
    .name = "CCDoWorkOther", .owned = Owned<&Svc::workOther>, .enroll = Forms<&Svc::workOther>,
    .create = [](Svc& s, Sink&) {
      // Both constructor arguments are made earlier in kBuild; kBlackList is the entry just before
      // this one.
      s.workOther = std::make_unique<im::CCDoWorkOther>(s.blackList.get(), s.buddyList.get());
      s.workOther->SetReqTimeout(s.reqTimeout.get());
    },
    .wire = [](Svc& s, Sink&) { s.workOther->link().set(s.imLogin.get()); },
    .reset = [](Svc& s) { s.workOther->Reset(); },
};

// Process-wide once every service is wired.
constexpr ServiceSteps kBlockList{
    .name = "CCDoBlockList", .owned = Owned<&Svc::blockList>, .enroll = Forms<&Svc::blockList>,
    .create = [](Svc& s, Sink&) { s.blockList = std::make_unique<im::CCDoBlockList>(); },
    .wire = [](Svc& s, Sink&) {
      // Same pattern as the black list: published in wire, with no reset step.
      s.blockList->link().set(s.imLogin.get());
      ProcessWide<im::CCDoBlockList>::Set(s.blockList.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.blockList->SetMyUid(uid); },
};

constexpr ServiceSteps kWorkChanel{
    .name = "CCDoWorkChanel", .owned = Owned<&Svc::workChanel>, .enroll = Forms<&Svc::workChanel>,
    .create = [](Svc& s, Sink&) {
      // Built with the black list. forwardToPeer later gives it a sender through SetForwardToPeer
      // in forwardToPeer's own create.
      s.workChanel = std::make_unique<im::CCDoWorkChanel>(s.blackList.get());
      s.workChanel->SetBuddyList(s.buddyList.get());
    },
    .wire = [](Svc& s, Sink&) { s.workChanel->link().set(s.imLogin.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.workChanel->SetMyUid(uid); },
};

constexpr ServiceSteps kHeadPhoto{
    .name = "CImHeadPhoto", .owned = Owned<&Svc::headPhoto>, .enroll = Forms<&Svc::headPhoto>,
    .create = [](Svc& s, Sink&) {
      s.headPhoto = std::make_unique<im::CImHeadPhoto>();
      // The buddy list is made earlier in kBuild, so it can be linked during create.
      s.headPhoto->SetBuddyList(s.buddyList.get());
    },
    .wire = [](Svc& s, Sink&) { s.headPhoto->link().set(s.imLogin.get()); },
    .reset = [](Svc& s) { s.headPhoto->Reset(); },
};

// Groups: offline messages, member information, group information.

constexpr ServiceSteps kGOfflineAction{
    .name = "CGofflineAction", .owned = Owned<&Svc::gOfflineAction>, .enroll = Forms<&Svc::gOfflineAction>,
    .create = [](Svc& s, Sink&) {
      // Group routes are created by kUdpLinkManager, later in kBuild. Because of this, every
      // SetRoutes call in this file sits in a wire step, after the routes exist.
      s.gOfflineAction = std::make_unique<goffline::CGofflineAction>(s.dataHandler.get());
      s.gOfflineAction->reqTimeout().set(s.reqTimeout.get());
    },
    .wire = [](Svc& s, Sink&) { s.gOfflineAction->SetRoutes(s.gChatRoutes.get()); },
};

constexpr ServiceSteps kGOfflineMsg{
    .name = "CGofflineMsg", .owned = Owned<&Svc::gOfflineMsg>, .enroll = Forms<&Svc::gOfflineMsg>,
    .create = [](Svc& s, Sink&) {
      s.gOfflineMsg = std::make_unique<gofflinemsg::CGofflineMsg>();
      // imChat is made earlier in kBuild.
      s.gOfflineMsg->SetImChat(s.imChat.get());
    },
    .wire = [](Svc& s, Sink&) { s.gOfflineMsg->SetRoutes(s.gChatRoutes.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.gOfflineMsg->SetMyUid(uid); },
};

// The signing leg checks answers against the own uid, and drops the old
// session's requests at logout; the observer hears of neither.
constexpr ServiceSteps kGroupGetSign{
    .name = "CGroupGetSign", .owned = Owned<&Svc::groupGetSign>, .enroll = Forms<&Svc::groupGetSign>,
    .create = [](Svc& s, Sink&) { s.groupGetSign = std::make_unique<gcheck::CGroupGetSign>(); },
    .wire = [](Svc& s, Sink&) {
      // The route lambda captures the login pointer taken here. It forwards its four arguments to
      // SendToServices and returns that call's result.
      s.groupGetSign->set(s.imLogin.get());
      im::imLogin* login = s.imLogin.get();
      s.groupGetSign->SetServiceRoute([login](const std::vector<uint32_t>& uids,
                                              const std::vector<uint32_t>& services, uint32_t uri,
                                              const sox::Marshallable& packet) {
        return login->SendToServices(uids, services, uri, packet);
      });
    },
    .setUid = [](Svc& s, uint32_t uid) { s.groupGetSign->SetMyUid(uid); },
    .reset = [](Svc& s) { s.groupGetSign->Reset(); },
    .reportsUidAndReset = false,
};

constexpr ServiceSteps kGMemberInfo{
    .name = "CGmemberInfo", .owned = Owned<&Svc::gMemberInfo>, .enroll = Forms<&Svc::gMemberInfo>,
    .create = [](Svc& s, Sink&) {
      // The signing service, made by the entry before, is linked during create. The group
      // properties take the same signing object in their own create.
      s.gMemberInfo = std::make_unique<gmemberinfo::CGmemberInfo>();
      s.gMemberInfo->SetGroupGetSign(s.groupGetSign.get());
      s.gMemberInfo->reqTimeout().set(s.reqTimeout.get());
    },
    .wire = [](Svc& s, Sink&) { s.gMemberInfo->link().set(s.imLogin.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.gMemberInfo->SetMyUid(uid); },
    .reset = [](Svc& s) { s.gMemberInfo->Reset(); },
};

constexpr ServiceSteps kGetImId{
    .name = "CImGetImId", .owned = Owned<&Svc::getImId>, .enroll = Forms<&Svc::getImId>,
    .create = [](Svc& s, Sink&) { s.getImId = std::make_unique<im::CImGetImId>(); },
    .wire = [](Svc& s, Sink&) { s.getImId->link().set(s.imLogin.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.getImId->SetUid(uid); },
    .reset = [](Svc& s) { s.getImId->Reset(); },
};

constexpr ServiceSteps kUInfo{
    .name = "CImUInfo", .owned = Owned<&Svc::uinfo>, .enroll = Forms<&Svc::uinfo>,
    .create = [](Svc& s, Sink&) {
      // The buddy list is linked during create. workMyUinfo later takes this object through
      // SetUInfo.
      s.uinfo = std::make_unique<im::CImUInfo>();
      s.uinfo->SetBuddyList(s.buddyList.get());
    },
    .wire = [](Svc& s, Sink&) { s.uinfo->link().set(s.imLogin.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.uinfo->SetUid(uid); },
    .reset = [](Svc& s) { s.uinfo->Reset(); },
};

// Has no form table and no wire step. It exists only to serve as the host list that kGInfo's
// create, the next entry, gives to the manager.
constexpr ServiceSteps kGInfoWatchers{
    .name = "CGInfoWatcherList", .owned = Owned<&Svc::gInfoWatchers>,
    .create = [](Svc& s, Sink&) { s.gInfoWatchers = std::make_unique<ginfo::CGInfoWatcherList>(); },
};

// Its manager's table is the one registered. The group routes it hands out
// go just before it.
constexpr ServiceSteps kGInfo{
    .name = "GInfo",
    .owned = {Exists<&Svc::gInfo>, [](Svc& s) {
                // The group routes are made by kUdpLinkManager but deleted here. In kDestroy,
                // every service that received the routes in wire comes before kGInfo, so none of
                // them still holds the routes when they go.
                s.gChatRoutes.reset();
                Destroy<&Svc::gInfo>(s);
              }},
    .enroll = [](Svc& s, const char*) {
      // The name argument is ignored. The registration is noted as CGInfoManager, and the bound
      // target is the manager inside gInfo, not gInfo itself.
      Enroll(s, "CGInfoManager", ginfo::CGInfoManager::GetFormTable(), s.gInfo->manager());
    },
    .create = [](Svc& s, Sink&) {
      // The watcher list, the monitor and the buddy list are all made earlier in kBuild, so the
      // manager is linked during create.
      s.gInfo = std::make_unique<ginfo::GInfo>();
      s.gInfo->manager()->SetHostList(s.gInfoWatchers.get());
      s.gInfo->manager()->reqTimeout().set(s.reqTimeout.get());
      s.gInfo->manager()->SetBuddyList(s.buddyList.get());
      s.gInfo->SetSelfInfoStore(s.selfInfoStore.get());
    },
    .wire = [](Svc& s, Sink&) {
      // Both the group information and its log watcher get a link to the login.
      s.gInfo->link().set(s.imLogin.get());
      s.gInfo->logWatcher().link().set(s.imLogin.get());
      s.gInfo->SetLogin(s.imLogin.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.gInfo->SetOwner(uid); },
    .reset = [](Svc& s) {
      // The manager has no entry of its own, so its logout step, ForgetAsked, runs here after the
      // group information's Reset.
      s.gInfo->Reset();
      s.gInfo->manager()->ForgetAsked();
    },
};

// Group search, chat, statistics, topics and the message cache.

constexpr ServiceSteps kGSearchAction{
    .name = "CGSearchAction", .owned = Owned<&Svc::gSearchAction>, .enroll = Forms<&Svc::gSearchAction>,
    .create = [](Svc& s, Sink&) { s.gSearchAction = std::make_unique<gsearch::CGSearchAction>(); },
    .wire = [](Svc& s, Sink&) { s.gSearchAction->SetRoutes(s.gChatRoutes.get()); },
};

constexpr ServiceSteps kSearchAction{
    .name = "CSearchAction", .owned = Owned<&Svc::searchAction>, .enroll = Forms<&Svc::searchAction>,
    .create = [](Svc& s, Sink&) { s.searchAction = std::make_unique<search::CSearchAction>(); },
    .wire = [](Svc& s, Sink&) {
      // Takes the routes and the monitor in wire; the routes do not exist before kUdpLinkManager.
      s.searchAction->SetRoutes(s.gChatRoutes.get());
      s.searchAction->reqTimeout().set(s.reqTimeout.get());
    },
};

constexpr ServiceSteps kGChat{
    .name = "CGChat", .owned = Owned<&Svc::gChat>, .enroll = Forms<&Svc::gChat>,
    .create = [](Svc& s, Sink&) { s.gChat = std::make_unique<gchat::CGChat>(); },
    .wire = [](Svc& s, Sink&) { s.gChat->SetRoutes(s.gChatRoutes.get()); },
    .reset = [](Svc& s) { s.gChat->Reset(); },
};

constexpr ServiceSteps kGUserStats{
    .name = "CGUserStats", .owned = Owned<&Svc::gUserStats>, .enroll = Forms<&Svc::gUserStats>,
    .create = [](Svc& s, Sink&) {
      // The buddy list is made earlier. The temporary status tracker and the online privilege
      // later receive this object.
      s.gUserStats = std::make_unique<glist::CGUserStats>();
      s.gUserStats->SetBuddyList(s.buddyList.get());
    },
    .wire = [](Svc& s, Sink&) { s.gUserStats->link().set(s.imLogin.get()); },
};

constexpr ServiceSteps kStoreGTopic{
    .name = "CStoreGTopic", .owned = Owned<&Svc::storeGTopic>, .enroll = Forms<&Svc::storeGTopic>,
    .create = [](Svc& s, Sink&) { s.storeGTopic = std::make_unique<store::CStoreGTopic>(); },
    .wire = [](Svc& s, Sink&) {
      // Both links are made in wire, although only the routes are made later than this entry.
      s.storeGTopic->SetRoutes(s.gChatRoutes.get());
      s.storeGTopic->reqTimeout().set(s.reqTimeout.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.storeGTopic->SetUid(uid); },
};

// Observes the UDP links; it stops before they go.
constexpr ServiceSteps kGChatMsgCache{
    .name = "CGChatMsgCache",
    .owned = {Exists<&Svc::gChatMsgCache>, [](Svc& s) {
                // In kDestroy this cache comes before kUdpLinkManager, so the watcher is removed
                // while the manager still exists. The check covers a manager that was never built.
                if (s.udpLinkManager) s.udpLinkManager->removeWatcher(s.gChatMsgCache->linkWatcher());
                Destroy<&Svc::gChatMsgCache>(s);
              }},
    .enroll = Forms<&Svc::gChatMsgCache>,
    .create = [](Svc& s, Sink&) {
      s.gChatMsgCache = std::make_unique<gmsgcache::CGChatMsgCache>();
      s.gChatMsgCache->SetRecentConnList(s.recentConnList.get());
      // gInfo is made earlier in kBuild, so its manager can be passed as the group information
      // store during create.
      s.gChatMsgCache->SetGInfoStore(s.gInfo->manager());
    },
    .wire = [](Svc& s, Sink&) {
      s.gChatMsgCache->SetRoutes(s.gChatRoutes.get());
      s.gChatMsgCache->reqTimeout().set(s.reqTimeout.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.gChatMsgCache->SetMyUid(uid); },
    .reset = [](Svc& s) { s.gChatMsgCache->Reset(); },
};

constexpr ServiceSteps kMsgSecure{
    .name = "CMsgSecure", .owned = Owned<&Svc::msgSecure>, .enroll = Forms<&Svc::msgSecure>,
    .create = [](Svc& s, Sink&) { s.msgSecure = std::make_unique<im::CMsgSecure>(); },
    .wire = [](Svc& s, Sink&) {
      // Gets the login twice: once as the link and once through SetLogin.
      s.msgSecure->link().set(s.imLogin.get());
      s.msgSecure->SetLogin(s.imLogin.get());
    },
};

constexpr ServiceSteps kQaSystem{
    .name = "CQASystem", .owned = Owned<&Svc::qaSystem>, .enroll = Forms<&Svc::qaSystem>,
    .create = [](Svc& s, Sink&) { s.qaSystem = std::make_unique<qa::CQASystem>(); },
    .wire = [](Svc& s, Sink&) { s.qaSystem->link().set(s.imLogin.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.qaSystem->SetMyUid(uid); },
    .reset = [](Svc& s) { s.qaSystem->Reset(); },
};

constexpr ServiceSteps kPluginService{
    .name = "CPluginService", .owned = Owned<&Svc::pluginService>, .enroll = Forms<&Svc::pluginService>,
    .create = [](Svc& s, Sink&) { s.pluginService = std::make_unique<plugin::CPluginService>(); },
    .wire = [](Svc& s, Sink&) { s.pluginService->link().set(s.imLogin.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.pluginService->SetMyUid(uid); },
    .reset = [](Svc& s) { s.pluginService->Reset(); },
};

constexpr ServiceSteps kGTopicMsgManager{
    .name = "CGTopicMsgManager", .owned = Owned<&Svc::gTopicMsgManager>, .enroll = Forms<&Svc::gTopicMsgManager>,
    .create = [](Svc& s, Sink&) {
      s.gTopicMsgManager = std::make_unique<gmsgcache::CGTopicMsgManager>();
      // The role view comes from gInfo, which is made earlier in kBuild.
      s.gTopicMsgManager->SetRoleView(s.gInfo->roleView());
    },
    .wire = [](Svc& s, Sink&) { s.gTopicMsgManager->SetRoutes(s.gChatRoutes.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.gTopicMsgManager->SetUid(uid); },
    .reset = [](Svc& s) { s.gTopicMsgManager->Reset(); },
};

constexpr ServiceSteps kGameInfoCollector{
    .name = "CGameInfoCollector", .owned = Owned<&Svc::gameInfoCollector>, .enroll = Forms<&Svc::gameInfoCollector>,
    .create = [](Svc& s, Sink&) {
      s.gameInfoCollector = std::make_unique<imgame::CGameInfoCollector>();
      // The login already exists, so it is given the collector during create.
      s.imLogin->SetGameInfoCollector(s.gameInfoCollector.get());
    },
    .wire = [](Svc& s, Sink&) { s.gameInfoCollector->link().set(s.imLogin.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.gameInfoCollector->SetMyUid(uid); },
};

// Group properties, the group list and owner.

constexpr ServiceSteps kGProperty{
    .name = "CGProperty", .owned = Owned<&Svc::gProperty>, .enroll = Forms<&Svc::gProperty>,
    .create = [](Svc& s, Sink&) {
      s.gProperty = std::make_unique<gprops::CGProperty>();
      s.gProperty->SetGroupGetSign(s.groupGetSign.get());
      // Gives gInfo its property service during create. The group list's create, two entries
      // later, adds the remaining links between the two.
      s.gInfo->SetProperty(s.gProperty.get());
    },
    .wire = [](Svc& s, Sink& sink) {
      // The sink reaches the group properties only through this wire step.
      s.gProperty->setModuleMsgSink(&sink);
      s.gProperty->link().set(s.imLogin.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.gProperty->SetMyUid(uid); },
    .reset = [](Svc& s) { s.gProperty->Reset(); },
};

// The group information's observers are attached once the group list exists,
// the list first; the list is the group properties' first observer.
constexpr ServiceSteps kGroupList{
    .name = "CGroupList", .owned = Owned<&Svc::groupList>, .enroll = Forms<&Svc::groupList>,
    .create = [](Svc& s, Sink&) {
      // Built after the group information, the properties, the member information and the recent
      // list. Every link here can therefore be made during create.
      s.groupList = std::make_unique<glist::CGroupList>();
      s.groupList->reqTimeout().set(s.reqTimeout.get());
      s.groupList->SetLogin(s.imLogin.get());
      s.groupList->addWatcher(s.gInfo.get());
      // Watchers are added to the group information's manager in this sequence: the group list,
      // the properties, the member information, then the recent list.
      s.gInfo->manager()->addWatcher(s.groupList.get());
      s.gInfo->manager()->addWatcher(s.gProperty.get());
      s.gInfo->manager()->addWatcher(s.gMemberInfo.get());
      s.gInfo->manager()->addWatcher(s.recentConnList.get());
      s.gProperty->SetGInfoManager(s.gInfo->manager());
      s.gProperty->SetGroupList(s.groupList.get());
      s.gProperty->addWatcher(s.groupList->propsWatcher());
      s.gProperty->reqTimeout().set(s.reqTimeout.get());
      s.gInfo->manager()->SetGroupList(s.groupList.get());
      // The message cache is made earlier, yet it receives the group list here rather than in its
      // own create.
      s.gChatMsgCache->SetGroupList(s.groupList.get());
    },
    .wire = [](Svc& s, Sink&) { s.groupList->link().set(s.imLogin.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.groupList->SetOwner(uid); },
    .reset = [](Svc& s) { s.groupList->Reset(); },
};

constexpr ServiceSteps kGOwner{
    .name = "CGOwner", .owned = Owned<&Svc::gOwner>, .enroll = Forms<&Svc::gOwner>,
    .create = [](Svc& s, Sink&) { s.gOwner = std::make_unique<glist::CGOwner>(); },
    .wire = [](Svc& s, Sink&) { s.gOwner->link().set(s.imLogin.get()); },
};

// Im ids, online state, history search, multi-person chat.

constexpr ServiceSteps kImId{
    .name = "CImId", .owned = Owned<&Svc::imId>, .enroll = Forms<&Svc::imId>,
    .create = [](Svc& s, Sink&) {
      s.imId = std::make_unique<im::CImId>();
      s.imId->SetBuddyList(s.buddyList.get());
      // Unlike most entries, it links to the login during create and has no wire step; kImOnline
      // and kImSearch do the same.
      s.imId->link().set(s.imLogin.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.imId->SetUid(uid); },
};

constexpr ServiceSteps kImOnline{
    .name = "CImOnline", .owned = Owned<&Svc::imOnline>, .enroll = Forms<&Svc::imOnline>,
    .create = [](Svc& s, Sink&) {
      s.imOnline = std::make_unique<im::CImOnline>();
      s.imOnline->SetBuddyList(s.buddyList.get());
      s.imOnline->link().set(s.imLogin.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.imOnline->SetUid(uid); },
};

constexpr ServiceSteps kImSearch{
    .name = "IMSearch", .owned = Owned<&Svc::imSearch>, .enroll = Forms<&Svc::imSearch>,
    .create = [](Svc& s, Sink&) {
      // Its reset does not call a Reset method; it sets the uid to kNoUid instead.
      s.imSearch = std::make_unique<im::IMSearch>();
      s.imSearch->link().set(s.imLogin.get());
      s.imSearch->reqTimeout().set(s.reqTimeout.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.imSearch->SetMyUid(uid); },
    .reset = [](Svc& s) { s.imSearch->SetMyUid(im::IMSearch::kNoUid); },
};

constexpr ServiceSteps kMulChat{
    .name = "CMulChatManager", .owned = Owned<&Svc::mulChat>, .enroll = Forms<&Svc::mulChat>,
    .create = [](Svc& s, Sink&) { s.mulChat = std::make_unique<im::CMulChatManager>(); },
    .wire = [](Svc& s, Sink&) { s.mulChat->link().set(s.imLogin.get()); },
    .setUid = [](Svc& s, uint32_t uid) { s.mulChat->SetMyUid(uid); },
    .reset = [](Svc& s) { s.mulChat->Reset(); },
};

// P2P: the services the login tells of a session, and the video calls. Both
// see the buddy list through one presence view, made with the first.

constexpr ServiceSteps kP2PUi{
    .name = "P2PUiImp",
    .owned = {Exists<&Svc::p2pUi>, [](Svc& s) {
                // In kDestroy the P2P UI goes before the login, so the login is still there to
                // drop its pointer. The check covers a login that was never built.
                if (s.imLogin) s.imLogin->SetP2PUi(nullptr);
                Destroy<&Svc::p2pUi>(s);
              }},
    .enroll = Forms<&Svc::p2pUi>,
    .create = [](Svc& s, Sink&) {
      s.p2pUi = std::make_unique<p2p::P2PUiImp>();
      // The presence view is made here and shared with the video calls. Only kP2PVideo's delete
      // step resets it.
      s.p2pUiPresence = std::make_unique<p2p::BuddyListPresence>(s.buddyList.get());
      s.p2pUi->SetBuddyList(s.p2pUiPresence.get());
      s.imLogin->SetP2PUi(s.p2pUi.get());
    },
    .wire = [](Svc& s, Sink&) {
      s.p2pUi->SetLogin(s.imLogin.get());
      // The UDP link manager is made later in kBuild, so it is set in wire.
      s.p2pUi->SetUdpLinks(s.udpLinkManager.get());
    },
};

// The presence view goes with it, the last of the two.
constexpr ServiceSteps kP2PVideo{
    .name = "ImP2PVideoImp",
    .owned = {Exists<&Svc::p2pVideo>, [](Svc& s) {
                // kDestroy runs this step right after kP2PUi, so p2pUi is already null and only
                // the login's pointer is cleared. Both checks leave the step usable whatever still
                // exists.
                if (s.imLogin) s.imLogin->SetP2PVideo(nullptr);
                if (s.p2pUi) s.p2pUi->SetP2PVideo(nullptr);
                Destroy<&Svc::p2pVideo>(s);
                s.p2pUiPresence.reset();
              }},
    .enroll = Forms<&Svc::p2pVideo>,
    .create = [](Svc& s, Sink&) {
      s.p2pVideo = std::make_unique<p2p::ImP2PVideoImp>();
      s.p2pVideo->SetBuddyList(s.p2pUiPresence.get());
      // The lambda keeps the recent list pointer as it is at create and checks it for null at each
      // call. kRecentConnList is earlier in kBuild, so the pointer is set.
      s.p2pVideo->SetRecentAdder([list = s.recentConnList.get()](uint32_t uid) {
        if (list) list->addRecentBuddy(uid);
      });
      // The login and the P2P UI are both made earlier, so they get the video service during
      // create.
      s.imLogin->SetP2PVideo(s.p2pVideo.get());
      s.p2pUi->SetP2PVideo(s.p2pVideo.get());
    },
    .wire = [](Svc& s, Sink&) { s.p2pVideo->SetLogin(s.imLogin.get()); },
};

// The UDP links: the login observes them first, then the group message
// cache. The group routes go through the login and these links.
constexpr ServiceSteps kUdpLinkManager{
    .name = "CUdpLinkManager", .owned = Owned<&Svc::udpLinkManager>,
    .create = [](Svc& s, Sink&) {
      // Built with both engine objects and the login.
      s.udpLinkManager = std::make_unique<channel::CUdpLinkManager>(s.eventHandler.get(), s.dataHandler.get(),
                                                                    s.imLogin.get());
      s.lbsLogin->SetUdpRoutePool(s.udpLinkManager.get());
      s.udpLinkManager->CreateUdpLink(1);
      s.imLogin->SetUdpLinkManager(s.udpLinkManager.get());
      s.udpLinkManager->addWatcher(s.imLogin.get());
      s.udpLinkManager->addWatcher(s.gChatMsgCache->linkWatcher());
      // The group routes are made from the login and this manager and exist only from this point
      // on. The group services receive them in wire.
      s.gChatRoutes = std::make_unique<LoginGChatRoutes>(s.imLogin.get(), s.udpLinkManager.get());
    },
};

constexpr ServiceSteps kVoiceManager{
    .name = "CImVoiceManagerMsg", .owned = Owned<&Svc::voiceManager>, .enroll = Forms<&Svc::voiceManager>,
    .create = [](Svc& s, Sink&) {
      s.voiceManager = std::make_unique<im::CImVoiceManagerMsg>();
      // The login is given the voice manager during create.
      s.imLogin->SetVoiceManager(s.voiceManager.get());
    },
    .wire = [](Svc& s, Sink&) {
      s.voiceManager->link().set(s.imLogin.get());
      // This is the adapter made in imChat's wire step. imChat is earlier in kBuild, so that wire
      // step has already run.
      s.voiceManager->SetRecentConnList(s.chatRecentContacts.get());
      s.voiceManager->SetBuddyList(s.buddyList.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.voiceManager->SetMyUid(uid); },
    .reset = [](Svc& s) { s.voiceManager->ReSet(1); },
};

// The login's workers.

constexpr ServiceSteps kWorkMyUinfo{
    .name = "CCDoWorkMyUinfo", .owned = Owned<&Svc::workMyUinfo>, .enroll = Forms<&Svc::workMyUinfo>,
    .create = [](Svc& s, Sink&) {
      // Built with the self information store. The user information service and the group list are
      // both made earlier.
      s.workMyUinfo = std::make_unique<im::CCDoWorkMyUinfo>(s.selfInfoStore.get());
      s.workMyUinfo->SetUInfo(s.uinfo.get());
      s.workMyUinfo->SetGroupList(s.groupList.get());
    },
    .wire = [](Svc& s, Sink&) {
      s.workMyUinfo->link().set(s.imLogin.get());
      s.workMyUinfo->SetLogin(s.imLogin.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.workMyUinfo->SetUid(uid); },
    .reset = [](Svc& s) { s.workMyUinfo->UnregisterSelfInfo(); },
};

constexpr ServiceSteps kWorkLogin{
    .name = "CCDoWorkLogin", .owned = Owned<&Svc::workLogin>, .enroll = Forms<&Svc::workLogin>,
    .create = [](Svc& s, Sink&) {
      // All five constructor arguments are made earlier in kBuild. The login receives this worker
      // only in its own wire step, once all of them exist.
      s.workLogin = std::make_unique<im::CCDoWorkLogin>(s.buddyList.get(), s.waitCheckList.get(),
                                                        s.workSet.get(), s.workChanel.get(), s.workMyUinfo.get());
    },
    .wire = [](Svc& s, Sink&) {
      s.workLogin->link().set(s.imLogin.get());
      s.workLogin->SetImId(s.imId.get());
    },
};

constexpr ServiceSteps kAddBuddy{
    .name = "CImAddBuddy", .owned = Owned<&Svc::addBuddy>, .enroll = Forms<&Svc::addBuddy>,
    .create = [](Svc& s, Sink&) { s.addBuddy = std::make_unique<im::CImAddBuddy>(); },
    .wire = [](Svc& s, Sink&) {
      s.addBuddy->link().set(s.imLogin.get());
      s.addBuddy->SetBuddyList(s.buddyList.get());
    },
};

constexpr ServiceSteps kBuddySearch{
    .name = "BuddySearch", .owned = Owned<&Svc::buddySearch>, .enroll = Forms<&Svc::buddySearch>,
    .create = [](Svc& s, Sink&) {
      // Built with the buddy list and the wait-check list. The wait-check list receives this
      // object back in its wire step.
      s.buddySearch = std::make_unique<im::BuddySearch>(s.buddyList.get(), s.waitCheckList.get());
      s.buddySearch->SetBlackList(s.blackList.get());
      s.buddySearch->reqTimeout().set(s.reqTimeout.get());
    },
    .wire = [](Svc& s, Sink&) { s.buddySearch->link().set(s.imLogin.get()); },
};

// Packets peers forward through the server: each service allows the URIs
// peers may send it.
constexpr ServiceSteps kForwardToPeer{
    .name = "CImForwardToPeer", .owned = Owned<&Svc::forwardToPeer>, .enroll = Forms<&Svc::forwardToPeer>,
    .create = [](Svc& s, Sink&) {
      // Every object this sender is handed to in this create is made earlier in kBuild, so all of
      // them exist here.
      s.forwardToPeer = std::make_unique<CImForwardToPeer>(s.dataHandler.get());
      s.forwardToPeer->SetLogin(s.imLogin.get());
      // Buddies invite one another into channels; the invitation must name its sender.
      s.workChanel->SetForwardToPeer(s.forwardToPeer.get());
      s.forwardToPeer->AllowPeerUri(im::CCDoWorkChanel::kUriInviteToChannel);
      s.voiceManager->SetForwardToPeer(s.forwardToPeer.get());
      s.sysMsg->SetForwardToPeer(s.forwardToPeer.get());
      s.p2pUi->SetForwarder(s.forwardToPeer.get());
      s.p2pVideo->SetForwarder(s.forwardToPeer.get());
    },
    .reset = [](Svc& s) { s.forwardToPeer->Reset(); },
};

constexpr ServiceSteps kContact{
    .name = "CImContact", .owned = Owned<&Svc::contact>, .enroll = Forms<&Svc::contact>,
    .create = [](Svc& s, Sink&) {
      s.contact = std::make_unique<im::CImContact>();
      // Made right after forwardToPeer, so it can take the sender during create; it has no wire
      // step.
      s.contact->link().set(s.imLogin.get());
      s.contact->SetForwardToPeer(s.forwardToPeer.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.contact->SetMyUid(uid); },
};

constexpr ServiceSteps kAppStatus{
    .name = "ImAppStatus", .owned = Owned<&Svc::appStatus>, .enroll = Forms<&Svc::appStatus>,
    .create = [](Svc& s, Sink&) {
      s.appStatus = std::make_unique<app::ImAppStatus>();
      s.appStatus->link().set(s.imLogin.get());
    },
};

// Process-wide and made on first use; the module releases it whoever made it.
constexpr ServiceSteps kTmpStatusTracker{
    .name = "TmpStatusTracker",
    .owned = {[](const Svc&) { return true; }, [](Svc&) { im::TmpStatusTracker::Release(); }},
    .create = [](Svc& s, Sink&) {
      // The tracker is never stored in Svc. Its Ownership reports it present in every case, so the
      // delete walk's step is Release, whether or not this create ran.
      im::TmpStatusTracker::GetInstance()->SetBuddyList(s.buddyList.get());
      im::TmpStatusTracker::GetInstance()->SetGUserStats(s.gUserStats.get());
    },
};

constexpr ServiceSteps kTroubleShot{
    .name = "CImTroubleShot", .owned = Owned<&Svc::troubleShot>,
    .create = [](Svc& s, Sink&) {
      s.troubleShot = std::make_unique<im::CImTroubleShot>();
      // Gets the monitor during create; it receives the login link only in wire, through SetLink.
      s.troubleShot->SetReqTimeout(s.reqTimeout.get());
    },
    .wire = [](Svc& s, Sink&) { s.troubleShot->SetLink(s.imLogin.get()); },
};

// Until it exists the login start worker skips it with a log line.
constexpr ServiceSteps kDataService{
    .name = "CImDataService", .owned = Owned<&Svc::dataService>, .enroll = Forms<&Svc::dataService>,
    .create = [](Svc& s, Sink&) {
      // Built with both engine objects and links to the login immediately.
      s.dataService = std::make_unique<imdatasv::CImDataService>(s.eventHandler.get(), s.dataHandler.get(), 0u);
      s.dataService->link().set(s.imLogin.get());
      s.dataService->SetTroubleShot(s.troubleShot.get());
      im::imLogin* login = s.imLogin.get();
      // The sender lambda captures the login pointer and passes each uri and body to
      // SendByUdpLink, returning its result.
      s.dataService->SetUdpLinkSender(
          [login](uint32_t uri, const sox::Marshallable& body) { return login->SendByUdpLink(uri, body); });
      s.imLogin->SetDataService(s.dataService.get());
      // The login and the login worker are both made earlier in kBuild.
      s.workLogin->SetDataService(s.dataService.get());
    },
    .reset = [](Svc& s) { s.dataService->Reset(); },
};

// Wrapped requests: sent over the UDP links in fragments, retried by the
// process-wide retry manager through the login.

constexpr ServiceSteps kFragmentChannel{
    .name = "UdpFragmentChannel", .owned = Owned<&Svc::fragmentChannel>,
    .create = [](Svc& s, Sink&) {
      s.fragmentChannel = std::make_unique<UdpFragmentChannel>();
      // Sends through the UDP link manager, which is made earlier in kBuild.
      s.fragmentChannel->SetUdpLinkManager(s.udpLinkManager.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.fragmentChannel->SetUid(uid); },
};

constexpr ServiceSteps kRetryManager{
    .name = "CImRetryManager", .owned = Owned<&Svc::retryManager>,
    .create = [](Svc& s, Sink&) {
      s.retryManager = std::make_unique<CImRetryManager>();
      // Published as the process-wide retry manager during create. It sends through the fragment
      // channel, the entry before this one, and through the login.
      CImRetryManager::SetInstance(s.retryManager.get());
      s.retryManager->SetFragmentChannel(s.fragmentChannel.get());
      s.retryManager->SetRequestSender(s.imLogin.get());
    },
    .reset = [](Svc& s) { s.retryManager->Reset(); },
};

constexpr ServiceSteps kWrapRequest{
    .name = "CImWrapRequest", .owned = Owned<&Svc::wrapRequest>, .enroll = Forms<&Svc::wrapRequest>,
    .create = [](Svc& s, Sink&) {
      s.wrapRequest = std::make_unique<CImWrapRequest>();
      s.wrapRequest->SetFragmentChannel(s.fragmentChannel.get());
      s.wrapRequest->SetDataHandler(s.dataHandler.get());
      // Uses the fragment channel, the data handler and the retry manager. The P2P log it gets is
      // the same one the login received.
      s.wrapRequest->SetRetryManager(s.retryManager.get());
      s.wrapRequest->SetP2PLog(&p2p::P2PLog::ForLogin());
    },
};

// Apps.

constexpr ServiceSteps kAppChat{
    .name = "CIMAppChat", .owned = Owned<&Svc::appChat>, .enroll = Forms<&Svc::appChat>,
    .create = [](Svc& s, Sink&) {
      s.appChat = std::make_unique<app::CIMAppChat>();
      // imChat and the app chat are given pointers to each other.
      s.imChat->SetAppChat(s.appChat.get());
      s.appChat->SetTextService(s.imChat.get());
      s.appChat->link().set(s.imLogin.get());
      s.appChat->SetForwardToPeer(s.forwardToPeer.get());
      // Peers send app byte messages; the service checks that each names its sender.
      s.forwardToPeer->AllowPeerUri(AppChatBinPacket::kUri);
    },
    .setUid = [](Svc& s, uint32_t uid) { s.appChat->SetMyUid(uid); },
    .reset = [](Svc& s) { s.appChat->SetMyUid(0); },
};

constexpr ServiceSteps kApp18Client{
    .name = "ImApp18Client", .owned = Owned<&Svc::app18Client>,
    .create = [](Svc& s, Sink&) {
      s.app18Client = std::make_unique<app::ImApp18Client>();
      // Attached to the app chat, made by the entry just before.
      s.app18Client->Attach(s.appChat.get());
    },
};

// Built once the core is wired and registered, each in one go.

constexpr ServiceSteps kService169Proxy{
    .name = "Service169Proxy", .owned = Owned<&Svc::service169Proxy>, .enroll = Forms<&Svc::service169Proxy>,
    .create = [](Svc& s, Sink&) { s.service169Proxy = std::make_unique<backend::Service169Proxy>(); },
    .wire = [](Svc& s, Sink&) { s.service169Proxy->SetLogin(s.imLogin.get()); },
};

constexpr ServiceSteps kService150Proxy{
    .name = "Service150Proxy", .owned = Owned<&Svc::service150Proxy>, .enroll = Forms<&Svc::service150Proxy>,
    .create = [](Svc& s, Sink&) { s.service150Proxy = std::make_unique<backend::Service150Proxy>(); },
    .wire = [](Svc& s, Sink&) { s.service150Proxy->SetLogin(s.imLogin.get()); },
};

constexpr ServiceSteps kAcctSafe{
    .name = "AcctSafe", .owned = Owned<&Svc::acctSafe>, .enroll = Forms<&Svc::acctSafe>,
    .create = [](Svc& s, Sink&) { s.acctSafe = std::make_unique<im::AcctSafe>(); },
    .wire = [](Svc& s, Sink&) {
      // Observes the login's AppPeer messages after any observers that earlier kLate entries add,
      // since each late entry is wired in turn.
      s.acctSafe->link().set(s.imLogin.get());
      s.acctSafe->SetLogin(s.imLogin.get());
      s.imLogin->getAppPeerWatchers()->addWatcher(s.acctSafe.get());
    },
};

constexpr ServiceSteps kVipInfo{
    .name = "CImVipInfo", .owned = Owned<&Svc::vipInfo>, .enroll = Forms<&Svc::vipInfo>,
    .create = [](Svc& s, Sink&) { s.vipInfo = std::make_unique<vip::CImVipInfo>(); },
    .wire = [](Svc& s, Sink&) {
      s.vipInfo->SetLogin(s.imLogin.get());
      s.imLogin->getAppPeerWatchers()->addWatcher(s.vipInfo.get());
      // The buddy list, made long before, receives the VIP information. The login is asked to pass
      // on kVipMoodUri.
      s.buddyList->SetVipInfo(s.vipInfo.get());
      s.imLogin->addAppPeerUri(vip::CImVipInfo::kVipMoodUri);
    },
};

constexpr ServiceSteps kVipExpression{
    .name = "VipExpression", .owned = Owned<&Svc::vipExpression>, .enroll = Forms<&Svc::vipExpression>,
    .create = [](Svc& s, Sink&) { s.vipExpression = std::make_unique<vip::VipExpression>(); },
    .wire = [](Svc& s, Sink&) { s.vipExpression->SetLogin(s.imLogin.get()); },
};

constexpr ServiceSteps kGeneralApp{
    .name = "CImGeneralApp", .owned = Owned<&Svc::generalApp>, .enroll = Forms<&Svc::generalApp>,
    .create = [](Svc& s, Sink&) {
      s.generalApp = std::make_unique<app::CImGeneralApp>();
      // Published through ProcessWide, so Destroy clears that pointer when the object is deleted.
      ProcessWide<app::CImGeneralApp>::Set(s.generalApp.get());
    },
    .setUid = [](Svc& s, uint32_t uid) { s.generalApp->SetMyUid(uid); },
};

// The buddy list shows statuses through it and asks for it after a login;
// the black list and a deleted buddy clear it; a login loads its cache; the
// chat asks it whether a sender is hidden from.
constexpr ServiceSteps kOnlinePrivilege{
    .name = "CVipOnlinePrivilege", .owned = Owned<&Svc::onlinePrivilege>, .enroll = Forms<&Svc::onlinePrivilege>,
    .create = [](Svc& s, Sink&) {
      s.onlinePrivilege = std::make_unique<im::CVipOnlinePrivilege>();
      // Published through ProcessWide during create, before its own wire step hands it out.
      ProcessWide<im::CVipOnlinePrivilege>::Set(s.onlinePrivilege.get());
    },
    .wire = [](Svc& s, Sink&) {
      s.onlinePrivilege->SetLogin(s.imLogin.get());
      s.onlinePrivilege->SetBuddyList(s.buddyList.get());
      s.p2pUi->SetOnlinePrivilege(s.onlinePrivilege.get());
      s.onlinePrivilege->SetGroupUserStats(s.gUserStats.get());
      s.gUserStats->SetOnlinePrivilege(s.onlinePrivilege.get());
      s.imLogin->getAppPeerWatchers()->addWatcher(s.onlinePrivilege.get());
      s.imLogin->addAppPeerUri(im::CVipOnlinePrivilege::kNotifyUri);
      s.buddyList->SetOnlinePrivilege(s.onlinePrivilege.get());
      // A second adapter, over the online privilege, made in wire and shared by the chat and the
      // voice manager. Everything else here takes the online privilege object directly.
      s.chatOnlinePrivilege = std::make_unique<ChatOnlinePrivilegeAdapter>(*s.onlinePrivilege);
      s.imChat->SetOnlinePrivilege(s.chatOnlinePrivilege.get());
      s.voiceManager->SetOnlinePrivilege(s.chatOnlinePrivilege.get());
      s.blackList->SetOnlinePrivilege(s.onlinePrivilege.get());
      s.imLogin->SetOnlinePrivilege(s.onlinePrivilege.get());
      s.workOther->SetOnlinePrivilege(s.onlinePrivilege.get());
    },
};

constexpr ServiceSteps kRequestLevelCtrl{
    .name = "CRequestLevelCtrl", .owned = Owned<&Svc::requestLevelCtrl>,
    .create = [](Svc& s, Sink&) {
      s.requestLevelCtrl = std::make_unique<im::CRequestLevelCtrl>();
      // Published as the process-wide instance during create; its logout step is Stop.
      im::CRequestLevelCtrl::SetInstance(s.requestLevelCtrl.get());
    },
    .reset = [](Svc& s) { s.requestLevelCtrl->Stop(); },
};

constexpr ServiceSteps kUidBatchDispatcher{
    .name = "UidBatchDispatcher", .owned = Owned<&Svc::uidBatchDispatcher>,
    .create = [](Svc& s, Sink&) {
      s.uidBatchDispatcher = std::make_unique<im::UidBatchDispatcher>();
      // Published as the process-wide instance during create; its logout step is clear.
      im::UidBatchDispatcher::SetInstance(s.uidBatchDispatcher.get());
    },
    .reset = [](Svc& s) { s.uidBatchDispatcher->clear(); },
};

// Made on the host's demand, not by the assembly; they go last and first.

constexpr ServiceSteps kPunchLoader{
    .name = "PunchLibLoader", .owned = Owned<&Svc::punchLoader>,
};

// It holds the video service's punch host; the calls give back its
// connections and sessions while it still exists.
constexpr ServiceSteps kPunchInstance{
    .name = "punchInstance",
    .owned = {[](const Svc& s) { return s.punchInstance != nullptr; }, [](Svc& s) {
                // kPunchInstance comes first in kDestroy, so the video service still exists to
                // drop the punch instance before Release.
                if (s.p2pVideo) s.p2pVideo->SetPunchInstance(nullptr);
                s.punchInstance->Release();
                // Nulling the raw pointer makes this entry's exists check report false. The login
                // received this slot's address during its create.
                s.punchInstance = nullptr;
              }},
};

// The engine objects, which every service is built with.
constexpr const ServiceSteps* kEngine[] = {&kSelfInfoStore, &kEventHandler, &kDataHandler};

// Building: each object after what its constructor and first wiring take.
// Wiring walks the same order once all of them exist.
constexpr const ServiceSteps* kBuild[] = {
    &kLbsLogin, &kImLogin, &kSysMsg, &kBuddyList, &kWaitCheckList, &kRecentConnList, &kImChat, &kReqTimeout,
    &kWorkSet, &kBlackList, &kWorkOther, &kBlockList, &kWorkChanel, &kHeadPhoto, &kGOfflineAction, &kGOfflineMsg,
    &kGroupGetSign, &kGMemberInfo, &kGetImId, &kUInfo, &kGInfoWatchers, &kGInfo, &kGSearchAction, &kSearchAction,
    &kGChat, &kGUserStats, &kStoreGTopic, &kGChatMsgCache, &kMsgSecure, &kQaSystem, &kPluginService,
    &kGTopicMsgManager, &kGameInfoCollector, &kGProperty, &kGroupList, &kGOwner, &kImId, &kImOnline, &kImSearch,
    &kMulChat, &kP2PUi, &kP2PVideo, &kUdpLinkManager, &kVoiceManager, &kWorkMyUinfo, &kWorkLogin, &kAddBuddy,
    &kBuddySearch, &kForwardToPeer, &kContact, &kAppStatus, &kTmpStatusTracker, &kTroubleShot, &kDataService,
    &kFragmentChannel, &kRetryManager, &kWrapRequest, &kAppChat, &kApp18Client,
};

// Registering, once the core is wired, in the fixed order. No URI is in two
// tables, so no table hides rows of another whatever the order.
constexpr const ServiceSteps* kEnroll[] = {
    &kDataService, &kWrapRequest, &kGSearchAction, &kSearchAction, &kBuddyList, &kWaitCheckList, &kImChat,
    &kBuddySearch, &kImLogin, &kLbsLogin, &kSysMsg, &kGInfo, &kGOwner, &kGroupList, &kBlackList, &kBlockList,
    &kWorkLogin, &kWorkChanel, &kWorkSet, &kWorkOther, &kWorkMyUinfo, &kAddBuddy, &kHeadPhoto, &kGetImId, &kUInfo,
    &kGOfflineAction, &kGOfflineMsg, &kGMemberInfo, &kGroupGetSign, &kImId, &kImOnline, &kImSearch, &kMulChat,
    &kGChat, &kGUserStats, &kStoreGTopic, &kGChatMsgCache, &kQaSystem, &kPluginService, &kMsgSecure, &kGProperty,
    &kGTopicMsgManager, &kGameInfoCollector, &kVoiceManager, &kContact, &kAppStatus, &kAppChat, &kP2PUi, &kP2PVideo,
    &kForwardToPeer,
};

// After the core, each built, wired and registered in one go: the backend
// proxies, then the services that observe the login's AppPeer messages in
// the order they hear them, then the request pacing.
constexpr const ServiceSteps* kLate[] = {
    &kService169Proxy, &kService150Proxy, &kAcctSafe, &kVipInfo, &kVipExpression, &kGeneralApp, &kOnlinePrivilege,
    &kRequestLevelCtrl, &kUidBatchDispatcher,
};

// The own uid, in the fixed order. The login and the self information are not
// told: the login is given it with each login.
constexpr const ServiceSteps* kSetUid[] = {
    &kImId, &kGetImId, &kUInfo, &kGInfo, &kGProperty, &kGroupGetSign, &kGroupList, &kStoreGTopic, &kGChatMsgCache,
    &kQaSystem, &kPluginService, &kGTopicMsgManager, &kGameInfoCollector, &kRecentConnList, &kBuddyList,
    &kWorkMyUinfo, &kWorkChanel, &kImOnline, &kBlackList, &kBlockList, &kGMemberInfo, &kGOfflineMsg, &kContact,
    &kMulChat, &kImSearch, &kVoiceManager, &kImChat, &kAppChat, &kGeneralApp, &kFragmentChannel,
};

// Logout, in the fixed order: the self information's observer stops and the
// recent list is saved to its file before the login logs out. Every service
// stays.
constexpr const ServiceSteps* kReset[] = {
    &kWorkMyUinfo, &kRecentConnList, &kVoiceManager, &kImLogin, &kSysMsg, &kBuddyList, &kWorkSet, &kWaitCheckList,
    &kGetImId, &kUInfo, &kHeadPhoto, &kWorkOther, &kImChat, &kGProperty, &kGroupGetSign, &kGInfo, &kGroupList,
    &kGMemberInfo, &kGTopicMsgManager, &kGChatMsgCache, &kQaSystem, &kPluginService, &kGChat, &kReqTimeout, &kMulChat,
    &kImSearch, &kForwardToPeer, &kAppChat, &kDataService, &kRetryManager, &kRequestLevelCtrl, &kUidBatchDispatcher,
};

// Deleting: the punch instance and the P2P services first (they hold the
// video's punch host and the login), the engine objects and the punch loader,
// which unloads the library, last.
constexpr const ServiceSteps* kDestroy[] = {
    &kPunchInstance, &kP2PUi, &kP2PVideo, &kBuddyList, &kWaitCheckList, &kRecentConnList, &kImChat, &kBuddySearch,
    &kLbsLogin, &kImLogin, &kSysMsg, &kBlackList, &kBlockList, &kWorkLogin, &kWorkChanel, &kWorkSet, &kWorkOther,
    &kWorkMyUinfo, &kAddBuddy, &kImSearch, &kGOfflineAction, &kGOfflineMsg, &kGMemberInfo, &kHeadPhoto, &kUInfo,
    &kGOwner, &kSearchAction, &kGSearchAction, &kImId, &kImOnline, &kGetImId, &kGroupGetSign, &kStoreGTopic,
    &kGChatMsgCache, &kQaSystem, &kPluginService, &kMsgSecure, &kGProperty, &kGTopicMsgManager, &kGameInfoCollector,
    &kGroupList, &kGChat, &kGUserStats, &kGInfo, &kGInfoWatchers, &kMulChat, &kReqTimeout, &kUdpLinkManager,
    &kVoiceManager, &kForwardToPeer, &kAppStatus, &kContact, &kAppChat, &kTmpStatusTracker, &kTroubleShot,
    &kSelfInfoStore, &kFragmentChannel, &kRetryManager, &kWrapRequest, &kService169Proxy, &kService150Proxy,
    &kAcctSafe, &kVipInfo, &kVipExpression, &kOnlinePrivilege, &kGeneralApp, &kDataService, &kRequestLevelCtrl,
    &kUidBatchDispatcher, &kApp18Client, &kDataHandler, &kEventHandler, &kPunchLoader,
};

// The build, own-uid and logout walks find the step they call; no order names
// an entry twice; whatever is built is deleted.
template <class Step>
constexpr bool EachHas(Order order, Step step) {
  // step is a pointer to a ServiceSteps member. Each entry's member is tested for being set; one
  // missing step fails the whole order.
  for (const ServiceSteps* each : order) {
    if (!(each->*step)) return false;
  }
  return true;
}
// Counts the appearances of entry; true only for exactly one, so both a duplicate and an absence
// fail.
constexpr bool Names(Order order, const ServiceSteps* entry) {
  int times = 0;
  for (const ServiceSteps* each : order) times += each == entry;
  return times == 1;
}
// True when every entry of order appears exactly once in in. Checking an order against itself
// therefore finds duplicates.
constexpr bool EachOnceIn(Order order, Order in) {
  for (const ServiceSteps* each : order) {
    if (!Names(in, each)) return false;
  }
  return true;
}
// Each walk that calls a step finds it set: create for the engine, build and late orders, and
// setUid and reset for their own orders. kEnroll has no such check here, and kLate includes
// entries with no enroll step.
static_assert(EachHas(kEngine, &ServiceSteps::create) && EachHas(kBuild, &ServiceSteps::create) &&
              EachHas(kLate, &ServiceSteps::create) &&
              EachHas(kSetUid, &ServiceSteps::setUid) && EachHas(kReset, &ServiceSteps::reset));
static_assert(EachOnceIn(kBuild, kBuild) && EachOnceIn(kEnroll, kEnroll) && EachOnceIn(kSetUid, kSetUid) &&
              EachOnceIn(kReset, kReset) && EachOnceIn(kDestroy, kDestroy));
// Whatever kEngine, kBuild or kLate creates appears once in kDestroy. kDestroy also holds entries
// with no create step, such as the punch loader and the punch instance.
static_assert(EachOnceIn(kEngine, kDestroy) && EachOnceIn(kBuild, kDestroy) && EachOnceIn(kLate, kDestroy));

}  // namespace

const FixedOrders& Orders() {
  // A function-local static, built on the first call and kept from then on. It holds the seven
  // orders in the same sequence as the FixedOrders fields.
  static const FixedOrders orders{kEngine, kBuild, kEnroll, kLate, kSetUid, kReset, kDestroy};
  return orders;
}

}  // namespace protocol::assembly
