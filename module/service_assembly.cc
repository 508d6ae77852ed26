#include "module/service_assembly.h"

#include <utility>

#include "module/assembly_observer.h"
#include "engine/process_wide.h"
#include "p2p/common/p2p_log.h"
#include "p2p/service/buddy_list_presence.h"

namespace protocol {
namespace {

using Step = AssemblyObserver::Step;

template <class T, class... Args>
std::unique_ptr<T> Create(const char* name, Args&&... args) {
  auto made = std::make_unique<T>(std::forward<Args>(args)...);
  AssemblyObserver::Note(Step::Create, name);
  return made;
}

// Makes the new object the process-wide instance of its class.
template <class T, class... Args>
std::unique_ptr<T> CreateProcessWide(const char* name, Args&&... args) {
  auto made = Create<T>(name, std::forward<Args>(args)...);
  ProcessWide<T>::Set(made.get());
  return made;
}

// A process-wide pointer to the object goes with it.
template <class T>
void Delete(std::unique_ptr<T>& owned, const char* name) {
  if (!owned) return;
  ProcessWide<T>::Clear(owned.get());
  owned.reset();
  AssemblyObserver::Note(Step::Delete, name);
}

// Records that setMyUid or resetAll reached the service.
void Reached(Step step, const char* name) { AssemblyObserver::Note(step, name); }

}  // namespace

ServiceAssembly::ServiceAssembly(ModuleServices& services, ModuleMsgSinkImp& sink)
    : s_(services), sink_(sink) {}

template <class C>
void ServiceAssembly::registerForms(const char* name, const FormTable<C>& table, C* target) {
  s_.dataHandler->addForms(table, target);
  AssemblyObserver::Note(Step::Register, name);
  AssemblyObserver::NoteRows(name, table.rows());
}

IProxySettingsProvider* ServiceAssembly::proxySettings() {
  ProtocolMgr* host = sink_.protocolMgr();
  return host ? host->proxySettings() : nullptr;
}

void ServiceAssembly::createEngineObjects() {
  s_.selfInfoStore = Create<SelfInfoStore>("SelfInfoStore");
  s_.eventHandler = Create<WinEventHandler>("WinEventHandler");
  s_.dataHandler = Create<ModuleWinDataHandler>("ModuleWinDataHandler");
}

void ServiceAssembly::run() {
  createLogins();
  createSysMsg();
  createBuddyLists();
  createReqTimeout();
  createWorkObjects();
  createOfflineGroupServices();
  createGroupMemberInfo();
  createInfoServices();
  createSearchChatAndTopics();
  createGroupProperty();
  createGroupList();
  createGroupOwner();
  createImIdAndOnline();
  createImSearchAndMulChat();
  createP2P();
  createUdpLinkManager();
  createVoiceManager();
  createLoginWorkers();
  createForwardToPeer();
  createContactAndAppStatus();
  wireTmpStatusTracker();
  createTroubleShot();
  createDataService();
  createRetryPath();
  wireLoginWorker();
  createAppChat();
  wireLbsLogin();
  wireBuddyAndChat();
  wireGroupSenders();
  wireBuddyListHelpers();
  wireWorkSenders();
  wireAddBuddyAndInfoSenders();
  observeLogin();
  wireGroupMiscSenders();
  registerCoreTables();
  registerChatAndGroupTables();
  registerPropertyAndTopics();
  registerVoiceAndApps();
  wireAppPeers();
  registerP2P();
  setProcessWideLists();
  createBackendProxies();
  createAcctSafe();
  createVipInfo();
  createVipExpression();
  createGeneralApp();
  createVipOnlinePrivilege();
  createRequestPacing();
}

// CImLbsLogin, then imLogin, each created with (WinEventHandler,
// ModuleWinDataHandler, proxy settings); the host is asked for the proxy
// settings anew for each of them.
void ServiceAssembly::createLogins() {
  s_.lbsLogin = Create<im::CImLbsLogin>("CImLbsLogin", s_.eventHandler.get(), s_.dataHandler.get(), proxySettings());
  s_.imLogin = Create<im::imLogin>("imLogin", s_.eventHandler.get(), s_.dataHandler.get(), proxySettings());
  // The punch component is loaded on the host's demand; the controller looks
  // for it when a login needs it.
  s_.imLogin->SetPunchInstanceSlot(&s_.punchInstance);
  // The P2P log opens with the account at every login.
  s_.imLogin->SetP2PLog(&p2p::P2PLog::ForLogin());
}

// sysMsg; it gets imLogin.
void ServiceAssembly::createSysMsg() {
  s_.sysMsg = Create<im::sysMsg>("sysMsg");
  s_.sysMsg->SetLogin(s_.imLogin.get());
}

// BuddyList, WaitCheckList, RecentConnList (BuddyList), imChat.
void ServiceAssembly::createBuddyLists() {
  s_.buddyList = Create<im::BuddyList>("BuddyList");
  s_.waitCheckList = Create<im::WaitCheckList>("WaitCheckList");
  s_.recentConnList = Create<im::RecentConnList>("RecentConnList", s_.buddyList.get());
  s_.imChat = Create<im::imChat>("imChat");
}

// CIMReqTimeout, made process-wide; it gets the sender; imLogin and BuddyList
// get it.
void ServiceAssembly::createReqTimeout() {
  s_.reqTimeout = Create<imreqtimeout::CIMReqTimeout>("CIMReqTimeout");
  imreqtimeout::CIMReqTimeout::SetInstance(s_.reqTimeout.get());
  s_.reqTimeout->link().set(s_.imLogin.get());
  s_.reqTimeout->SetAddressSource(s_.imLogin.get());
  s_.imLogin->set(s_.reqTimeout.get());
  s_.buddyList->set(s_.reqTimeout.get());
}

// CCDoWorkSet (gets the monitor), CCDoBlackList, CCDoWorkOther (CCDoBlackList,
// BuddyList; gets the monitor), CCDoBlockList, CCDoWorkChanel (CCDoBlackList;
// gets BuddyList), CImHeadPhoto (gets BuddyList).
void ServiceAssembly::createWorkObjects() {
  s_.workSet = Create<im::CCDoWorkSet>("CCDoWorkSet");
  s_.workSet->reqTimeout().set(s_.reqTimeout.get());
  s_.blackList = Create<im::CCDoBlackList>("CCDoBlackList");
  s_.workOther = Create<im::CCDoWorkOther>("CCDoWorkOther", s_.blackList.get(), s_.buddyList.get());
  s_.workOther->SetReqTimeout(s_.reqTimeout.get());
  s_.blockList = Create<im::CCDoBlockList>("CCDoBlockList");
  s_.workChanel = Create<im::CCDoWorkChanel>("CCDoWorkChanel", s_.blackList.get());
  s_.workChanel->SetBuddyList(s_.buddyList.get());
  s_.headPhoto = Create<im::CImHeadPhoto>("CImHeadPhoto");
  s_.headPhoto->SetBuddyList(s_.buddyList.get());
}

// CGofflineAction (ModuleWinDataHandler) and CGofflineMsg; CGofflineMsg gets
// CCDoBlackList and imChat; CGofflineAction gets the monitor.
void ServiceAssembly::createOfflineGroupServices() {
  s_.gOfflineAction = Create<goffline::CGofflineAction>("CGofflineAction", s_.dataHandler.get());
  s_.gOfflineAction->reqTimeout().set(s_.reqTimeout.get());
  s_.gOfflineMsg = Create<gofflinemsg::CGofflineMsg>("CGofflineMsg");
  s_.gOfflineMsg->SetImChat(s_.imChat.get());
}

// CGroupGetSign (a bare LinkHolder), then CGmemberInfo, which gets
// CGroupGetSign and the monitor.
void ServiceAssembly::createGroupMemberInfo() {
  s_.groupGetSign = Create<gcheck::CGroupGetSign>("CGroupGetSign");
  s_.gMemberInfo = Create<gmemberinfo::CGmemberInfo>("CGmemberInfo");
  s_.gMemberInfo->SetGroupGetSign(s_.groupGetSign.get());
  s_.gMemberInfo->reqTimeout().set(s_.reqTimeout.get());
}

// CImGetImId, CImUInfo (gets BuddyList), CGInfoWatcherList, GInfo; GInfo's
// CGInfoManager gets CGInfoWatcherList and the monitor.
void ServiceAssembly::createInfoServices() {
  s_.getImId = Create<im::CImGetImId>("CImGetImId");
  s_.uinfo = Create<im::CImUInfo>("CImUInfo");
  s_.uinfo->SetBuddyList(s_.buddyList.get());
  s_.gInfoWatchers = Create<ginfo::CGInfoWatcherList>("CGInfoWatcherList");
  s_.gInfo = Create<ginfo::GInfo>("GInfo");
  s_.gInfo->manager()->SetHostList(s_.gInfoWatchers.get());
  s_.gInfo->manager()->reqTimeout().set(s_.reqTimeout.get());
}

// CGSearchAction, CSearchAction, CGChat, CGUserStats (gets BuddyList),
// CStoreGTopic, CGChatMsgCache (gets RecentConnList and CGInfoManager),
// CMsgSecure, CQASystem, CPluginService (1), CGTopicMsgManager (gets GInfo's
// role view), CGameInfoCollector (imLogin gets it).
void ServiceAssembly::createSearchChatAndTopics() {
  s_.gSearchAction = Create<gsearch::CGSearchAction>("CGSearchAction");
  s_.searchAction = Create<search::CSearchAction>("CSearchAction");
  s_.gChat = Create<gchat::CGChat>("CGChat");
  s_.gUserStats = Create<glist::CGUserStats>("CGUserStats");
  s_.gUserStats->SetBuddyList(s_.buddyList.get());
  s_.storeGTopic = Create<store::CStoreGTopic>("CStoreGTopic");
  s_.gChatMsgCache = Create<gmsgcache::CGChatMsgCache>("CGChatMsgCache");
  s_.gChatMsgCache->SetRecentConnList(s_.recentConnList.get());
  s_.gChatMsgCache->SetGInfoStore(s_.gInfo->manager());
  s_.msgSecure = Create<im::CMsgSecure>("CMsgSecure");
  s_.qaSystem = Create<qa::CQASystem>("CQASystem");
  s_.pluginService = Create<plugin::CPluginService>("CPluginService");
  s_.gTopicMsgManager = Create<gmsgcache::CGTopicMsgManager>("CGTopicMsgManager");
  s_.gTopicMsgManager->SetRoleView(s_.gInfo->roleView());
  s_.gameInfoCollector = Create<imgame::CGameInfoCollector>("CGameInfoCollector");
  s_.imLogin->SetGameInfoCollector(s_.gameInfoCollector.get());
}

// CGProperty; it gets CGroupGetSign; GInfo gets CGProperty.
void ServiceAssembly::createGroupProperty() {
  s_.gProperty = Create<gprops::CGProperty>("CGProperty");
  s_.gProperty->SetGroupGetSign(s_.groupGetSign.get());
  s_.gInfo->SetProperty(s_.gProperty.get());
}

// CGroupList. GInfo observes CGroupList; CGroupList gets the monitor;
// CGroupList, CGProperty, CGmemberInfo and RecentConnList observe CGInfoManager,
// in that order; CGroupList observes CGProperty; CGProperty gets CGInfoManager,
// CGroupList and the monitor.
void ServiceAssembly::createGroupList() {
  s_.groupList = Create<glist::CGroupList>("CGroupList");
  s_.groupList->reqTimeout().set(s_.reqTimeout.get());
  s_.groupList->SetLogin(s_.imLogin.get());
  s_.groupList->addWatcher(s_.gInfo.get());
  s_.gInfo->manager()->addWatcher(s_.groupList.get());
  s_.gInfo->manager()->addWatcher(s_.gProperty.get());
  s_.gInfo->manager()->addWatcher(s_.gMemberInfo.get());
  s_.gInfo->manager()->addWatcher(s_.recentConnList.get());
  s_.gProperty->SetGInfoManager(s_.gInfo->manager());
  s_.gProperty->SetGroupList(s_.groupList.get());
  s_.gProperty->addWatcher(s_.groupList->propsWatcher());
  s_.gProperty->reqTimeout().set(s_.reqTimeout.get());
}

// CGOwner; CGInfoManager and CGChatMsgCache get CGroupList.
void ServiceAssembly::createGroupOwner() {
  s_.gOwner = Create<glist::CGOwner>("CGOwner");
  s_.gInfo->manager()->SetGroupList(s_.groupList.get());
  s_.gChatMsgCache->SetGroupList(s_.groupList.get());
}

// CImId (gets BuddyList and the sender), CImOnline (gets BuddyList and the
// sender).
void ServiceAssembly::createImIdAndOnline() {
  s_.imId = Create<im::CImId>("CImId");
  s_.imId->SetBuddyList(s_.buddyList.get());
  s_.imId->link().set(s_.imLogin.get());
  s_.imOnline = Create<im::CImOnline>("CImOnline");
  s_.imOnline->SetBuddyList(s_.buddyList.get());
  s_.imOnline->link().set(s_.imLogin.get());
}

// IMSearch (gets the sender and the monitor), CMulChatManager.
void ServiceAssembly::createImSearchAndMulChat() {
  s_.imSearch = Create<im::IMSearch>("IMSearch");
  s_.imSearch->link().set(s_.imLogin.get());
  s_.imSearch->reqTimeout().set(s_.reqTimeout.get());
  s_.mulChat = Create<im::CMulChatManager>("CMulChatManager");
}

// P2PUiImp and ImP2PVideoImp, imLogin gets both; P2PUiImp gets ImP2PVideoImp.
void ServiceAssembly::createP2P() {
  s_.p2pUi = Create<p2p::P2PUiImp>("P2PUiImp");
  s_.p2pUiPresence = std::make_unique<p2p::BuddyListPresence>(s_.buddyList.get());
  s_.p2pUi->SetBuddyList(s_.p2pUiPresence.get());
  s_.imLogin->SetP2PUi(s_.p2pUi.get());
  s_.p2pVideo = Create<p2p::ImP2PVideoImp>("ImP2PVideoImp");
  s_.p2pVideo->SetBuddyList(s_.p2pUiPresence.get());
  s_.p2pVideo->SetRecentAdder([list = s_.recentConnList.get()](uint32_t uid) {
    if (list) list->addRecentBuddy(uid);
  });
  s_.imLogin->SetP2PVideo(s_.p2pVideo.get());
  s_.p2pUi->SetP2PVideo(s_.p2pVideo.get());
}

// CUdpLinkManager (WinEventHandler, ModuleWinDataHandler, the login
// controller's link-event sink); it gets CImLbsLogin; its first UDP link with
// CreateUdpLink(1); imLogin gets it; imLogin and CGChatMsgCache observe it, in
// that order.
void ServiceAssembly::createUdpLinkManager() {
  s_.udpLinkManager = Create<channel::CUdpLinkManager>("CUdpLinkManager", s_.eventHandler.get(), s_.dataHandler.get(),
                                                       s_.imLogin.get());
  s_.lbsLogin->SetUdpRoutePool(s_.udpLinkManager.get());
  s_.udpLinkManager->CreateUdpLink(1);
  s_.imLogin->SetUdpLinkManager(s_.udpLinkManager.get());
  s_.udpLinkManager->addWatcher(s_.imLogin.get());
  s_.udpLinkManager->addWatcher(s_.gChatMsgCache->linkWatcher());
  s_.gChatRoutes = std::make_unique<LoginGChatRoutes>(s_.imLogin.get(), s_.udpLinkManager.get());
}

// CImVoiceManagerMsg; imLogin gets it.
void ServiceAssembly::createVoiceManager() {
  s_.voiceManager = Create<im::CImVoiceManagerMsg>("CImVoiceManagerMsg");
  s_.imLogin->SetVoiceManager(s_.voiceManager.get());
}

// CCDoWorkMyUinfo (SelfInfoStore), CCDoWorkLogin (BuddyList, WaitCheckList,
// CCDoBlackList, CCDoBlockList, CCDoWorkSet, CCDoWorkChanel, imLogin,
// CCDoWorkMyUinfo), CImAddBuddy, BuddySearch (BuddyList, WaitCheckList, 0,
// CImAddBuddy). BuddySearch gets CCDoBlackList and the monitor;
// CCDoWorkMyUinfo gets CImUInfo and CGroupList; GInfo gets SelfInfoStore.
void ServiceAssembly::createLoginWorkers() {
  s_.workMyUinfo = Create<im::CCDoWorkMyUinfo>("CCDoWorkMyUinfo", s_.selfInfoStore.get());
  s_.workLogin = Create<im::CCDoWorkLogin>("CCDoWorkLogin", s_.buddyList.get(), s_.waitCheckList.get(),
                                           s_.workSet.get(), s_.workChanel.get(), s_.workMyUinfo.get());
  s_.addBuddy = Create<im::CImAddBuddy>("CImAddBuddy");
  s_.buddySearch = Create<im::BuddySearch>("BuddySearch", s_.buddyList.get(), s_.waitCheckList.get());
  s_.buddySearch->SetBlackList(s_.blackList.get());
  s_.buddySearch->reqTimeout().set(s_.reqTimeout.get());
  s_.workMyUinfo->SetUInfo(s_.uinfo.get());
  s_.workMyUinfo->SetGroupList(s_.groupList.get());
  s_.gInfo->SetSelfInfoStore(s_.selfInfoStore.get());
}

// CImForwardToPeer (ModuleWinDataHandler); it gets imLogin; CImVoiceManagerMsg
// gets it; the forwarded-packet receivers of P2PUiImp and ImP2PVideoImp get it
// and are registered with it, in that order; sysMsg gets it.
void ServiceAssembly::createForwardToPeer() {
  s_.forwardToPeer = Create<CImForwardToPeer>("CImForwardToPeer", s_.dataHandler.get());
  s_.forwardToPeer->SetLogin(s_.imLogin.get());
  // Buddies invite one another into channels; the invitation must name its sender.
  s_.workChanel->SetForwardToPeer(s_.forwardToPeer.get());
  s_.forwardToPeer->AllowPeerUri(im::CCDoWorkChanel::kUriInviteToChannel);
  // Each allows the URIs peers may forward to it.
  s_.voiceManager->SetForwardToPeer(s_.forwardToPeer.get());
  s_.sysMsg->SetForwardToPeer(s_.forwardToPeer.get());
  s_.p2pUi->SetForwarder(s_.forwardToPeer.get());
  s_.p2pVideo->SetForwarder(s_.forwardToPeer.get());
}

// CImContact (gets the sender and CImForwardToPeer); ImAppStatus (gets imLogin).
void ServiceAssembly::createContactAndAppStatus() {
  s_.contact = Create<im::CImContact>("CImContact");
  s_.contact->link().set(s_.imLogin.get());
  s_.contact->SetForwardToPeer(s_.forwardToPeer.get());
  s_.appStatus = Create<app::ImAppStatus>("ImAppStatus");
  s_.appStatus->link().set(s_.imLogin.get());
}

// TmpStatusTracker gets BuddyList and CGUserStats as its status listeners.
void ServiceAssembly::wireTmpStatusTracker() {
  im::TmpStatusTracker::GetInstance()->SetBuddyList(s_.buddyList.get());
  im::TmpStatusTracker::GetInstance()->SetGUserStats(s_.gUserStats.get());
  AssemblyObserver::Note(Step::Create, "TmpStatusTracker");
}

// CImTroubleShot; CGInfoManager gets BuddyList; CImTroubleShot gets the monitor.
void ServiceAssembly::createTroubleShot() {
  s_.troubleShot = Create<im::CImTroubleShot>("CImTroubleShot");
  s_.troubleShot->SetReqTimeout(s_.reqTimeout.get());
  s_.gInfo->manager()->SetBuddyList(s_.buddyList.get());
}

// CImDataService (WinEventHandler, ModuleWinDataHandler, 0); it gets the sender
// and CImTroubleShot; imLogin and CCDoWorkLogin get it. Register it. Until it
// exists the login start worker skips it with a log line.
void ServiceAssembly::createDataService() {
  s_.dataService =
      Create<imdatasv::CImDataService>("CImDataService", s_.eventHandler.get(), s_.dataHandler.get(), 0u);
  s_.dataService->link().set(s_.imLogin.get());
  s_.dataService->SetTroubleShot(s_.troubleShot.get());
  im::imLogin* login = s_.imLogin.get();
  s_.dataService->SetUdpLinkSender(
      [login](uint32_t uri, const sox::Marshallable& body) { return login->SendByUdpLink(uri, body); });
  s_.imLogin->SetDataService(s_.dataService.get());
  s_.workLogin->SetDataService(s_.dataService.get());
  registerForms("CImDataService", imdatasv::CImDataService::GetFormTable(), s_.dataService.get());
}

// UdpFragmentChannel, CImRetryManager (made process-wide) and CImWrapRequest.
// UdpFragmentChannel gets CUdpLinkManager; CImRetryManager gets
// UdpFragmentChannel and imLogin; CImWrapRequest gets UdpFragmentChannel,
// ModuleWinDataHandler and CImRetryManager. Register CImWrapRequest.
void ServiceAssembly::createRetryPath() {
  s_.fragmentChannel = Create<UdpFragmentChannel>("UdpFragmentChannel");
  s_.retryManager = Create<CImRetryManager>("CImRetryManager");
  CImRetryManager::SetInstance(s_.retryManager.get());
  s_.wrapRequest = Create<CImWrapRequest>("CImWrapRequest");
  s_.fragmentChannel->SetUdpLinkManager(s_.udpLinkManager.get());
  s_.retryManager->SetFragmentChannel(s_.fragmentChannel.get());
  s_.retryManager->SetRequestSender(s_.imLogin.get());
  s_.wrapRequest->SetFragmentChannel(s_.fragmentChannel.get());
  s_.wrapRequest->SetDataHandler(s_.dataHandler.get());
  s_.wrapRequest->SetRetryManager(s_.retryManager.get());
  registerForms("CImWrapRequest", CImWrapRequest::GetFormTable(), s_.wrapRequest.get());
  s_.gSearchAction->SetRoutes(s_.gChatRoutes.get());
  registerForms("CGSearchAction", gsearch::CGSearchAction::GetFormTable(), s_.gSearchAction.get());
  s_.searchAction->SetRoutes(s_.gChatRoutes.get());
  s_.searchAction->reqTimeout().set(s_.reqTimeout.get());
  registerForms("CSearchAction", search::CSearchAction::GetFormTable(), s_.searchAction.get());
}

// imLogin gets CCDoWorkLogin; CCDoWorkLogin gets CGroupList's host interface.
void ServiceAssembly::wireLoginWorker() { s_.imLogin->SetWorkLogin(s_.workLogin.get()); }

// CIMAppChat; imChat gets it; it gets imChat, the sender and CImForwardToPeer.
// ImApp18Client, attached to CIMAppChat.
void ServiceAssembly::createAppChat() {
  s_.appChat = Create<app::CIMAppChat>("CIMAppChat");
  s_.imChat->SetAppChat(s_.appChat.get());
  s_.appChat->SetTextService(s_.imChat.get());
  s_.appChat->link().set(s_.imLogin.get());
  s_.appChat->SetForwardToPeer(s_.forwardToPeer.get());
  // Peers send app byte messages; the service checks that each names its sender.
  s_.forwardToPeer->AllowPeerUri(AppChatBinPacket::kUri);
  s_.app18Client = Create<app::ImApp18Client>("ImApp18Client");
  s_.app18Client->Attach(s_.appChat.get());
}

// CImLbsLogin gets imLogin; imLogin gets CImLbsLogin and SelfInfoStore.
void ServiceAssembly::wireLbsLogin() {
  s_.lbsLogin->SetImLogin(s_.imLogin.get());
  s_.imLogin->SetLbsLogin(s_.lbsLogin.get());
  s_.imLogin->SetSelfInfoStore(s_.selfInfoStore.get());
}

// BuddyList gets the sender, RecentConnList, CCDoBlockList, CCDoWorkOther and
// imChat. WaitCheckList gets the sender, BuddyList and BuddySearch. imChat gets
// the sender, RecentConnList, imLogin, CImForwardToPeer, BuddyList,
// CCDoBlackList, CCDoBlockList, SelfInfoStore and CCDoWorkSet.
void ServiceAssembly::wireBuddyAndChat() {
  s_.buddyList->set(s_.imLogin.get());
  s_.buddyList->SetRecentConnList(s_.recentConnList.get());
  s_.buddyList->SetBlockListService(s_.blockList.get());
  s_.buddyList->SetWorkOther(s_.workOther.get());
  s_.waitCheckList->link().set(s_.imLogin.get());
  s_.waitCheckList->SetBuddySearch(s_.buddySearch.get());
  s_.buddyList->SetImChat(s_.imChat.get());
  s_.imChat->SetLogin(s_.imLogin.get());
  s_.imChat->SetBuddyList(s_.buddyList.get());
  s_.imChat->SetBlackList(s_.blackList.get());
  s_.imChat->SetBlockList(s_.blockList.get());
  s_.imChat->SetWorkSet(s_.workSet.get());
  s_.chatRecentContacts = std::make_unique<ChatRecentContactsAdapter>(*s_.recentConnList);
  s_.imChat->SetRecentConnList(s_.chatRecentContacts.get());
  // Its messages' acknowledgement time-outs and the offline fetch's.
  s_.imChat->reqTimeout().set(s_.reqTimeout.get());
  s_.imChat->SetForwardToPeer(s_.forwardToPeer.get());
  s_.imChat->SetSelfInfoStore(s_.selfInfoStore.get());
}

// GInfo gets the sender in both its link holders; CGOwner and CGroupList get
// the sender; CGSearchAction gets the sender and is registered; CSearchAction
// gets the sender and the monitor and is registered; BuddySearch gets the sender.
void ServiceAssembly::wireGroupSenders() {
  s_.gInfo->link().set(s_.imLogin.get());
  s_.gInfo->logWatcher().link().set(s_.imLogin.get());
  s_.gInfo->SetLogin(s_.imLogin.get());
  s_.gOwner->link().set(s_.imLogin.get());
  s_.groupList->link().set(s_.imLogin.get());
  s_.buddySearch->link().set(s_.imLogin.get());
}

// BuddyList gets CCDoBlackList, CImId and CImOnline; imLogin gets BuddyList.
void ServiceAssembly::wireBuddyListHelpers() {
  s_.buddyList->SetBlackListService(s_.blackList.get());
  s_.buddyList->SetImOnline(s_.imOnline.get());
  s_.imLogin->SetBuddyList(s_.buddyList.get());
}

// CCDoBlackList, CCDoBlockList, CCDoWorkLogin, CCDoWorkChanel, CCDoWorkSet,
// CCDoWorkOther and CCDoWorkMyUinfo get the sender; CCDoWorkLogin gets CImId,
// CImOnline and imChat.
void ServiceAssembly::wireWorkSenders() {
  s_.blackList->link().set(s_.imLogin.get());
  s_.blockList->link().set(s_.imLogin.get());
  s_.workChanel->link().set(s_.imLogin.get());
  s_.workSet->link().set(s_.imLogin.get());
  s_.workOther->link().set(s_.imLogin.get());
  s_.workMyUinfo->link().set(s_.imLogin.get());
  s_.workMyUinfo->SetLogin(s_.imLogin.get());
  s_.workLogin->link().set(s_.imLogin.get());
  s_.workLogin->SetImId(s_.imId.get());
}

// CImAddBuddy gets the sender and BuddyList; CImGetImId, CImUInfo and
// CImHeadPhoto get the sender.
void ServiceAssembly::wireAddBuddyAndInfoSenders() {
  s_.addBuddy->link().set(s_.imLogin.get());
  s_.addBuddy->SetBuddyList(s_.buddyList.get());
  s_.getImId->link().set(s_.imLogin.get());
  s_.uinfo->link().set(s_.imLogin.get());
  s_.headPhoto->link().set(s_.imLogin.get());
}

// CCDoWorkLogin observes imLogin: the only observer init attaches there.
void ServiceAssembly::observeLogin() { s_.imLogin->addWatcher(s_.workLogin.get()); }

// CGofflineAction, CGofflineMsg, CGmemberInfo, CImHeadPhoto (again) and
// CGroupGetSign get the sender.
void ServiceAssembly::wireGroupMiscSenders() {
  s_.gMemberInfo->link().set(s_.imLogin.get());
  s_.groupGetSign->set(s_.imLogin.get());
  im::imLogin* login = s_.imLogin.get();
  s_.groupGetSign->SetServiceRoute([login](const std::vector<uint32_t>& uids, const std::vector<uint32_t>& services,
                                           uint32_t uri, const sox::Marshallable& packet) {
    return login->SendToServices(uids, services, uri, packet);
  });
  s_.gOfflineAction->SetRoutes(s_.gChatRoutes.get());
  s_.gOfflineMsg->SetRoutes(s_.gChatRoutes.get());
}

// Register, in order: BuddyList, WaitCheckList, imChat, BuddySearch, imLogin,
// CImLbsLogin, sysMsg, CGInfoManager (GInfo's manager is the target), CGOwner,
// CGroupList, CCDoBlackList, CCDoBlockList, CCDoWorkLogin, CCDoWorkChanel,
// CCDoWorkSet, CCDoWorkOther, CCDoWorkMyUinfo, CImAddBuddy, CImHeadPhoto,
// CImGetImId, CImUInfo, CGofflineAction, CGofflineMsg, CGmemberInfo,
// CGroupGetSign, CImId, CImOnline, IMSearch.
void ServiceAssembly::registerCoreTables() {
  registerForms("BuddyList", im::BuddyList::GetFormTable(), s_.buddyList.get());
  registerForms("WaitCheckList", im::WaitCheckList::GetFormTable(), s_.waitCheckList.get());
  registerForms("imChat", im::imChat::GetFormTable(), s_.imChat.get());
  registerForms("BuddySearch", im::BuddySearch::GetFormTable(), s_.buddySearch.get());
  registerForms("imLogin", im::imLogin::GetFormTable(), s_.imLogin.get());
  registerForms("CImLbsLogin", im::CImLbsLogin::GetFormTable(), s_.lbsLogin.get());
  registerForms("sysMsg", im::sysMsg::GetFormTable(), s_.sysMsg.get());
  registerForms("CGInfoManager", ginfo::CGInfoManager::GetFormTable(), s_.gInfo->manager());
  registerForms("CGOwner", glist::CGOwner::GetFormTable(), s_.gOwner.get());
  registerForms("CGroupList", glist::CGroupList::GetFormTable(), s_.groupList.get());
  registerForms("CCDoBlackList", im::CCDoBlackList::GetFormTable(), s_.blackList.get());
  registerForms("CCDoBlockList", im::CCDoBlockList::GetFormTable(), s_.blockList.get());
  registerForms("CCDoWorkLogin", im::CCDoWorkLogin::GetFormTable(), s_.workLogin.get());
  registerForms("CCDoWorkChanel", im::CCDoWorkChanel::GetFormTable(), s_.workChanel.get());
  registerForms("CCDoWorkSet", im::CCDoWorkSet::GetFormTable(), s_.workSet.get());
  registerForms("CCDoWorkOther", im::CCDoWorkOther::GetFormTable(), s_.workOther.get());
  registerForms("CCDoWorkMyUinfo", im::CCDoWorkMyUinfo::GetFormTable(), s_.workMyUinfo.get());
  registerForms("CImAddBuddy", im::CImAddBuddy::GetFormTable(), s_.addBuddy.get());
  registerForms("CImHeadPhoto", im::CImHeadPhoto::GetFormTable(), s_.headPhoto.get());
  registerForms("CImGetImId", im::CImGetImId::GetFormTable(), s_.getImId.get());
  registerForms("CImUInfo", im::CImUInfo::GetFormTable(), s_.uinfo.get());
  registerForms("CGofflineAction", goffline::CGofflineAction::GetFormTable(), s_.gOfflineAction.get());
  registerForms("CGofflineMsg", gofflinemsg::CGofflineMsg::GetFormTable(), s_.gOfflineMsg.get());
  registerForms("CGmemberInfo", gmemberinfo::CGmemberInfo::GetFormTable(), s_.gMemberInfo.get());
  registerForms("CGroupGetSign", gcheck::CGroupGetSign::GetFormTable(), s_.groupGetSign.get());
  registerForms("CImId", im::CImId::GetFormTable(), s_.imId.get());
  registerForms("CImOnline", im::CImOnline::GetFormTable(), s_.imOnline.get());
  registerForms("IMSearch", im::IMSearch::GetFormTable(), s_.imSearch.get());
}

// CMulChatManager gets the sender and is registered. CGChat and CGUserStats get
// the sender; CGChat is registered, then CGUserStats. CStoreGTopic gets the
// sender and the monitor and is registered. Then CGChatMsgCache, CQASystem,
// CPluginService and CMsgSecure each get the sender and are registered.
void ServiceAssembly::registerChatAndGroupTables() {
  s_.mulChat->link().set(s_.imLogin.get());
  registerForms("CMulChatManager", im::CMulChatManager::GetFormTable(), s_.mulChat.get());
  s_.gChat->SetRoutes(s_.gChatRoutes.get());
  registerForms("CGChat", gchat::CGChat::GetFormTable(), s_.gChat.get());
  s_.gUserStats->link().set(s_.imLogin.get());
  registerForms("CGUserStats", glist::CGUserStats::GetFormTable(), s_.gUserStats.get());
  s_.storeGTopic->SetRoutes(s_.gChatRoutes.get());
  s_.storeGTopic->reqTimeout().set(s_.reqTimeout.get());
  registerForms("CStoreGTopic", store::CStoreGTopic::GetFormTable(), s_.storeGTopic.get());
  s_.gChatMsgCache->SetRoutes(s_.gChatRoutes.get());
  s_.gChatMsgCache->reqTimeout().set(s_.reqTimeout.get());
  registerForms("CGChatMsgCache", gmsgcache::CGChatMsgCache::GetFormTable(), s_.gChatMsgCache.get());
  s_.qaSystem->link().set(s_.imLogin.get());
  registerForms("CQASystem", qa::CQASystem::GetFormTable(), s_.qaSystem.get());
  s_.pluginService->link().set(s_.imLogin.get());
  registerForms("CPluginService", plugin::CPluginService::GetFormTable(), s_.pluginService.get());
  s_.msgSecure->link().set(s_.imLogin.get());
  s_.msgSecure->SetLogin(s_.imLogin.get());
  registerForms("CMsgSecure", im::CMsgSecure::GetFormTable(), s_.msgSecure.get());
}

// CGProperty's ModuleMsgHandlerAware points at the module's message part;
// CGProperty gets the sender and is registered. CGTopicMsgManager and
// CGameInfoCollector each get the sender and are registered.
void ServiceAssembly::registerPropertyAndTopics() {
  s_.gProperty->setModuleMsgSink(&sink_);
  s_.gProperty->link().set(s_.imLogin.get());
  registerForms("CGProperty", gprops::CGProperty::GetFormTable(), s_.gProperty.get());
  s_.gTopicMsgManager->SetRoutes(s_.gChatRoutes.get());
  registerForms("CGTopicMsgManager", gmsgcache::CGTopicMsgManager::GetFormTable(), s_.gTopicMsgManager.get());
  s_.gameInfoCollector->link().set(s_.imLogin.get());
  registerForms("CGameInfoCollector", imgame::CGameInfoCollector::GetFormTable(), s_.gameInfoCollector.get());
}

// CImVoiceManagerMsg gets the sender, RecentConnList and BuddyList and is
// registered. CImContact, ImAppStatus and CIMAppChat are registered.
void ServiceAssembly::registerVoiceAndApps() {
  s_.voiceManager->link().set(s_.imLogin.get());
  s_.voiceManager->SetRecentConnList(s_.chatRecentContacts.get());
  s_.voiceManager->SetBuddyList(s_.buddyList.get());
  registerForms("CImVoiceManagerMsg", im::CImVoiceManagerMsg::GetFormTable(), s_.voiceManager.get());
  registerForms("CImContact", im::CImContact::GetFormTable(), s_.contact.get());
  registerForms("ImAppStatus", app::ImAppStatus::GetFormTable(), s_.appStatus.get());
  registerForms("CIMAppChat", app::CIMAppChat::GetFormTable(), s_.appChat.get());
}

// imChat gets CImLbsLogin. sysMsg observes imLogin's AppPeer observer list.
// imLogin's ModuleMsgHandlerAware points at the module's message part.
void ServiceAssembly::wireAppPeers() {
  s_.imChat->SetLbsLogin(s_.lbsLogin.get());
  s_.imLogin->getAppPeerWatchers()->addWatcher(s_.sysMsg.get());
  s_.imLogin->msgHandlerAware().setModuleMsgSink(&sink_);
}

// P2PUiImp gets imLogin and BuddyList and is registered. ImP2PVideoImp gets
// imLogin, BuddyList and RecentConnList and is registered.
void ServiceAssembly::registerP2P() {
  s_.p2pUi->SetLogin(s_.imLogin.get());
  s_.p2pUi->SetUdpLinks(s_.udpLinkManager.get());
  registerForms("P2PUiImp", p2p::P2PUiImp::GetFormTable(), s_.p2pUi.get());
  s_.p2pVideo->SetLogin(s_.imLogin.get());
  registerForms("ImP2PVideoImp", p2p::ImP2PVideoImp::GetFormTable(), s_.p2pVideo.get());
}

// The process-wide black list and block list are set. CImForwardToPeer is
// registered. CImTroubleShot gets the sender.
void ServiceAssembly::setProcessWideLists() {
  ProcessWide<im::CCDoBlackList>::Set(s_.blackList.get());
  ProcessWide<im::CCDoBlockList>::Set(s_.blockList.get());
  registerForms("CImForwardToPeer", CImForwardToPeer::GetFormTable(), s_.forwardToPeer.get());
  s_.troubleShot->SetLink(s_.imLogin.get());
}

// Service169Proxy (the sender), registered; Service150Proxy (the sender),
// registered.
void ServiceAssembly::createBackendProxies() {
  s_.service169Proxy = Create<backend::Service169Proxy>("Service169Proxy");
  s_.service169Proxy->SetLogin(s_.imLogin.get());
  registerForms("Service169Proxy", backend::Service169Proxy::GetFormTable(), s_.service169Proxy.get());
  s_.service150Proxy = Create<backend::Service150Proxy>("Service150Proxy");
  s_.service150Proxy->SetLogin(s_.imLogin.get());
  registerForms("Service150Proxy", backend::Service150Proxy::GetFormTable(), s_.service150Proxy.get());
}

// AcctSafe; it gets the sender, observes imLogin's AppPeer list, is registered.
void ServiceAssembly::createAcctSafe() {
  s_.acctSafe = Create<im::AcctSafe>("AcctSafe");
  s_.acctSafe->link().set(s_.imLogin.get());
  s_.acctSafe->SetLogin(s_.imLogin.get());
  s_.imLogin->getAppPeerWatchers()->addWatcher(s_.acctSafe.get());
  registerForms("AcctSafe", im::AcctSafe::GetFormTable(), s_.acctSafe.get());
}

// CImVipInfo; it gets the sender, observes imLogin's AppPeer list; BuddyList
// gets it; it is registered. imLogin adds AppPeer URI 4601.
void ServiceAssembly::createVipInfo() {
  s_.vipInfo = Create<vip::CImVipInfo>("CImVipInfo");
  s_.vipInfo->SetLogin(s_.imLogin.get());
  s_.imLogin->getAppPeerWatchers()->addWatcher(s_.vipInfo.get());
  s_.buddyList->SetVipInfo(s_.vipInfo.get());
  registerForms("CImVipInfo", vip::CImVipInfo::GetFormTable(), s_.vipInfo.get());
  s_.imLogin->addAppPeerUri(vip::CImVipInfo::kVipMoodUri);
}

// VipExpression; it gets the sender and is registered.
void ServiceAssembly::createVipExpression() {
  s_.vipExpression = Create<vip::VipExpression>("VipExpression");
  s_.vipExpression->SetLogin(s_.imLogin.get());
  registerForms("VipExpression", vip::VipExpression::GetFormTable(), s_.vipExpression.get());
}

// CImGeneralApp, made process-wide; it gets the sender and is registered.
void ServiceAssembly::createGeneralApp() {
  s_.generalApp = CreateProcessWide<app::CImGeneralApp>("CImGeneralApp");
  registerForms("CImGeneralApp", app::CImGeneralApp::GetFormTable(), s_.generalApp.get());
}

// CVipOnlinePrivilege; it gets the sender, BuddyList and CGUserStats; it
// observes imLogin's AppPeer list; imLogin adds AppPeer URI 1525; it is
// registered and made process-wide.
void ServiceAssembly::createVipOnlinePrivilege() {
  s_.onlinePrivilege = Create<im::CVipOnlinePrivilege>("CVipOnlinePrivilege");
  s_.onlinePrivilege->SetLogin(s_.imLogin.get());
  s_.onlinePrivilege->SetBuddyList(s_.buddyList.get());
  s_.p2pUi->SetOnlinePrivilege(s_.onlinePrivilege.get());
  s_.onlinePrivilege->SetGroupUserStats(s_.gUserStats.get());
  s_.gUserStats->SetOnlinePrivilege(s_.onlinePrivilege.get());
  s_.imLogin->getAppPeerWatchers()->addWatcher(s_.onlinePrivilege.get());
  s_.imLogin->addAppPeerUri(im::CVipOnlinePrivilege::kNotifyUri);
  registerForms("CVipOnlinePrivilege", im::CVipOnlinePrivilege::GetFormTable(), s_.onlinePrivilege.get());
  ProcessWide<im::CVipOnlinePrivilege>::Set(s_.onlinePrivilege.get());
  // The buddy list shows statuses through it and asks for it after a login;
  // the black list and a deleted buddy clear it; a login loads its cache.
  s_.buddyList->SetOnlinePrivilege(s_.onlinePrivilege.get());
  // The chat asks it whether a sender is hidden from.
  s_.chatOnlinePrivilege = std::make_unique<ChatOnlinePrivilegeAdapter>(*s_.onlinePrivilege);
  s_.imChat->SetOnlinePrivilege(s_.chatOnlinePrivilege.get());
  s_.voiceManager->SetOnlinePrivilege(s_.chatOnlinePrivilege.get());
  s_.blackList->SetOnlinePrivilege(s_.onlinePrivilege.get());
  s_.imLogin->SetOnlinePrivilege(s_.onlinePrivilege.get());
  s_.workOther->SetOnlinePrivilege(s_.onlinePrivilege.get());
}

// CRequestLevelCtrl and UidBatchDispatcher, each made process-wide.
void ServiceAssembly::createRequestPacing() {
  s_.requestLevelCtrl = Create<im::CRequestLevelCtrl>("CRequestLevelCtrl");
  im::CRequestLevelCtrl::SetInstance(s_.requestLevelCtrl.get());
  s_.uidBatchDispatcher = Create<im::UidBatchDispatcher>("UidBatchDispatcher");
  im::UidBatchDispatcher::SetInstance(s_.uidBatchDispatcher.get());
}

// In this order: CImId, CImGetImId, CImUInfo, GInfo (SetOwner), CGProperty,
// CGroupList (its owner), CStoreGTopic, CGChatMsgCache, CQASystem,
// CPluginService, CGTopicMsgManager, CGameInfoCollector, RecentConnList,
// BuddyList, CCDoWorkMyUinfo, CCDoWorkChanel, CImOnline, CCDoBlackList,
// CCDoBlockList, CGmemberInfo, CGofflineMsg, CImContact, CMulChatManager (both
// own-uid fields), IMSearch, CImVoiceManagerMsg, imChat, CIMAppChat,
// CImGeneralApp, UdpFragmentChannel. imLogin and SelfInfoStore are not told.
void ServiceAssembly::setMyUid(uint32_t uid) {
  if (s_.imId) {
    s_.imId->SetUid(uid);
    Reached(Step::SetMyUid, "CImId");
  }
  if (s_.getImId) {
    s_.getImId->SetUid(uid);
    Reached(Step::SetMyUid, "CImGetImId");
  }
  if (s_.uinfo) {
    s_.uinfo->SetUid(uid);
    Reached(Step::SetMyUid, "CImUInfo");
  }
  if (s_.gInfo) {
    s_.gInfo->SetOwner(uid);
    Reached(Step::SetMyUid, "GInfo");
  }
  if (s_.gProperty) {
    s_.gProperty->SetMyUid(uid);
    Reached(Step::SetMyUid, "CGProperty");
  }
  // The signing leg checks answers against the own uid.
  if (s_.groupGetSign) s_.groupGetSign->SetMyUid(uid);
  if (s_.groupList) {
    s_.groupList->SetOwner(uid);
    Reached(Step::SetMyUid, "CGroupList");
  }
  if (s_.storeGTopic) {
    s_.storeGTopic->SetUid(uid);
    Reached(Step::SetMyUid, "CStoreGTopic");
  }
  if (s_.gChatMsgCache) {
    s_.gChatMsgCache->SetMyUid(uid);
    Reached(Step::SetMyUid, "CGChatMsgCache");
  }
  if (s_.qaSystem) {
    s_.qaSystem->SetMyUid(uid);
    Reached(Step::SetMyUid, "CQASystem");
  }
  if (s_.pluginService) {
    s_.pluginService->SetMyUid(uid);
    Reached(Step::SetMyUid, "CPluginService");
  }
  if (s_.gTopicMsgManager) {
    s_.gTopicMsgManager->SetUid(uid);
    Reached(Step::SetMyUid, "CGTopicMsgManager");
  }
  if (s_.gameInfoCollector) {
    s_.gameInfoCollector->SetMyUid(uid);
    Reached(Step::SetMyUid, "CGameInfoCollector");
  }
  if (s_.recentConnList) {
    s_.recentConnList->SetUid(uid);
    Reached(Step::SetMyUid, "RecentConnList");
  }
  if (s_.buddyList) {
    s_.buddyList->SetUid(uid);
    AssemblyObserver::Note(Step::SetMyUid, "BuddyList");
  }
  if (s_.workMyUinfo) {
    s_.workMyUinfo->SetUid(uid);
    Reached(Step::SetMyUid, "CCDoWorkMyUinfo");
  }
  if (s_.workChanel) {
    s_.workChanel->SetMyUid(uid);
    AssemblyObserver::Note(Step::SetMyUid, "CCDoWorkChanel");
  }
  if (s_.imOnline) {
    s_.imOnline->SetUid(uid);
    Reached(Step::SetMyUid, "CImOnline");
  }
  if (s_.blackList) {
    s_.blackList->SetMyUid(uid);
    AssemblyObserver::Note(Step::SetMyUid, "CCDoBlackList");
  }
  if (s_.blockList) {
    s_.blockList->SetMyUid(uid);
    AssemblyObserver::Note(Step::SetMyUid, "CCDoBlockList");
  }
  if (s_.gMemberInfo) {
    s_.gMemberInfo->SetMyUid(uid);
    Reached(Step::SetMyUid, "CGmemberInfo");
  }
  if (s_.gOfflineMsg) {
    s_.gOfflineMsg->SetMyUid(uid);
    Reached(Step::SetMyUid, "CGofflineMsg");
  }
  if (s_.contact) {
    s_.contact->SetMyUid(uid);
    Reached(Step::SetMyUid, "CImContact");
  }
  if (s_.mulChat) {
    s_.mulChat->SetMyUid(uid);
    Reached(Step::SetMyUid, "CMulChatManager");
  }
  if (s_.imSearch) {
    s_.imSearch->SetMyUid(uid);
    Reached(Step::SetMyUid, "IMSearch");
  }
  if (s_.voiceManager) {
    s_.voiceManager->SetMyUid(uid);
    Reached(Step::SetMyUid, "CImVoiceManagerMsg");
  }
  if (s_.imChat) {
    s_.imChat->SetMyUid(uid);
    Reached(Step::SetMyUid, "imChat");
  }
  if (s_.appChat) {
    s_.appChat->SetMyUid(uid);
    Reached(Step::SetMyUid, "CIMAppChat");
  }
  if (s_.generalApp) {
    s_.generalApp->SetMyUid(uid);
    Reached(Step::SetMyUid, "CImGeneralApp");
  }
  if (s_.fragmentChannel) {
    s_.fragmentChannel->SetUid(uid);
    AssemblyObserver::Note(Step::SetMyUid, "UdpFragmentChannel");
  }
}

// In this order: CCDoWorkMyUinfo stops observing SelfInfoStore; RecentConnList
// shuts down; CImVoiceManagerMsg resets with 1; imLogin's internal logout;
// sysMsg resets; BuddyList, CCDoWorkSet, WaitCheckList, CImGetImId, CImUInfo,
// CImHeadPhoto, CCDoWorkOther, imChat, CGProperty reset; GInfo resets, and
// CGroupList's host interface; CGmemberInfo, CGTopicMsgManager, CGChatMsgCache,
// CQASystem, CPluginService, CGChat reset; CIMReqTimeout resets;
// CMulChatManager empties two tables; IMSearch's own uid becomes 0xFFFFFFFF;
// CImForwardToPeer resets both duplicate filters; CIMAppChat's own uid becomes
// 0; CImDataService and CImRetryManager reset; CRequestLevelCtrl stops;
// UidBatchDispatcher drops its pending batches.
void ServiceAssembly::resetAll() {
  if (s_.workMyUinfo) {
    s_.workMyUinfo->UnregisterSelfInfo();
    Reached(Step::ResetAll, "CCDoWorkMyUinfo");
  }
  if (s_.recentConnList) {
    s_.recentConnList->shutdown();
    Reached(Step::ResetAll, "RecentConnList");
  }
  if (s_.voiceManager) {
    s_.voiceManager->ReSet(1);
    Reached(Step::ResetAll, "CImVoiceManagerMsg");
  }
  if (s_.imLogin) {
    s_.imLogin->logoutInternal();
    Reached(Step::ResetAll, "imLogin");
  }
  if (s_.sysMsg) {
    s_.sysMsg->ClearSeenMessages();
    Reached(Step::ResetAll, "sysMsg");
  }
  if (s_.buddyList) {
    s_.buddyList->reset();
    Reached(Step::ResetAll, "BuddyList");
  }
  if (s_.workSet) {
    s_.workSet->Reset();
    Reached(Step::ResetAll, "CCDoWorkSet");
  }
  if (s_.waitCheckList) {
    s_.waitCheckList->Reset();
    Reached(Step::ResetAll, "WaitCheckList");
  }
  if (s_.getImId) {
    s_.getImId->Reset();
    Reached(Step::ResetAll, "CImGetImId");
  }
  if (s_.uinfo) {
    s_.uinfo->Reset();
    Reached(Step::ResetAll, "CImUInfo");
  }
  if (s_.headPhoto) {
    s_.headPhoto->Reset();
    Reached(Step::ResetAll, "CImHeadPhoto");
  }
  if (s_.workOther) {
    s_.workOther->Reset();
    Reached(Step::ResetAll, "CCDoWorkOther");
  }
  if (s_.imChat) {
    s_.imChat->Reset();
    Reached(Step::ResetAll, "imChat");
  }
  if (s_.gProperty) {
    s_.gProperty->Reset();
    Reached(Step::ResetAll, "CGProperty");
  }
  // Signing requests of the old session are not sent on.
  if (s_.groupGetSign) s_.groupGetSign->Reset();
  if (s_.gInfo) {
    s_.gInfo->Reset();
    s_.gInfo->manager()->ForgetAsked();
    Reached(Step::ResetAll, "GInfo");
  }
  if (s_.groupList) {
    s_.groupList->Reset();
    Reached(Step::ResetAll, "CGroupList");
  }
  if (s_.gMemberInfo) {
    s_.gMemberInfo->Reset();
    Reached(Step::ResetAll, "CGmemberInfo");
  }
  if (s_.gTopicMsgManager) {
    s_.gTopicMsgManager->Reset();
    Reached(Step::ResetAll, "CGTopicMsgManager");
  }
  if (s_.gChatMsgCache) {
    s_.gChatMsgCache->Reset();
    Reached(Step::ResetAll, "CGChatMsgCache");
  }
  if (s_.qaSystem) {
    s_.qaSystem->Reset();
    Reached(Step::ResetAll, "CQASystem");
  }
  if (s_.pluginService) {
    s_.pluginService->Reset();
    Reached(Step::ResetAll, "CPluginService");
  }
  if (s_.gChat) {
    s_.gChat->Reset();
    Reached(Step::ResetAll, "CGChat");
  }
  if (s_.reqTimeout) {
    s_.reqTimeout->Reset();
    Reached(Step::ResetAll, "CIMReqTimeout");
  }
  if (s_.mulChat) {
    s_.mulChat->Reset();
    Reached(Step::ResetAll, "CMulChatManager");
  }
  if (s_.imSearch) {
    s_.imSearch->SetMyUid(im::IMSearch::kNoUid);
    Reached(Step::ResetAll, "IMSearch");
  }
  if (s_.forwardToPeer) {
    s_.forwardToPeer->Reset();
    Reached(Step::ResetAll, "CImForwardToPeer");
  }
  if (s_.appChat) {
    s_.appChat->SetMyUid(0);
    Reached(Step::ResetAll, "CIMAppChat");
  }
  if (s_.dataService) {
    s_.dataService->Reset();
    Reached(Step::ResetAll, "CImDataService");
  }
  if (s_.retryManager) {
    s_.retryManager->Reset();
    Reached(Step::ResetAll, "CImRetryManager");
  }
  if (s_.requestLevelCtrl) {
    s_.requestLevelCtrl->Stop();
    Reached(Step::ResetAll, "CRequestLevelCtrl");
  }
  if (s_.uidBatchDispatcher) {
    s_.uidBatchDispatcher->clear();
    Reached(Step::ResetAll, "UidBatchDispatcher");
  }
}

// The punch instance holds the video service's punch host, so it goes first.
void ServiceAssembly::releasePunchInstance() {
  if (!s_.punchInstance) return;
  // The calls give back its connections and sessions while it still exists.
  if (s_.p2pVideo) s_.p2pVideo->SetPunchInstance(nullptr);
  s_.punchInstance->Release();
  s_.punchInstance = nullptr;
  AssemblyObserver::Note(Step::Delete, "punchInstance");
}

// 1. The punch instance, P2PUiImp, ImP2PVideoImp.
// 2. BuddyList, WaitCheckList, RecentConnList, imChat, BuddySearch,
//    CImLbsLogin, imLogin, sysMsg, CCDoBlackList, CCDoBlockList, CCDoWorkLogin,
//    CCDoWorkChanel, CCDoWorkSet, CCDoWorkOther, CCDoWorkMyUinfo, CImAddBuddy,
//    IMSearch, CGofflineAction, CGofflineMsg, CGmemberInfo, CImHeadPhoto,
//    CImUInfo, CGOwner, CSearchAction, CGSearchAction, CImId, CImOnline,
//    CImGetImId, CGroupGetSign, CStoreGTopic, CGChatMsgCache, CQASystem,
//    CPluginService, CMsgSecure, CGProperty, CGTopicMsgManager,
//    CGameInfoCollector, CGroupList, CGChat, CGUserStats, GInfo,
//    CGInfoWatcherList, CMulChatManager, CIMReqTimeout, CUdpLinkManager,
//    CImVoiceManagerMsg, CImForwardToPeer, ImAppStatus, CImContact, CIMAppChat.
// 3. The process-wide TmpStatusTracker is cleared and destroyed.
// 4. CImTroubleShot, SelfInfoStore, UdpFragmentChannel, CImRetryManager,
//    CImWrapRequest, Service169Proxy, Service150Proxy, AcctSafe, CImVipInfo,
//    VipExpression, CVipOnlinePrivilege, CImGeneralApp, CImDataService,
//    CRequestLevelCtrl, UidBatchDispatcher, ImApp18Client, ModuleWinDataHandler,
//    WinEventHandler and the punch loader (which unloads the library).
// A process-wide pointer is cleared with the object it points to.
void ServiceAssembly::deleteAll() {
  releasePunchInstance();
  if (s_.imLogin) s_.imLogin->SetP2PUi(nullptr);
  Delete(s_.p2pUi, "P2PUiImp");
  if (s_.imLogin) s_.imLogin->SetP2PVideo(nullptr);
  if (s_.p2pUi) s_.p2pUi->SetP2PVideo(nullptr);
  Delete(s_.p2pVideo, "ImP2PVideoImp");
  s_.p2pUiPresence.reset();
  Delete(s_.buddyList, "BuddyList");
  Delete(s_.waitCheckList, "WaitCheckList");
  Delete(s_.recentConnList, "RecentConnList");
  Delete(s_.imChat, "imChat");
  Delete(s_.buddySearch, "BuddySearch");
  Delete(s_.lbsLogin, "CImLbsLogin");
  Delete(s_.imLogin, "imLogin");
  Delete(s_.sysMsg, "sysMsg");
  Delete(s_.blackList, "CCDoBlackList");
  Delete(s_.blockList, "CCDoBlockList");
  Delete(s_.workLogin, "CCDoWorkLogin");
  Delete(s_.workChanel, "CCDoWorkChanel");
  Delete(s_.workSet, "CCDoWorkSet");
  Delete(s_.workOther, "CCDoWorkOther");
  Delete(s_.workMyUinfo, "CCDoWorkMyUinfo");
  Delete(s_.addBuddy, "CImAddBuddy");
  Delete(s_.imSearch, "IMSearch");
  Delete(s_.gOfflineAction, "CGofflineAction");
  Delete(s_.gOfflineMsg, "CGofflineMsg");
  Delete(s_.gMemberInfo, "CGmemberInfo");
  Delete(s_.headPhoto, "CImHeadPhoto");
  Delete(s_.uinfo, "CImUInfo");
  Delete(s_.gOwner, "CGOwner");
  Delete(s_.searchAction, "CSearchAction");
  Delete(s_.gSearchAction, "CGSearchAction");
  Delete(s_.imId, "CImId");
  Delete(s_.imOnline, "CImOnline");
  Delete(s_.getImId, "CImGetImId");
  Delete(s_.groupGetSign, "CGroupGetSign");
  Delete(s_.storeGTopic, "CStoreGTopic");
  if (s_.gChatMsgCache && s_.udpLinkManager) s_.udpLinkManager->removeWatcher(s_.gChatMsgCache->linkWatcher());
  Delete(s_.gChatMsgCache, "CGChatMsgCache");
  Delete(s_.qaSystem, "CQASystem");
  Delete(s_.pluginService, "CPluginService");
  Delete(s_.msgSecure, "CMsgSecure");
  Delete(s_.gProperty, "CGProperty");
  Delete(s_.gTopicMsgManager, "CGTopicMsgManager");
  Delete(s_.gameInfoCollector, "CGameInfoCollector");
  Delete(s_.groupList, "CGroupList");
  Delete(s_.gChat, "CGChat");
  Delete(s_.gUserStats, "CGUserStats");
  s_.gChatRoutes.reset();
  Delete(s_.gInfo, "GInfo");
  Delete(s_.gInfoWatchers, "CGInfoWatcherList");
  Delete(s_.mulChat, "CMulChatManager");
  Delete(s_.reqTimeout, "CIMReqTimeout");
  Delete(s_.udpLinkManager, "CUdpLinkManager");
  Delete(s_.voiceManager, "CImVoiceManagerMsg");
  Delete(s_.forwardToPeer, "CImForwardToPeer");
  Delete(s_.appStatus, "ImAppStatus");
  Delete(s_.contact, "CImContact");
  Delete(s_.appChat, "CIMAppChat");
  im::TmpStatusTracker::Release();
  AssemblyObserver::Note(Step::Delete, "TmpStatusTracker");
  Delete(s_.troubleShot, "CImTroubleShot");
  Delete(s_.selfInfoStore, "SelfInfoStore");
  Delete(s_.fragmentChannel, "UdpFragmentChannel");
  Delete(s_.retryManager, "CImRetryManager");
  Delete(s_.wrapRequest, "CImWrapRequest");
  Delete(s_.service169Proxy, "Service169Proxy");
  Delete(s_.service150Proxy, "Service150Proxy");
  Delete(s_.acctSafe, "AcctSafe");
  Delete(s_.vipInfo, "CImVipInfo");
  Delete(s_.vipExpression, "VipExpression");
  Delete(s_.onlinePrivilege, "CVipOnlinePrivilege");
  Delete(s_.generalApp, "CImGeneralApp");
  Delete(s_.dataService, "CImDataService");
  Delete(s_.requestLevelCtrl, "CRequestLevelCtrl");
  Delete(s_.uidBatchDispatcher, "UidBatchDispatcher");
  Delete(s_.app18Client, "ImApp18Client");
  Delete(s_.dataHandler, "ModuleWinDataHandler");
  Delete(s_.eventHandler, "WinEventHandler");
  Delete(s_.punchLoader, "PunchLibLoader");
}

}  // namespace protocol
