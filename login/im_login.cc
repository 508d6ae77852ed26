/*
 * Drives the IM login through its states. login stores the account and prepares files, and login2
 * connects: with no link-server address it hands over to the load-balancer login, otherwise it
 * opens the front TCP link and sends the login request through the retry manager. The
 * prepared-list answer moves the state to kListReceived, sends the online packet and starts the
 * P2P, punch, data and session-key steps. The front-login answer, or the UDP route coming online,
 * reaches kOnline and reports success. A lost front link, a failed answer and logout each tear
 * down links and timers.
 */
#include "login/im_login.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/common_fun.h"
#include "engine/module_log.h"
#include "engine/perf_scope.h"
#include "engine/request_packet.h"
#include "engine/setting_notes.h"
#include "engine/text_convert.h"
#include "login/im_lbs_login.h"
#include "login/request_level_ctrl.h"
#include "login/retry_manager.h"
#include "login/uid_batch_dispatcher.h"
#include "login/wrap_request_packet.h"
#include "platform/host_loop.h"
#include "platform/kelutility/kelutility.h"
#include "platform/punchkit/punchkit.h"
#include "platform/strand/strand.h"
#include "udp/udp_crypto_settings.h"

namespace protocol::im {
namespace {

// Caps the login retry doubling: the wait multiplier runs 1, 2, 4 and then stays at 4.
constexpr uint32_t kMaxRetryFactor = 4;
constexpr uint32_t kServiceLogin = 36;
constexpr uint32_t kServiceGroupList = 53;
constexpr uint32_t kResyncUri = 26165;           // (102, 53)
constexpr uint32_t kGroupListAnswerUri = 26421;  // (103, 53)
constexpr uint32_t kGroupListWatchSeconds = 60;
constexpr uint8_t kResyncFlag = 129;
constexpr uint32_t kMaxResyncRequests = 10;
constexpr uint32_t kOnlineUri = 1559;         // (6, 23)
constexpr uint32_t kFrontLoginUri = 279;      // (1, 23)
constexpr uint32_t kStatusUri = 535;          // (2, 23)
constexpr uint32_t kPingUri = 791;            // (3, 23)
constexpr uint32_t kKickUri = 1047;           // (4, 23)
constexpr uint32_t kSessionKeyUri = 2839;     // (11, 23)
constexpr uint32_t kServerTimeUri = 2848;     // (11, 32)
constexpr uint32_t kServerTimeResUri = 3104;  // (12, 32)
constexpr uint32_t kUdpLoginResUri = 4375;    // (17, 23)
constexpr uint32_t kRouterUri = 3351;         // (13, 23)
constexpr uint32_t kStatusWatchSeconds = 120;
constexpr uint32_t kMaxCredentialBytes = 0xFFFF;
constexpr uint32_t kKpiBuddyCap = 100;
constexpr uint32_t kKpiLoginMs = 60000;
constexpr uint32_t kKpiSmallListMs = 9000;
constexpr uint32_t kKpiGroupMs = 12000;

// Calendar seconds, low 32 bits: what the server-time exchange carries.
uint32_t NowSeconds() { return static_cast<uint32_t>(hostloop::UnixTimeMs() / 1000); }

}  // namespace

imLogin::imLogin(WinEventHandler* eventHandler, WinDataHandler* dataHandler, IProxySettingsProvider* proxy)
    : eventHandler_(eventHandler),
      dataHandler_(dataHandler),
      frontLink_(std::make_unique<CImLinkdMultiPortLink>(this, dataHandler, eventHandler)),
      udpChannel_(std::make_unique<channel::EncryptUdpMultiPortChannel>(this, dataHandler, eventHandler)),
      appPeerUris_{794, 282, 1306, 882, 51226, 25626, 6903} {
  // Sets the front link's proxy before any open. The front link and the UDP channel both take this
  // object as their event sink, so their events arrive in onKeepAlive, onConnected, onReconnecting
  // and onClosed.
  frontLink_->setProxyProvider(proxy);
  // onlineTimer_ resends the online packet. loginRetryTimer_ drops the known link server and
  // starts login2 again.
  onlineTimer_.setTarget(this, &imLogin::onOnlineTimer);
  loginRetryTimer_.setTarget(this, &imLogin::onReloginTimer);
}

imLogin::~imLogin() {
  onlineTimer_.stopTimer();
  loginRetryTimer_.stopTimer();
  stopTimer();
  // The registry would otherwise tick a receiver that is gone.
  killTimer(resyncTimerId_);
  killTimer(punchTimerId_);
  frontLink_.reset();
  udpChannel_.reset();
}

const FormTable<imLogin>& imLogin::GetFormTable() {
  using T = FormTable<imLogin>;
  // Built once on first use. Each row routes one URI to a handler: the fpt_fun_vcr rows pass the
  // packet's result code as a second argument, and the fpt_fun_vc rows pass the body only.
  static const T table{
      T::row<fpt_fun_vcr, &imLogin::onFrontLoginRes>(kFrontLoginUri),
      T::row<fpt_fun_vcr, &imLogin::onChangeStatusRes>(kStatusUri),
      T::row<fpt_fun_vc, &imLogin::onKicked>(kKickUri),
      T::row<fpt_fun_vc, &imLogin::onPingRes>(kPingUri),
      T::row<fpt_fun_vcr, &imLogin::onPrepareListRes>(PrepareBuddyList::kUri),
      T::row<fpt_fun_vc, &imLogin::onServerTimeRes>(kServerTimeResUri),
      T::row<fpt_fun_vcr, &imLogin::onUdpChannelParams>(UdpChannelParams::kUri),
      T::row<fpt_fun_vcr, &imLogin::OnUdpLoginRes>(kUdpLoginResUri),
      T::row<fpt_fun_vc, &imLogin::OnEncryptUdpRouter>(kRouterUri),
      T::row<fpt_fun_vc, &imLogin::onAppPeerPacket>(AppPeerPacket::kUri),
      T::row<fpt_fun_vc, &imLogin::onAppPeerBatch>(AppPeerBatch::kUri),
  };
  return table;
}

void imLogin::SetBuddyList(LoginBuddyList* buddyList) { buddyList_ = buddyList; }
void imLogin::SetWorkLogin(LoginStartWorker* worker) { worker_ = worker; }
// A null service is replaced by a member of absent_, so the code below calls these services
// without null checks.
void imLogin::SetOnlinePrivilege(OnlinePrivilegeCache* cache) { privilege_ = cache ? cache : &absent_; }
void imLogin::SetP2PUi(LoginP2PService* p2p) { p2pUi_ = p2p ? p2p : &absent_.p2pUi; }
void imLogin::SetP2PVideo(LoginP2PService* video) { p2pVideo_ = video ? video : &absent_.p2pVideo; }
void imLogin::SetVoiceManager(LoginVoiceService* voice) { voice_ = voice ? voice : &absent_; }
void imLogin::SetGameInfoCollector(LoginGameCollector* collector) { game_ = collector ? collector : &absent_; }
void imLogin::SetDataService(LoginDataService* dataService) { dataService_ = dataService ? dataService : &absent_; }
void imLogin::SetP2PLog(LoginP2PLog* log) { p2pLog_ = log ? log : &absent_; }

// ---- Host interface ----

void imLogin::changeStatus(uint32_t status) {
  // Stored first so that a later login request (which sends status_) carries the new status. The
  // status URI is then watched for kStatusWatchSeconds until onChangeStatusRes removes it.
  status_ = status;
  StatusPacket packet;
  packet.status = static_cast<uint16_t>(status);
  sendPacket(kStatusUri, packet);
  if (auto* m = monitor()) m->AddUriTimeout(kStatusUri, kStatusWatchSeconds);
}

uint32_t imLogin::getReloginInterval() { return static_cast<uint32_t>(GetInterval()); }

void imLogin::ensureLogin() {
  // loggedIn_ is true only while the last code told to the watchers was IM_LOGIN_SUCCESS.
  if (loggedIn_) {
    ModuleLog::Write(1, "ImLogin: IM is ready.");
    return;
  }
  login2();
}

void imLogin::logout() {
  logoutInternal();
  notifyWatcher(IM_LOGOUT);
}

void imLogin::getLinkdIp(std::u16string& ip) { ip = StringToWString(linkdIp_); }

// Only stores the account and prepares logs and caches; nothing connects until login2 runs. A null
// carrier stores 0. Clearing linkdIp_ sends the next login2 through the load balancer, and
// clearing noServerTold_ allows one more no-server report for this login.
void imLogin::login(uint32_t uid, const std::string& cred1, const std::string& cred2, const std::string& cred3,
                    uint32_t status, const uint32_t* carrier) {
  uid_ = uid;
  cred1_ = cred1;
  cred2_ = cred2;
  cred3_ = cred3;
  status_ = status;
  ispChoice_ = carrier ? *carrier : 0;
  linkdIp_.clear();
  noServerTold_ = false;
  if (udpLinks_) udpLinks_->SetUserInfo(uid_, cred3_, cred2_, cred1_);
  checkDataFolder();
  // Read now the settings read once per process, so that a bad one is told
  // with this login's first code rather than whenever it is first needed.
  channel::GetUdpCryptoSettings();
  StringToWString(std::string_view(), kCodePageSystem);
  privilege_->loadCacheFile();
  const std::u16string account = StringToWString(cred3_);
  ModuleLog::SetLogName("Chatcore");
  ModuleLog::ReopenLogFile(account);
  p2pLog_->Open(account);
}

void imLogin::checkDataFolder() {
  // Does nothing without an error reporter. After one failure is reported, dataFolderTold_ stays
  // set, since logout does not clear it, so later logins do not check again.
  if (!moduleErrors_ || dataFolderTold_) return;
  std::string folder;
  int error = 0;
  if (CCommonFun::CheckUserDataDir(uid_, folder, error)) return;
  dataFolderTold_ = true;
  ModuleLog::Write(3, "ImLogin: data folder %s cannot be used (%s): the user's files are kept in memory only",
                   folder.c_str(), std::strerror(error));
  moduleErrors_->report(kModuleErrorDataFolder, error, folder);
}

// Stops every login timer and closes both links before starting over, so a repeated call never
// leaves two attempts running.
void imLogin::login2() {
  PERF_SCOPE("protocol::im::imLogin::login2");
  state_ = kLoggingIn;
  stopTimer();
  onlineTimer_.stopTimer();
  loginRetryTimer_.stopTimer();
  notifyWatcher(IM_LOGIN_START);
  if (!relogin_) notifyWatcher(IM_LOGIN_FIRST);
  frontLink_->close();
  linkUp_ = false;
  udpChannel_->close();
  const size_t longest = std::max({cred1_.size(), cred2_.size(), cred3_.size()});
  // For example, a 70000-byte credential fails here. The auto timer is not started, so no retry
  // follows.
  if (longest > kMaxCredentialBytes) {
    // The login request cannot carry it; retrying would not change that.
    ModuleLog::Write(3, "ImLogin: a credential of %zu bytes does not fit the login request", longest);
    notifyWatcher(IM_LOGIN_FAILED);
    return;
  }
  // No known link server: the load-balancer login takes over. Without one, the attempt stops here.
  if (linkdIp_.empty()) {
    if (lbsLogin_) lbsLogin_->StartLoginImLbs();
    return;
  }
  if (udpLinks_) udpLinks_->Start();
  const uint32_t ip = strand::TextToIp(linkdIp_);
  // TextToIp gives kIpNone for text it cannot parse. open may reorder linkdPorts_ in place.
  // linkUp_ is set only after a successful open, so onClosed ignores a link that never opened.
  if (ip != strand::kIpNone && frontLink_->open(ip, linkdPorts_, eventHandler_)) {
    linkUp_ = true;
    __LoginImReq();
    return;
  }
  ModuleLog::Write(2, "ImLogin: open front link to %s failed", linkdIp_.c_str());
  startAutoTimer();
  notifyWatcher(IM_LOGIN_FAILED);
}

void imLogin::ensureLoginWith(uint32_t uid, const std::string& cred1, const std::string& cred2,
                              const std::string& cred3, const uint32_t* carrier) {
  // Keeps the current status through getStatus() rather than taking a new one.
  if (isLoggedIn()) return;
  login(uid, cred1, cred2, cred3, getStatus(), carrier);
}

void imLogin::logoutImServer(bool check) {
  ModuleLog::Write(1, "[imLogin::logoutImServer] has call, bCheck:%u", check ? 1u : 0u);
  // With check set and the user logged in, nothing is torn down.
  if (check && isLoggedIn()) return;
  logoutInternal();
}

void imLogin::logoutInternal() {
  // A second logout only logs, so teardown runs once per login.
  if (state_ == kLoggedOut) {
    ModuleLog::Write(1, "ImLogin: im has logouted.");
    return;
  }
  if (auto* m = monitor()) m->Reset();
  // Before the logged-out state: the game collector's last report may
  // still go out on the front link.
  game_->Stop();
  state_ = kLoggedOut;
  voice_->ReSet(1);
  p2pUi_->Clear();
  uid_ = 0;
  relogin_ = false;
  cred1_.clear();
  cred2_.clear();
  cred3_.clear();
  loggedIn_ = false;
  linkdIp_.clear();
  notifyWatcher(IM_LOGGED_OUT);
  frontLink_->close();
  linkUp_ = false;
  stopAutoTimer();
  udpChannel_->close();
  onlineTimer_.stopTimer();
  loginRetryTimer_.stopTimer();
  killTimer(resyncTimerId_);
  // The next login starts again with the shortest retry wait.
  retryFactor_ = 1;
  if (lbsLogin_) lbsLogin_->Reset();
  if (udpLinks_) {
    udpLinks_->Stop();
    udpLinks_->FreeCurrentTcp();
    udpLinks_->FreeLinkInfo();
  }
  // The retry manager and the pacing singletons may be absent, so each is used only when present.
  if (auto* retry = CImRetryManager::Instance()) retry->Reset();
  stopPacing();
}

void imLogin::tellBadSettings() {
  if (!moduleErrors_) return;
  for (const SettingNote& note : BadSettings()) {
    // insert fails for a variable already reported, so each bad variable is reported once for the
    // life of this object.
    if (!settingsTold_.insert(note.variable).second) continue;
    moduleErrors_->report(kModuleErrorSetting, EINVAL, note.variable, note.reason);
  }
}

void imLogin::tellNoServer(int error, const std::string& where) {
  // Reported at most once per login: login() clears noServerTold_.
  if (!moduleErrors_ || noServerTold_) return;
  noServerTold_ = true;
  moduleErrors_->report(kModuleErrorNoServer, error, where,
                        "no load-balancing server could be reached; the login goes on trying");
}

void imLogin::notifyWatcher(uint32_t code) {
  PERF_SCOPE("protocol::im::imLogin::notifyWatcher");
  // Runs before every code, so a bad setting is reported together with the first code of a login.
  tellBadSettings();
  // Any other code, IM_LOGIN_START included, clears loggedIn_.
  loggedIn_ = code == IM_LOGIN_SUCCESS;
  forEachWatcher1(watchers_, &ImLoginWatcher::onLoginCode, code);
}

void imLogin::GetLinkdAddress(std::string& ip, std::vector<uint16_t>& ports) const {
  ip = linkdIp_;
  ports = linkdPorts_;
}

void imLogin::SetLinkdAddress(const std::string& ip, const std::vector<uint16_t>& ports) {
  linkdIp_ = ip;
  linkdPorts_ = ports;
}

// ---- The login request and its timers ----

void imLogin::__LoginImReq() {
  PERF_SCOPE("protocol::im::imLogin::__LoginImReq");
  LoginRequest request;
  request.uid = uid_;
  request.cred1 = cred1_;
  request.cred2 = cred2_;
  request.cred3 = cred3_;
  request.status = static_cast<uint16_t>(status_);
  if (auto* retry = CImRetryManager::Instance())
    retry->SlotDispatchAuto(LoginRequest::kUri, request, uid_, kServiceLogin);
  // Each request waits the current factor times kLoginRetryMs, then doubles the factor up to
  // kMaxRetryFactor, so waits run 1x, 2x, 4x, 4x... until a prepared-list answer or logout sets
  // the factor back to 1.
  loginRetryTimer_.restart(retryFactor_ * kLoginRetryMs);
  retryFactor_ = retryFactor_ < kMaxRetryFactor ? retryFactor_ * 2 : kMaxRetryFactor;
  ModuleLog::Write(1, "ImLogin: require prepare list. timer:%u", retryFactor_);
  if (auto* m = monitor()) m->AddUriTimeout(kGroupListAnswerUri, kGroupListWatchSeconds);
  groupListReceived_ = false;
  // Resync counting starts at 1. _ReSynGlist sends on counts 1 to kMaxResyncRequests: 10 UDP
  // requests, plus TCP copies from count 3 on, which makes 8. At count 11 it kills its own timer.
  groupListSyncCount_ = 1;
  startLoginKpi();
  // A relogin replaces the running resync timer: one at a time.
  killTimer(resyncTimerId_);
  resyncTimerId_ = WinTimerRegistry::SetTimer(kResyncMs, this);
}

void imLogin::startLoginKpi() {
  imreqtimeout::CIMReqTimeout* m = monitor();
  if (!m) return;
  // The three login keys each get kKpiLoginMs. The group keys get kKpiGroupMs, and the two
  // SimProps keys also count answers only.
  for (const char* key : {"buddylist", "imid", "imonline"}) m->SetTimeout(1, key, kKpiLoginMs);
  const std::string prefix = "[KPI-GrpBaseInfo]UID-" + std::to_string(uid_);
  m->SetTimeout(2, prefix + ":GList", kKpiGroupMs);
  m->SetTimeout(2, prefix + ":FList", kKpiGroupMs);
  for (const char* suffix : {":GSimProps", ":FSimProps"}) {
    m->SetTimeout(2, prefix + suffix, kKpiGroupMs);
    m->SetResCount(2, prefix + suffix, imreqtimeout::CIMReqTimeout::kCountOnly);
  }
}

void imLogin::OnTimer(uint32_t id) {
  // 0 marks no timer. A cleared resyncTimerId_ is 0, so without this check a tick with id 0 would
  // run a resync.
  if (id == 0) return;
  if (id == resyncTimerId_) return _ReSynGlist();
  if (id == punchTimerId_) return onPunchTimer();
}

void imLogin::_ReSynGlist() {
  if (groupListReceived_ || groupListSyncCount_ > kMaxResyncRequests) {
    killTimer(resyncTimerId_);
    return;
  }
  UintBytePacket request;
  request.value = uid_;
  request.byte = kResyncFlag;
  if (auto* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchUDP(kResyncUri, request, uid_, kServiceGroupList, groupListSyncCount_);
    if (groupListSyncCount_ > 2) {
      retry->SlotDispatchTCP(kResyncUri, request, uid_, kServiceGroupList, groupListSyncCount_);
    }
  }
  ++groupListSyncCount_;
  ModuleLog::Write(1, "ImLogin: _ReSynGlist");
}

void imLogin::onOnlineTimer() {
  ModuleLog::Write(1, "ImLogin: ======Start relogin imonline=====");
  sendPacket(kOnlineUri, EmptyPacket());
}

void imLogin::onReloginTimer() {
  // Forgets the link server, so login2 asks the load balancer again instead of retrying the same
  // address.
  linkdIp_.clear();
  linkdPorts_.clear();
  login2();
}

void imLogin::killTimer(uint32_t& id) {
  if (id == 0) return;
  WinTimerRegistry::KillTimer(id);
  id = 0;
}

// ---- Answers ----

bool imLogin::acceptsAnswer(const char* what) const {
  // Answers are taken in every state except kIdle and kLoggedOut.
  if (state_ != kIdle && state_ != kLoggedOut) return true;
  ModuleLog::Write(2, "ImLogin: %s in state %u ignored", what, state_);
  return false;
}

void imLogin::failLogin() {
  // Closes the link, clears linkUp_, starts the auto timer and reports IM_LOGIN_FAILED. With
  // linkUp_ cleared, a later closed event for this link is ignored by onClosed.
  frontLink_->close();
  linkUp_ = false;
  startAutoTimer();
  notifyWatcher(IM_LOGIN_FAILED);
}

void imLogin::onPrepareListRes(const PrepareBuddyList& res, uint16_t resCode) {
  if (!acceptsAnswer("prepared buddy list")) return;
  ModuleLog::Write(1,
                   "ImLogin: buddylist back. uid: %u, imid:%u, buddylist_size=%u, folderlist_size=%u, "
                   "blacklist_size=%u, blocklist_size=%u ok",
                   uid_, res.imid, static_cast<uint32_t>(res.buddies.size()), static_cast<uint32_t>(res.folders.size()),
                   static_cast<uint32_t>(res.blackList.size()), static_cast<uint32_t>(res.blockList.size()));
  // A failure in either the body's result or the packet's result code ends this attempt.
  if (!IsResSuccess(res.result) || !IsResSuccess(resCode)) return failLogin();
  state_ = kListReceived;
  loginRetryTimer_.stopTimer();
  retryFactor_ = 1;
  const uint32_t buddies = static_cast<uint32_t>(res.buddies.size());
  if (auto* m = monitor()) {
    // For example, 250 buddies give kKpiLoginMs and an expected count of 100; 30 buddies give
    // kKpiSmallListMs and an expected count of 30.
    m->UpdateTimeout(1, buddies >= kKpiBuddyCap ? kKpiLoginMs : kKpiSmallListMs);
    m->UnSetTimeout(1, "buddylist", 1);
    const uint32_t expected = std::min(buddies, kKpiBuddyCap);
    m->SetResCount(1, "imid", expected);
    m->SetResCount(1, "imonline", expected);
  }
  if (lbsLogin_) lbsLogin_->OnImlinkdLogined();
  sendPacket(kOnlineUri, EmptyPacket());
  onlineTimer_.restart(kOnlineMs);
  if (udpLinks_) udpLinks_->Online();
  if (buddyList_) buddyList_->PrepareBuddyRelation(res);
  if (worker_) worker_->SetMyImId(res.imid);
  auto imid = std::make_unique<ImIdMsg>();
  imid->imid = res.imid;
  postMessage(ModuleMsgHandlerAware::kChannelDefault, std::move(imid));
  // Without a load-balancer login the carrier defaults to 1, which getISP documents as CTL.
  const uint32_t isp = lbsLogin_ ? lbsLogin_->getISP() : 1;
  p2pUi_->Init(uid_, cred3_, cred2_, cred1_);
  p2pUi_->SetISP(isp);
  p2pVideo_->Init(uid_, cred3_, cred2_, cred1_);
  p2pVideo_->SetISP(isp);
  startPunch();
  dataService_->Init(uid_, isp, cred1_, 0);
  sendSessionKey();
}

void imLogin::startPunch() {
  // punchSlot_ points at a slot that may still be empty. In that case a registry timer polls every
  // kPunchPollMs, and onPunchTimer starts the component as soon as one appears.
  punchkit::IPunchComponent* punch = punchSlot_ ? *punchSlot_ : nullptr;
  if (punch) {
    killTimer(punchTimerId_);
    punch->Start();
    return;
  }
  // One poll at a time: a relogin keeps the running one.
  if (punchTimerId_ == 0) punchTimerId_ = WinTimerRegistry::SetTimer(kPunchPollMs, this);
}

void imLogin::onPunchTimer() {
  punchkit::IPunchComponent* punch = punchSlot_ ? *punchSlot_ : nullptr;
  if (!punch) return;
  killTimer(punchTimerId_);
  punch->Start();
}

void imLogin::sendSessionKey() {
  unsigned char key[kSessionKeyBytes];
  // A return of 0 is treated as failure. In that case no key is sent and the UDP channel's send
  // key stays as it was.
  if (kelBaseFunc::kelUtilityrb(key, kSessionKeyBytes) == 0) {
    ModuleLog::Write(4, "ImLogin: failed to generate TEA key");
    return;
  }
  StringPacket packet;
  packet.text.assign(reinterpret_cast<const char*>(key), kSessionKeyBytes);
  // The same random bytes become the UDP channel's send key and go to the server in the
  // session-key packet.
  udpChannel_->setSendKey(packet.text);
  sendPacket(kSessionKeyUri, packet);
}

void imLogin::onFrontLoginRes(const ResultPacket& res, uint16_t resCode) {
  if (!acceptsAnswer("front login answer")) return;
  if (!IsResSuccess(res.result) || !IsResSuccess(resCode)) return failLogin();
  onlineTimer_.stopTimer();
  stopAutoTimer();
  relogin_ = false;
  uint32_t status = status_;
  forEachWatcherRef1(watchers_, &ImLoginWatcher::onStatusChanged, status);
  pingSentTick_.reset();
  frontLink_->startKeepAlive(kKeepAliveMs);
  // When the UDP route came online first, only the status and the keep-alive are refreshed, and no
  // second success code is sent.
  if (state_ == kOnline) {
    ModuleLog::Write(1, "ImLogin: tcp login ok and i'm logind already. status:%u", status_);
    return;
  }
  state_ = kOnline;
  notifyWatcher(IM_LOGIN_SUCCESS);
  if (buddyList_) buddyList_->NotifyUIRefresh();
  ModuleLog::Write(1, "ImLogin: tcp login ok and notify UI refresh. status:%u", status_);
  requestServerTime();
}

void imLogin::onChangeStatusRes(const StatusPacket& res, uint16_t) {
  if (auto* m = monitor()) m->RemoveUriTimeout(kStatusUri);
  uint32_t status = res.status;
  forEachWatcherRef1(watchers_, &ImLoginWatcher::onStatusChanged, status);
}

void imLogin::onKicked(const EmptyPacket&) {
  ModuleLog::Write(1, "ImLogin: i'm kicked. uid:%d.", static_cast<int>(uid_));
  auto kicked = std::make_unique<KickedMsg>();
  kicked->flag = 1;
  postMessage(ModuleMsgHandlerAware::kChannelDefault, std::move(kicked));
}

void imLogin::onPingRes(const EmptyPacket&) {}

void imLogin::requestServerTime() {
  ServerTimeRequest request;
  request.now = NowSeconds();
  sendPacket(kServerTimeUri, request);
}

void imLogin::onServerTimeRes(const ServerTimeRes& res) {
  const int64_t now = NowSeconds();
  // Computed in int64 so that the difference may go negative. For example, serverTime 5000, echo
  // 1000 and now 1004 give 5000 - 4/2 = 4998.
  int64_t time = static_cast<int64_t>(res.serverTime) - (now - static_cast<int64_t>(res.echo)) / 2;
  forEachWatcherRef1(watchers_, &ImLoginWatcher::onServerTime, time);
}

// ---- UDP links ----

void imLogin::onUdpLinkOnline(uint32_t& route) {
  // Only kUdpRoute changes the login state; other routes are logged only.
  if (route != kUdpRoute) {
    ModuleLog::Write(1, "ImLogin: change status on front %u ok.", route);
    return;
  }
  if (state_ == kOnline) {
    ModuleLog::Write(1, "ImLogin: change status on front:%u ok. i'm logined already.", route);
    return;
  }
  state_ = kOnline;
  relogin_ = false;
  notifyWatcher(IM_LOGIN_SUCCESS);
  stopAutoTimer();
  ModuleLog::Write(1, "ImLogin: Notify UI Refresh after front %u login.", route);
  if (buddyList_) buddyList_->NotifyUIRefresh();
  requestServerTime();
}

void imLogin::onUdpLinkLoggedIn(uint32_t& route) {
  if (route != kUdpRoute) {
    ModuleLog::Write(1, "ImLogin: front channel %u connect ok.", route);
  } else if (state_ == kLoggedOut) {
    ModuleLog::Write(1, "ImLogin: er ... i has logout, but still be notify login.");
  } else if (state_ < kListReceived) {
    ModuleLog::Write(1, "ImLogin: i has not get prepare list. st:%u", state_);
  } else {
    if (udpLinks_) udpLinks_->Online();
    ModuleLog::Write(1, "ImLogin: front %u reconnect ok.", route);
  }
}

std::string imLogin::UdpLinkAddress() { return udpLinks_ ? udpLinks_->GetLinkIp(kUdpRoute) : std::string(); }

// ---- Front link events ----

// The UDP channels share this sink; only the front link's events count here.
void imLogin::onKeepAlive(LinkBase* link) {
  if (link != frontLink_.get()) return;
  // A server that stopped answering keeps the TCP connection open (its kernel
  // still acknowledges): a whole keep-alive period without a byte after a
  // ping is a lost link, handled like a closed one.
  if (pingUnanswered()) {
    pingSentTick_.reset();
    ModuleLog::Write(1, "ImLogin: front link answered nothing in %u ms. uid = %d.", kKeepAliveMs,
                     static_cast<int>(uid_));
    // Runs the same loss handling as a closed link: relogin, cleared address and back-off.
    onClosed(frontLink_.get());
    return;
  }
  ModuleLog::Write(1, "imlinkd ping");
  // Recorded so that the next keep-alive tick can tell whether this ping went unanswered.
  // onFrontLoginRes resets it.
  pingSentTick_ = hostloop::timeGetTime();
  sendPacket(kPingUri, EmptyPacket());
}

void imLogin::onConnected(LinkBase* link) {
  if (link != frontLink_.get()) return;
  // Clears the reconnecting flag that onReconnecting sets on the retry manager's wrapped requests.
  if (auto* m = monitor()) m->UnSetTimeout(0, "imlogin", 1);
  if (auto* retry = CImRetryManager::Instance()) {
    retry->SetWrapFlags(retry->GetWrapFlags() & ~PCS_WrapRequest::kFlagReconnecting);
  }
}

void imLogin::onReconnecting(LinkBase* link) {
  if (link != frontLink_.get()) return;
  if (auto* m = monitor()) m->Reset();
  ModuleLog::Write(1, "ImLogin: tcp channel reconnect. uid:%d.", static_cast<int>(uid_));
  udpChannel_->close();
  if (auto* retry = CImRetryManager::Instance()) retry->Reset();
  stopPacing();
  relogin_ = true;
  onlineTimer_.stopTimer();
  loginRetryTimer_.stopTimer();
  // While online, a reconnect counts as a loss. Otherwise the login request is simply sent again
  // on the reconnecting link.
  if (state_ == kOnline) {
    onClosed(frontLink_.get());
    if (auto* retry = CImRetryManager::Instance()) {
      retry->SetWrapFlags(retry->GetWrapFlags() | PCS_WrapRequest::kFlagReconnecting);
    }
    return;
  }
  state_ = kLoggingIn;
  __LoginImReq();
}

void imLogin::onClosed(LinkBase* link) {
  // Idle, or the loss was handled already (or the link was closed on purpose):
  // the back-off runs once per loss.
  if (link != frontLink_.get() || state_ == kIdle || !linkUp_) return;
  // Cleared first, so a nested onClosed (from frontLink_->close() below) returns at the guard and
  // the back-off runs once.
  linkUp_ = false;
  if (auto* m = monitor()) m->Reset();
  ModuleLog::Write(1, "ImLogin: tcp channel closed from err. uid = %d.", static_cast<int>(uid_));
  udpChannel_->close();
  if (udpLinks_) udpLinks_->FreeCurrentTcp();
  if (auto* retry = CImRetryManager::Instance()) retry->Reset();
  stopPacing();
  relogin_ = true;
  // Forgets the link server, so the next login2 goes back to the load balancer.
  linkdIp_.clear();
  onlineTimer_.stopTimer();
  loginRetryTimer_.stopTimer();
  killTimer(resyncTimerId_);
  frontLink_->close();
  startAutoTimer();
}

void imLogin::closeFrontLink() {
  // The loss handling runs first, while linkUp_ may still be set. If the link was already down,
  // only the close happens.
  onClosed(frontLink_.get());
  frontLink_->close();
}

void imLogin::stopPacing() {
  // Either singleton may be absent.
  if (auto* pacing = CRequestLevelCtrl::GetInstance()) pacing->Stop();
  if (auto* batches = UidBatchDispatcher::instance()) batches->clear();
}

void imLogin::postMessage(uint32_t channel, std::unique_ptr<ModuleMsg> msg) {
  msgAware_.postMsgToProtocolMgr(channel, std::move(msg));
}

}  // namespace protocol::im
