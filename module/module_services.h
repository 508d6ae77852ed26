#pragma once
// Everything the module object owns: the engine objects init creates and every
// service the assembly creates. A pointer stays null until its object is
// created; ServiceAssembly::deleteAll deletes them in their fixed order.

#include <memory>

#include "buddies/acct_safe.h"
#include "buddies/add_buddy.h"
#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddy_list.h"
#include "buddies/buddy_search.h"
#include "buddies/contact.h"
#include "buddies/get_im_id.h"
#include "buddies/im_head_photo.h"
#include "buddies/im_id.h"
#include "buddies/im_online.h"
#include "buddies/im_uinfo.h"
#include "buddies/recent_conn_list.h"
#include "buddies/vip_expression.h"
#include "buddies/vip_info.h"
#include "buddies/vip_online_privilege.h"
#include "buddies/wait_check_list.h"
#include "buddies/work_chanel.h"
#include "buddies/work_login.h"
#include "buddies/work_my_uinfo.h"
#include "buddies/work_other.h"
#include "buddies/work_set.h"
#include "chat/im_chat.h"
#include "chat/mul_chat_manager.h"
#include "chat/im_search.h"
#include "chat/msg_secure.h"
#include "chat/sys_msg.h"
#include "chat/voice_manager_msg.h"
#include "module/chat_peer_adapters.h"
#include "engine/module_win_data_handler.h"
#include "engine/self_info_store.h"
#include "engine/win_event_handler.h"
#include "groups/gchat.h"
#include "groups/gchat_msg_cache.h"
#include "groups/gchat_routes.h"
#include "groups/ginfo.h"
#include "groups/goffline_action.h"
#include "groups/goffline_msg.h"
#include "groups/gsearch_action.h"
#include "groups/gtopic_msg_manager.h"
#include "groups/search_action.h"
#include "groups/store_gtopic.h"
#include "groups/ginfo_watcher_list.h"
#include "groups/gmember_info.h"
#include "groups/gproperty.h"
#include "groups/group_get_sign.h"
#include "groups/group_list.h"
#include "groups/group_owner.h"
#include "groups/group_user_stats.h"
#include "login/forward_to_peer.h"
#include "login/im_lbs_login.h"
#include "login/im_login.h"
#include "login/req_timeout.h"
#include "login/request_level_ctrl.h"
#include "login/retry_manager.h"
#include "login/tmp_status_tracker.h"
#include "login/trouble_shot.h"
#include "udp/udp_fragment_channel.h"
#include "udp/udp_link_manager.h"
#include "login/uid_batch_dispatcher.h"
#include "login/wrap_request.h"
#include "p2p/common/punch_lib_loader.h"
#include "p2p/service/buddy_list_presence.h"
#include "p2p/service/p2p_ui_imp.h"
#include "p2p/video/p2p_video_imp.h"
#include "services/app/im_app18_client.h"
#include "services/app/im_app_chat.h"
#include "services/app/im_app_status.h"
#include "services/app/im_general_app.h"
#include "services/backend/service150_proxy.h"
#include "services/backend/service169_proxy.h"
#include "services/game/game_info_collector.h"
#include "services/plugin/plugin_service.h"
#include "services/qa/qa_system.h"
#include "services/imdata/im_data_service.h"

namespace protocol {

struct ModuleServices {
  // Engine objects.
  std::unique_ptr<SelfInfoStore> selfInfoStore;
  std::unique_ptr<WinEventHandler> eventHandler;
  std::unique_ptr<ModuleWinDataHandler> dataHandler;

  // Login.
  std::unique_ptr<im::CImLbsLogin> lbsLogin;
  std::unique_ptr<im::imLogin> imLogin;
  std::unique_ptr<imreqtimeout::CIMReqTimeout> reqTimeout;
  std::unique_ptr<channel::CUdpLinkManager> udpLinkManager;
  std::unique_ptr<im::CRequestLevelCtrl> requestLevelCtrl;
  std::unique_ptr<im::UidBatchDispatcher> uidBatchDispatcher;

  // Buddies and contacts.
  std::unique_ptr<im::BuddyList> buddyList;
  std::unique_ptr<im::WaitCheckList> waitCheckList;
  std::unique_ptr<im::RecentConnList> recentConnList;
  std::unique_ptr<im::CCDoBlackList> blackList;
  std::unique_ptr<im::CCDoBlockList> blockList;
  std::unique_ptr<im::CCDoWorkChanel> workChanel;
  std::unique_ptr<im::CImAddBuddy> addBuddy;
  std::unique_ptr<im::BuddySearch> buddySearch;
  std::unique_ptr<im::CCDoWorkSet> workSet;
  std::unique_ptr<im::CCDoWorkLogin> workLogin;
  std::unique_ptr<im::CCDoWorkOther> workOther;
  std::unique_ptr<im::CCDoWorkMyUinfo> workMyUinfo;
  std::unique_ptr<im::CImGetImId> getImId;
  std::unique_ptr<im::CImId> imId;
  std::unique_ptr<im::CImOnline> imOnline;
  std::unique_ptr<im::CImContact> contact;
  std::unique_ptr<im::AcctSafe> acctSafe;
  std::unique_ptr<vip::CImVipInfo> vipInfo;
  std::unique_ptr<vip::VipExpression> vipExpression;
  std::unique_ptr<im::CImUInfo> uinfo;
  std::unique_ptr<im::CImHeadPhoto> headPhoto;
  std::unique_ptr<im::CVipOnlinePrivilege> onlinePrivilege;

  // Chat, and its views of the recent contacts and the online privilege.
  std::unique_ptr<im::imChat> imChat;
  std::unique_ptr<ChatRecentContactsAdapter> chatRecentContacts;
  std::unique_ptr<ChatOnlinePrivilegeAdapter> chatOnlinePrivilege;
  std::unique_ptr<im::CMulChatManager> mulChat;
  // The chat's services: system messages, history search, message security
  // and voice-call signalling.
  std::unique_ptr<im::sysMsg> sysMsg;
  std::unique_ptr<im::IMSearch> imSearch;
  std::unique_ptr<im::CMsgSecure> msgSecure;
  std::unique_ptr<im::CImVoiceManagerMsg> voiceManager;
  // Groups.
  std::unique_ptr<glist::CGUserStats> gUserStats;
  std::unique_ptr<glist::CGroupList> groupList;
  std::unique_ptr<glist::CGOwner> gOwner;
  std::unique_ptr<ginfo::CGInfoWatcherList> gInfoWatchers;
  std::unique_ptr<ginfo::GInfo> gInfo;
  std::unique_ptr<gcheck::CGroupGetSign> groupGetSign;
  std::unique_ptr<gprops::CGProperty> gProperty;
  std::unique_ptr<gmemberinfo::CGmemberInfo> gMemberInfo;
  // Group chat: the message cache, the small group chat and their routes.
  std::unique_ptr<gmsgcache::CGChatMsgCache> gChatMsgCache;
  std::unique_ptr<gchat::CGChat> gChat;
  std::unique_ptr<LoginGChatRoutes> gChatRoutes;
  std::unique_ptr<gofflinemsg::CGofflineMsg> gOfflineMsg;
  std::unique_ptr<goffline::CGofflineAction> gOfflineAction;
  std::unique_ptr<gsearch::CGSearchAction> gSearchAction;
  std::unique_ptr<store::CStoreGTopic> storeGTopic;
  std::unique_ptr<search::CSearchAction> searchAction;
  std::unique_ptr<gmsgcache::CGTopicMsgManager> gTopicMsgManager;

  // Application and data services.
  std::unique_ptr<qa::CQASystem> qaSystem;
  std::unique_ptr<imdatasv::CImDataService> dataService;
  std::unique_ptr<imgame::CGameInfoCollector> gameInfoCollector;
  // App messages, app 18, app status, general app data, plug-ins and the
  // clients of backend services 150 and 169.
  std::unique_ptr<app::CIMAppChat> appChat;
  std::unique_ptr<app::ImApp18Client> app18Client;
  std::unique_ptr<app::ImAppStatus> appStatus;
  std::unique_ptr<app::CImGeneralApp> generalApp;
  std::unique_ptr<plugin::CPluginService> pluginService;
  std::unique_ptr<backend::Service150Proxy> service150Proxy;
  std::unique_ptr<backend::Service169Proxy> service169Proxy;

  // Requests that survive a lost link, what the server wraps or cuts up, and
  // packets to and from other users.
  std::unique_ptr<CImForwardToPeer> forwardToPeer;
  std::unique_ptr<im::CImTroubleShot> troubleShot;
  std::unique_ptr<UdpFragmentChannel> fragmentChannel;
  std::unique_ptr<CImRetryManager> retryManager;
  std::unique_ptr<CImWrapRequest> wrapRequest;

  // File transfer, and its view of the buddy list.
  std::unique_ptr<p2p::P2PUiImp> p2pUi;
  std::unique_ptr<p2p::BuddyListPresence> p2pUiPresence;

  // Video calls.
  std::unique_ptr<p2p::ImP2PVideoImp> p2pVideo;

  // Hole punching: both stay null until the host asks for the punch instance.
  std::unique_ptr<PunchLibLoader> punchLoader;
  punchkit::IPunchComponent* punchInstance = nullptr;  // released through its slot 0
};

}  // namespace protocol
