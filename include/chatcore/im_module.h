#pragma once
// The module object as a host sees it, and the library's exports.
//
// A host dlopens libchatcore.so, looks up getModule and releaseModule (and the
// host loop functions of host_loop.h) with dlsym, and calls getModule on the
// thread that will be its host thread. Every call below is made on that thread.
// Getters only return what init created; a service not present in this build
// answers null.

#include <cstdint>

#include "chatcore/api.h"
#include "chatcore/module_msg_sink.h"
#include "chatcore/protocol_mgr.h"
#include "chatcore/service_interfaces.h"

namespace protocol {

class ImModule {
 public:
  virtual void init() = 0;
  virtual bool isInited() = 0;
  virtual IBuddyListHost* getBuddyList() = 0;
  virtual IWaitCheckListHost* getWaitCheckList() = 0;
  virtual IRecentConnListHost* getRecentConnList() = 0;
  virtual IImChatHost* getImChat() = 0;
  virtual IBuddySearchHost* getBuddySearch() = 0;
  virtual ImLogin* getImLogin() = 0;
  virtual IImLbsLoginHost* getImLbsLogin() = 0;
  virtual ISysMsgHost* getSysMsg() = 0;
  virtual IBlackListHost* getBlackList() = 0;
  virtual IBlackUInfoHost* getBlackListUinfo() = 0;  // nickname cache of black-listed users
  virtual IBlockListHost* getBlockList() = 0;
  virtual IWorkLoginHost* getWorkLogin() = 0;
  virtual IWorkChanelHost* getWorkChanel() = 0;
  virtual IWorkSetHost* getWorkSet() = 0;
  virtual IWorkOtherHost* getWorkOther() = 0;
  virtual IAddBuddyHost* getAddBuddy() = 0;
  virtual IUInfoHost* getUInfo() = 0;
  virtual IGetImIdHost* getGetImId() = 0;
  virtual IHeadPhotoHost* getHeadPhoto() = 0;
  virtual IGofflineActionHost* getGofflineAction() = 0;
  virtual IGofflineMsgHost* getGofflineMsg() = 0;
  virtual IGmemberInfoHost* getGmemberInfo() = 0;
  virtual IGInfoHost* getGInfo() = 0;
  virtual IGInfoWatchersHost* getGInfoWatchers() = 0;  // observer list of group information
  virtual IGroupListHost* getGroupList() = 0;
  virtual IGOwnerHost* getGOwner() = 0;
  virtual IGSearchActionHost* getGSearchAction() = 0;
  virtual ISearchActionHost* getSearchAction() = 0;
  virtual IImSearchHost* getIMSearch() = 0;
  virtual IMulChatHost* getMulChatManager() = 0;
  virtual IGChatHost* getGChat() = 0;
  virtual IGUserStatsHost* getGUserStats() = 0;
  virtual IStoreGTopicHost* getStoreGTopic() = 0;
  virtual IGChatMsgCacheHost* getGChatMsgCache() = 0;
  virtual IQASystemHost* getQASystem() = 0;
  virtual IPluginServiceHost* getPluginService() = 0;
  virtual IMsgSecureHost* getMsgSecure() = 0;
  virtual IGPropertyHost* getGProperty() = 0;
  virtual IReqTimeoutHost* getReqTimeout() = 0;
  virtual IP2PUiHost* getP2PUi() = 0;
  virtual IP2PVideoHost* getP2PVideo() = 0;
  virtual IGTopicMsgHost* getGTopicMsgManager() = 0;
  virtual IVoiceManagerHost* getVoiceManager() = 0;
  virtual IForwardToPeerHost* getForwardToPeer() = 0;
  virtual IGameInfoCollectorHost* getGameInfoCollector() = 0;
  virtual ITroubleShotHost* getTroubleShot() = 0;
  virtual IAppChatHost* getIMAppChat() = 0;
  virtual IContactHost* getContact() = 0;
  virtual IAppStatusHost* getAppStatus() = 0;
  virtual IDataServiceHost* getDataService() = 0;
  virtual IApp18ClientHost* getApp18Client() = 0;
  virtual IAcctSafeHost* getAcctSafe() = 0;
  virtual IVipInfoHost* getVipInfo() = 0;
  virtual IVipExpressionHost* getVipExpression() = 0;
  virtual IGeneralAppHost* getGeneralApp() = 0;
  virtual IVipOnlinePrivilegeHost* getVipOnlinePrivilege() = 0;
  // Loads the hole-punching library on first use and hands its object to the
  // services that need it; later calls do nothing once that succeeded.
  virtual void ensurePunchInstance() = 0;
  virtual IService169ProxyHost* getService169Proxy() = 0;
  virtual IService150ProxyHost* getService150Proxy() = 0;
  // The module's own error listeners (chatcore/error_listener.h); attach
  // before the first login to hear of a data folder the module cannot use.
  virtual IModuleErrorListenerList* getErrorListeners() = 0;
 protected:
  ~ImModule() = default;
};

}  // namespace protocol

namespace chatcore {

// The module object's host-message interface.
inline protocol::ModuleMsgSink* moduleMsgSink(protocol::ImModule* module) {
  return dynamic_cast<protocol::ModuleMsgSink*>(module);
}

}  // namespace chatcore

extern "C" {

// Creates the module object on the first call (and starts it), or returns the
// existing one; `mgr` receives the module's messages from then on and must
// outlive the module object. Null `mgr`: nothing is created, null is returned.
CHATCORE_API protocol::ImModule* getModule(protocol::ProtocolMgr* mgr);
// Destroys the module object and every service; nothing when there is none.
CHATCORE_API void releaseModule(void);

}  // extern "C"

using GetModuleFn = decltype(&getModule);
using ReleaseModuleFn = decltype(&releaseModule);
