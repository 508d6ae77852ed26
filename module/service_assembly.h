#pragma once
// Creates every service of the module in its fixed order, wires each to the
// services it uses and registers its handler table; pushes the own user id into
// the services, resets them at logout, and deletes everything in its fixed
// order. Each step is one function of service_assembly.cc, run in order; a
// step whose services are not part of this build does nothing.

#include <cstdint>

#include "chatcore/protocol_mgr.h"
#include "engine/form_table.h"
#include "engine/module_msg_sink_imp.h"
#include "module/module_services.h"

namespace protocol {

class ServiceAssembly {
 public:
  ServiceAssembly(ModuleServices& services, ModuleMsgSinkImp& sink);

  // The engine objects every service needs, created before the services.
  void createEngineObjects();
  // Every service, in order.
  void run();
  // Host message 0 with its flag set: the own user id.
  void setMyUid(uint32_t uid);
  // Host message 0 with its flag clear: logout; every service stays alive.
  void resetAll();
  // Releases the punch instance, then deletes every object, in order.
  void deleteAll();

 private:
  IProxySettingsProvider* proxySettings();
  // Makes `target` the object every row of `table` is called on.
  template <class C>
  void registerForms(const char* name, const FormTable<C>& table, C* target);

  void createLogins();
  void createSysMsg();
  void createBuddyLists();
  void createReqTimeout();
  void createWorkObjects();
  void createOfflineGroupServices();
  void createGroupMemberInfo();
  void createInfoServices();
  void createSearchChatAndTopics();
  void createGroupProperty();
  void createGroupList();
  void createGroupOwner();
  void createImIdAndOnline();
  void createImSearchAndMulChat();
  void createP2P();
  void createUdpLinkManager();
  void createVoiceManager();
  void createLoginWorkers();
  void createForwardToPeer();
  void createContactAndAppStatus();
  void wireTmpStatusTracker();
  void createTroubleShot();
  void createDataService();
  void createRetryPath();
  void wireLoginWorker();
  void createAppChat();
  void wireLbsLogin();
  void wireBuddyAndChat();
  void wireGroupSenders();
  void wireBuddyListHelpers();
  void wireWorkSenders();
  void wireAddBuddyAndInfoSenders();
  void observeLogin();
  void wireGroupMiscSenders();
  void registerCoreTables();
  void registerChatAndGroupTables();
  void registerPropertyAndTopics();
  void registerVoiceAndApps();
  void wireAppPeers();
  void registerP2P();
  void setProcessWideLists();
  void createBackendProxies();
  void createAcctSafe();
  void createVipInfo();
  void createVipExpression();
  void createGeneralApp();
  void createVipOnlinePrivilege();
  void createRequestPacing();

  void releasePunchInstance();

  ModuleServices& s_;
  ModuleMsgSinkImp& sink_;
};

}  // namespace protocol
