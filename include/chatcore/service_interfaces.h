#pragma once
// The host-facing interface of every service, as the module object's getters
// return them. Each service's own header in this folder defines its interface;
// a host that uses only the module object needs no more than these names.

namespace protocol {

// Tree-shaped services share the tree interface and its observer.
class TreeDataSource;
class TreeDataWatcher;

class IBuddyListHost;

class IWaitCheckListHost;
class IRecentConnListHost;
class IImChatHost;
class IBuddySearchHost;
class ImLogin;
class IImLbsLoginHost;
class ISysMsgHost;
class IBlackListHost;
class IBlackUInfoHost;
class IBlockListHost;
class IWorkLoginHost;
class IWorkChanelHost;
class IWorkSetHost;
class IWorkOtherHost;
class IAddBuddyHost;
class IUInfoHost;
class IGetImIdHost;
class IHeadPhotoHost;
class IGofflineActionHost;
class IGofflineMsgHost;
class IGmemberInfoHost;
class IGInfoHost;
class IGInfoWatchersHost;
class IGroupListHost;
class IGOwnerHost;
class IGSearchActionHost;
class ISearchActionHost;
class IImSearchHost;
class IMulChatHost;
class IGChatHost;
class IGUserStatsHost;
class IStoreGTopicHost;
class IGChatMsgCacheHost;
class IQASystemHost;
class IPluginServiceHost;
class IMsgSecureHost;
class IGPropertyHost;
class IReqTimeoutHost;
class IP2PUiHost;
class IP2PVideoHost;
class IGTopicMsgHost;
class IVoiceManagerHost;
class IForwardToPeerHost;
class IGameInfoCollectorHost;
class ITroubleShotHost;
class IAppChatHost;
class IContactHost;
class IAppStatusHost;
class IDataServiceHost;
class IApp18ClientHost;
class IAcctSafeHost;
class IVipInfoHost;
class IVipExpressionHost;
class IGeneralAppHost;
class IVipOnlinePrivilegeHost;
class IService169ProxyHost;
class IService150ProxyHost;
// The module's own error listeners (chatcore/error_listener.h).
class IModuleErrorListenerList;

}  // namespace protocol
