/*
 * Declares the module object, which implements the host's module interface and message sink. Its
 * state is the init flag, the error listener list and one ModuleServices holder with every
 * service. Each getter reads a field of that holder. Messages enter through handleMessage and are
 * passed to private per-type handlers.
 */
#pragma once
// The module object: what getModule hands the host. It owns every engine
// object and service, answers the getters, takes the host's numbered messages
// and destroys everything in its fixed order.

#include <cstdint>

#include "chatcore/im_module.h"
#include "chatcore/module_msg.h"
#include "engine/error_listener_list.h"
#include "engine/module_msg_sink_imp.h"
#include "module/module_services.h"

namespace protocol {

// Not copyable, because it owns every service through services_ and each must have exactly one
// owner.
class ImModuleImp final : public ImModule, public ModuleMsgSinkImp {
 public:
  // Creates nothing: every service field stays empty and inited_ stays false until init.
  ImModuleImp() = default;
  // Unregisters the event handler, deletes the services in fixed order, then destroys the timer
  // registry.
  ~ImModuleImp() override;
  ImModuleImp(const ImModuleImp&) = delete;
  ImModuleImp& operator=(const ImModuleImp&) = delete;

  // Creates the timer registry if missing, then the engine objects and services, then hands the
  // login the error list.
  void init() override;
  // True from the start of init onward; nothing resets it.
  bool isInited() override { return inited_; }
  // May be called repeatedly. It makes the loader once and retries the instance only while that is
  // still null.
  void ensurePunchInstance() override;

  // Null messages, and every message that arrives before init, are dropped silently.
  void handleMessage(const ModuleMsg* msg) override;
  // Passes the uid to each service the assembly reaches on setMyUid; an own-uid message with a
  // non-zero flag comes here.
  void setMyUid(uint32_t uid);
  // Reached by an own-uid message whose flag is zero; it resets each service the assembly's
  // resetAll reaches.
  void resetAll();

  // Null before init, like the service getters.
  SelfInfoStore* selfInfoStore() const { return services_.selfInfoStore.get(); }

  // Every getter answers the service init created; null only before init.
  IBuddyListHost* getBuddyList() override { return services_.buddyList.get(); }
  IWaitCheckListHost* getWaitCheckList() override { return services_.waitCheckList.get(); }
  IRecentConnListHost* getRecentConnList() override { return services_.recentConnList.get(); }
  IImChatHost* getImChat() override { return services_.imChat.get(); }
  IBuddySearchHost* getBuddySearch() override { return services_.buddySearch.get(); }
  ImLogin* getImLogin() override { return services_.imLogin.get(); }
  IImLbsLoginHost* getImLbsLogin() override { return services_.lbsLogin.get(); }
  ISysMsgHost* getSysMsg() override { return services_.sysMsg.get(); }
  IBlackListHost* getBlackList() override { return services_.blackList.get(); }
  // The same object as getBlackList, seen through its second interface.
  IBlackUInfoHost* getBlackListUinfo() override { return services_.blackList.get(); }
  IBlockListHost* getBlockList() override { return services_.blockList.get(); }
  IWorkLoginHost* getWorkLogin() override { return services_.workLogin.get(); }
  IWorkChanelHost* getWorkChanel() override { return services_.workChanel.get(); }
  IWorkSetHost* getWorkSet() override { return services_.workSet.get(); }
  IWorkOtherHost* getWorkOther() override { return services_.workOther.get(); }
  IAddBuddyHost* getAddBuddy() override { return services_.addBuddy.get(); }
  IUInfoHost* getUInfo() override { return services_.uinfo.get(); }
  IGetImIdHost* getGetImId() override { return services_.getImId.get(); }
  IHeadPhotoHost* getHeadPhoto() override { return services_.headPhoto.get(); }
  IGmemberInfoHost* getGmemberInfo() override { return services_.gMemberInfo.get(); }
  IGofflineActionHost* getGofflineAction() override { return services_.gOfflineAction.get(); }
  IGofflineMsgHost* getGofflineMsg() override { return services_.gOfflineMsg.get(); }
  IGInfoHost* getGInfo() override { return services_.gInfo.get(); }
  IGInfoWatchersHost* getGInfoWatchers() override { return services_.gInfoWatchers.get(); }
  IGroupListHost* getGroupList() override { return services_.groupList.get(); }
  IGOwnerHost* getGOwner() override { return services_.gOwner.get(); }
  IGSearchActionHost* getGSearchAction() override { return services_.gSearchAction.get(); }
  ISearchActionHost* getSearchAction() override { return services_.searchAction.get(); }
  IImSearchHost* getIMSearch() override { return services_.imSearch.get(); }
  IMulChatHost* getMulChatManager() override { return services_.mulChat.get(); }
  IGChatHost* getGChat() override { return services_.gChat.get(); }
  IGUserStatsHost* getGUserStats() override { return services_.gUserStats.get(); }
  IStoreGTopicHost* getStoreGTopic() override { return services_.storeGTopic.get(); }
  IGChatMsgCacheHost* getGChatMsgCache() override { return services_.gChatMsgCache.get(); }
  IQASystemHost* getQASystem() override { return services_.qaSystem.get(); }
  IPluginServiceHost* getPluginService() override { return services_.pluginService.get(); }
  IMsgSecureHost* getMsgSecure() override { return services_.msgSecure.get(); }
  IGPropertyHost* getGProperty() override { return services_.gProperty.get(); }
  IReqTimeoutHost* getReqTimeout() override { return services_.reqTimeout.get(); }
  IP2PUiHost* getP2PUi() override { return services_.p2pUi.get(); }
  IGTopicMsgHost* getGTopicMsgManager() override { return services_.gTopicMsgManager.get(); }
  IP2PVideoHost* getP2PVideo() override { return services_.p2pVideo.get(); }
  IVoiceManagerHost* getVoiceManager() override { return services_.voiceManager.get(); }
  IForwardToPeerHost* getForwardToPeer() override { return services_.forwardToPeer.get(); }
  IGameInfoCollectorHost* getGameInfoCollector() override { return services_.gameInfoCollector.get(); }
  ITroubleShotHost* getTroubleShot() override { return services_.troubleShot.get(); }
  IAppChatHost* getIMAppChat() override { return services_.appChat.get(); }
  IContactHost* getContact() override { return services_.contact.get(); }
  IAppStatusHost* getAppStatus() override { return services_.appStatus.get(); }
  IDataServiceHost* getDataService() override { return services_.dataService.get(); }
  IApp18ClientHost* getApp18Client() override { return services_.app18Client.get(); }
  IAcctSafeHost* getAcctSafe() override { return services_.acctSafe.get(); }
  IVipInfoHost* getVipInfo() override { return services_.vipInfo.get(); }
  IVipExpressionHost* getVipExpression() override { return services_.vipExpression.get(); }
  IGeneralAppHost* getGeneralApp() override { return services_.generalApp.get(); }
  IVipOnlinePrivilegeHost* getVipOnlinePrivilege() override { return services_.onlinePrivilege.get(); }
  IService169ProxyHost* getService169Proxy() override { return services_.service169Proxy.get(); }
  IService150ProxyHost* getService150Proxy() override { return services_.service150Proxy.get(); }
  // Never null: the list is a member rather than a service, so it exists even before init.
  IModuleErrorListenerList* getErrorListeners() override { return &errors_; }

 private:
  // The message's flag picks setMyUid or resetAll.
  void handleOwnUid(const OwnUidMsg& msg);
  // Host messages 3000 to 3002.
  void handleLoginMessage(const ModuleMsg& msg);
  // Reads only the two service-150 uris and ignores the rest.
  void handlePayload(const PayloadMsg& msg);
  // Passes the whole profile message to the self-information store.
  void handleProfile(const ProfileMsg& msg);

  // Set once by init and never cleared.
  bool inited_ = false;
  // Before the services, so that it outlives the login that reports to it.
  ModuleErrorListenerList errors_;
  // Declared after errors_, so it is destroyed before errors_.
  ModuleServices services_;
};

}  // namespace protocol
