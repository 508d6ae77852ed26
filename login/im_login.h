#pragma once
// imLogin, the login controller: takes the user from an account to an online
// session and back. It keeps the account, credentials and presence status,
// owns the TCP front link and the encrypted UDP channel, drives the
// load-balancer login, sends the login and online requests, starts what runs
// only while online, and tears everything down on logout or link loss. The
// host hears progress as login codes (include/chatcore/im_login.h).
//
// Every service sends its requests through the controller's request sender
// (IRequestSender), which refuses while logged out. Host thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chatcore/im_login.h"
#include "engine/auto_timer.h"
#include "engine/error_listener_list.h"
#include "engine/form_table.h"
#include "engine/link_event_sink.h"
#include "engine/module_msg_handler_aware.h"
#include "engine/req_timeout_holder.h"
#include "engine/shared_packets.h"
#include "engine/timer_sense.h"
#include "engine/watcher_list.h"
#include "engine/win_timer_registry.h"
#include "login/absent_login_peers.h"
#include "udp/encrypt_udp_multi_port_channel.h"
#include "login/im_linkd_multi_port_link.h"
#include "login/login_packets.h"
#include "login/req_timeout.h"
#include "login/request_sender.h"
#include "login/route_packets.h"
#include "udp/udp_link_manager_interface.h"

namespace punchkit {
class IPunchComponent;
}

namespace protocol {

class SelfInfoStore;
class WinDataHandler;
class WinEventHandler;
class IProxySettingsProvider;

namespace im {

class CImLbsLogin;

class imLogin final : public channel::IUdpLinkWatcher,
                      public LinkEventSink,
                      public autoTimer,
                      public ReqTimeoutHolder,
                      public ImLogin,
                      public IRequestSender,
                      public WinTimerReceiver,
                      public imreqtimeout::LinkAddressSource {
 public:
  enum State : uint32_t { kIdle = 0, kLoggingIn = 1, kListReceived = 2, kOnline = 3, kLoggedOut = 4 };

  static constexpr uint32_t kLoginRetryMs = 45000;
  static constexpr uint32_t kOnlineMs = 60000;
  static constexpr uint32_t kResyncMs = 3000;
  static constexpr uint32_t kPunchPollMs = 2000;
  static constexpr uint32_t kKeepAliveMs = 30000;
  static constexpr int kSessionKeyBytes = 16;
  static constexpr uint32_t kUdpRoute = 3;

  // Channel kinds of IsChannelReady.
  static constexpr uint32_t kChannelTcp = 1;
  static constexpr uint32_t kChannelUdp = 2;
  static constexpr uint32_t kChannelUdpLinks = 3;

  imLogin(WinEventHandler* eventHandler, WinDataHandler* dataHandler, IProxySettingsProvider* proxy);
  ~imLogin() override;
  imLogin(const imLogin&) = delete;
  imLogin& operator=(const imLogin&) = delete;

  static const FormTable<imLogin>& GetFormTable();

  // Collaborators. Until set, the load balancer, the own-account store, the
  // UDP link manager, the buddy list and the login start worker are missing
  // (their steps are skipped); the other services of other subsystems stand
  // in as logged no-ops, and null restores that.
  void SetLbsLogin(CImLbsLogin* lbs) { lbsLogin_ = lbs; }
  void SetSelfInfoStore(SelfInfoStore* store) { selfInfo_ = store; }
  void SetUdpLinkManager(channel::IUdpLinkManager* manager) { udpLinks_ = manager; }
  void SetBuddyList(LoginBuddyList* buddyList);
  void SetWorkLogin(LoginStartWorker* worker);
  void SetOnlinePrivilege(OnlinePrivilegeCache* cache);
  void SetP2PUi(LoginP2PService* p2p);
  void SetP2PVideo(LoginP2PService* video);
  void SetVoiceManager(LoginVoiceService* voice);
  void SetGameInfoCollector(LoginGameCollector* collector);
  void SetDataService(LoginDataService* dataService);
  void SetP2PLog(LoginP2PLog* log);
  // The module's own error listeners; a data folder the module cannot use is
  // told there once. Null (the default) checks nothing.
  void SetModuleErrors(ModuleErrorListenerList* errors) { moduleErrors_ = errors; }
  // Where the module keeps the punch component (null until it is loaded).
  void SetPunchInstanceSlot(punchkit::IPunchComponent* const* slot) { punchSlot_ = slot; }
  ModuleMsgHandlerAware& msgHandlerAware() { return msgAware_; }

  // ImLogin.
  void addWatcher(ImLoginWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(ImLoginWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void changeStatus(uint32_t status) override;
  uint32_t getStatus() override { return status_; }
  bool isLoggedIn() override { return loggedIn_; }
  uint32_t getReloginInterval() override;
  void ensureLogin() override;
  void logout() override;
  void getLinkdIp(std::u16string& ip) override;
  AppPeerWatchers* getAppPeerWatchers() override { return &appPeers_; }
  void sendAppPeerPacket(uint32_t to, uint32_t uri, const sox::Marshallable& packet, bool save) override;
  void sendAppPeerMessage(uint32_t to, uint32_t command, const std::string& body, bool save) override;
  void login(uint32_t uid, const std::string& cred1, const std::string& cred2, const std::string& cred3,
             uint32_t status, const uint32_t* carrier) override;
  void login2() override;

  // Host messages 3000 to 3002.
  void setStatusValue(uint32_t status) { status_ = status; }
  void ensureLoginWith(uint32_t uid, const std::string& cred1, const std::string& cred2, const std::string& cred3,
                       const uint32_t* carrier);
  void logoutImServer(bool check);
  // Logs out without code 26 (also the module's reset).
  void logoutInternal();

  // The request sender: refused (false) while logged out or while the front
  // link is down; true when sent or buffered.
  bool send(RequestPacket& packet) override;

  // Request routes for the services.
  bool SendToService(uint32_t uid, uint32_t serviceId, uint32_t uri, const sox::Marshallable& packet);
  bool SendToServices(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                      const sox::Marshallable& packet);
  bool SendByUdpChannel(uint32_t uri, const sox::Marshallable& packet);
  bool SendByUdpLink(uint32_t uri, const sox::Marshallable& packet);
  void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet);
  bool IsChannelReady(uint32_t kind);
  void addAppPeerUri(uint32_t uri) { appPeerUris_.insert(uri); }

  // For the load-balancer login and the services.
  void GetLinkdAddress(std::string& ip, std::vector<uint16_t>& ports) const;
  void SetLinkdAddress(const std::string& ip, const std::vector<uint16_t>& ports);
  // Login code to every observer; isLoggedIn becomes (code == 25). Settings
  // the module dropped or defaulted are told to the module error listeners
  // first, each once.
  void notifyWatcher(uint32_t code);
  // The load balancer reached no server (`where`: what it tried): told to the
  // module error listeners once per `login` call, however often it retries.
  void tellNoServer(int error, const std::string& where);
  // The load balancer moved the login to other link servers: the front link
  // closes and its loss is handled now (back-off, relogin), not at the next send.
  void closeFrontLink();
  uint32_t state() const { return state_; }
  uint32_t uid() const { return uid_; }
  uint32_t ispChoice() const { return ispChoice_; }
  SelfInfoStore* selfInfoStore() const { return selfInfo_; }
  CImLinkdMultiPortLink& frontLink() { return *frontLink_; }
  // Whether the last keep-alive ping is still waiting for a byte from the server.
  bool pingUnanswered() const {
    return pingSentTick_ && frontLink_->isConnected() &&
           static_cast<int32_t>(frontLink_->lastActivity() - *pingSentTick_) < 0;
  }
  channel::EncryptUdpMultiPortChannel& udpChannel() { return *udpChannel_; }
  uint32_t retryFactor() const { return retryFactor_; }

  // The group-list service reports its answer here.
  void SetGroupListReceived(bool received) { groupListReceived_ = received; }
  void SetGroupListSyncCount(uint32_t count) { groupListSyncCount_ = count; }
  bool IsGroupListReceived() const { return groupListReceived_; }

  // Handlers.
  void onFrontLoginRes(const ResultPacket& res, uint16_t resCode);
  void onChangeStatusRes(const StatusPacket& res, uint16_t resCode);
  void onKicked(const EmptyPacket& res);
  void onPingRes(const EmptyPacket& res);
  void onPrepareListRes(const PrepareBuddyList& res, uint16_t resCode);
  void onServerTimeRes(const ServerTimeRes& res);
  void onUdpChannelParams(const UdpChannelParams& res, uint16_t resCode);
  void OnUdpLoginRes(const ResultPacket& res, uint16_t resCode);
  void OnEncryptUdpRouter(const UintStringPacket& res);
  void onAppPeerPacket(const AppPeerPacket& res);
  void onAppPeerBatch(const AppPeerBatch& res);

  // The UDP link manager's observer.
  void onUdpLinkLoggedIn(uint32_t& route) override;
  void onUdpLinkOnline(uint32_t& route) override;
  void requestServerTime();

  // The front link's events.
  void onKeepAlive(LinkBase* link) override;
  void onReconnecting(LinkBase* link) override;
  void onClosed(LinkBase* link) override;
  void onConnected(LinkBase* link) override;

  // Expiry of the back-off timer.
  void OnTimerSense() override { onReloginTimer(); }
  void onReloginTimer();
  void OnTimer(uint32_t id) override;

  // Addresses for the request time-out monitor's failure reports.
  std::string TcpLinkAddress() override { return linkdIp_; }
  std::string UdpLinkAddress() override;

 private:
  class AppPeerList final : public AppPeerWatchers {
   public:
    void addWatcher(AppPeerWatcher* watcher) override { list.addWatcher(watcher); }
    void removeWatcher(AppPeerWatcher* watcher) override { list.removeWatcher(watcher); }
    WatcherList<AppPeerWatcher> list;
  };

  void __LoginImReq();
  void _ReSynGlist();
  // Before the first files of a login are touched: the user's folder must
  // take them, or the host hears that they are kept in memory only.
  void checkDataFolder();
  void tellBadSettings();
  void onPunchTimer();
  void onOnlineTimer();
  void startPunch();
  void startLoginKpi();
  // Closes the front link after a refusal, starts the back-off, code 28.
  void failLogin();
  void stopPacing();
  void killTimer(uint32_t& id);
  bool sendPacket(uint32_t uri, const sox::Marshallable& packet);
  bool sendAppPeer(uint32_t to, uint32_t uri, std::string body, bool save);
  void sendReceipt(const std::vector<uint32_t>& msgIds);
  void sendSessionKey();
  void dispatchAppPeer(uint32_t from, uint32_t uri, const std::string& body, bool save);
  void postMessage(uint32_t channel, std::unique_ptr<ModuleMsg> msg);
  // An answer that reaches an idle or logged-out controller is only logged.
  bool acceptsAnswer(const char* what) const;
  imreqtimeout::CIMReqTimeout* monitor() const { return get(); }

  WinEventHandler* eventHandler_;
  WinDataHandler* dataHandler_;
  std::unique_ptr<CImLinkdMultiPortLink> frontLink_;
  std::unique_ptr<channel::EncryptUdpMultiPortChannel> udpChannel_;

  WatcherList<ImLoginWatcher> watchers_;
  AppPeerList appPeers_;
  std::set<uint32_t> appPeerUris_;
  ModuleMsgHandlerAware msgAware_;

  uint32_t state_ = kIdle;
  uint32_t uid_ = 0;
  std::string cred1_;
  std::string cred2_;
  std::string cred3_;
  uint32_t status_ = 0;
  uint32_t ispChoice_ = 0;
  bool loggedIn_ = false;
  bool relogin_ = false;
  // True while the front link is meant to be up: a loss is handled once.
  bool linkUp_ = false;
  // The tick of the last keep-alive ping; a link that brought nothing since
  // is taken for dead at the next tick.
  std::optional<uint32_t> pingSentTick_;
  bool groupListReceived_ = false;
  uint32_t groupListSyncCount_ = 1;
  uint32_t retryFactor_ = 1;
  std::string linkdIp_;
  std::vector<uint16_t> linkdPorts_;
  TimerSense onlineTimer_;
  TimerSense loginRetryTimer_;
  uint32_t resyncTimerId_ = 0;
  uint32_t punchTimerId_ = 0;

  AbsentLoginPeers absent_;
  CImLbsLogin* lbsLogin_ = nullptr;
  SelfInfoStore* selfInfo_ = nullptr;
  channel::IUdpLinkManager* udpLinks_ = nullptr;
  LoginBuddyList* buddyList_ = nullptr;
  LoginStartWorker* worker_ = nullptr;
  OnlinePrivilegeCache* privilege_ = &absent_;
  LoginP2PService* p2pUi_ = &absent_.p2pUi;
  LoginP2PService* p2pVideo_ = &absent_.p2pVideo;
  LoginVoiceService* voice_ = &absent_;
  LoginGameCollector* game_ = &absent_;
  LoginDataService* dataService_ = &absent_;
  LoginP2PLog* p2pLog_ = &absent_;
  ModuleErrorListenerList* moduleErrors_ = nullptr;
  bool dataFolderTold_ = false;
  bool noServerTold_ = false;
  std::set<std::string> settingsTold_;
  punchkit::IPunchComponent* const* punchSlot_ = nullptr;
};

}  // namespace im
}  // namespace protocol
