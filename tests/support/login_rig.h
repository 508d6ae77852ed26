/*
 * Builds, in the constructor body, the object graph a login needs. It installs the fields monitor,
 * retry, pacing and batches as their types' process-wide instances, then makes the load-balancer
 * login, the login controller and the UDP link manager and cross-wires them. It registers the
 * wrap, login and load-balancer form tables with one dispatcher. A test calls start and then reads
 * what reached watcher and host. The destructor unwires the services before it destroys them.
 */
#pragma once
// A login controller and a load-balancer login wired as the module wires
// them, with the engine objects they need, against a load-balancing server
// and an IM link server on loopback. Install a manual clock before making
// one when a test moves time itself.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chatcore/im_login.h"
#include "engine/module_msg_sink_imp.h"
#include "engine/module_win_data_handler.h"
#include "engine/self_info_store.h"
#include "engine/win_event_handler.h"
#include "engine/win_timer_registry.h"
#include "login/im_lbs_login.h"
#include "login/im_login.h"
#include "login/req_timeout.h"
#include "login/request_level_ctrl.h"
#include "login/retry_manager.h"
#include "udp/udp_fragment_channel.h"
#include "udp/udp_link_manager.h"
#include "login/uid_batch_dispatcher.h"
#include "login/wrap_request.h"
#include "platform/host_loop.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "tests/support/null_host.h"

namespace logintest {

// What the host hears from the controller, with the host loop's time.
class RecordingWatcher final : public protocol::ImLoginWatcher {
 public:
  struct Code {
    uint32_t code;
    uint64_t atMs;
  };
  // Stamps each code with the host loop's monotonic time, so that on the manual clock a test can
  // check the delay between codes; hook runs after the code is recorded.
  void onLoginCode(uint32_t code) override {
    codes.push_back({code, hostloop::MonotonicMs()});
    if (hook) hook(code);
  }
  void onStatusChanged(uint32_t& status) override { statuses.push_back(status); }
  void onServerTime(int64_t& time) override { times.push_back(time); }

  std::vector<uint32_t> codeList() const {
    std::vector<uint32_t> list;
    for (const Code& c : codes) list.push_back(c.code);
    return list;
  }
  size_t count(uint32_t code) const {
    size_t n = 0;
    for (const Code& c : codes) n += c.code == code;
    return n;
  }

  std::vector<Code> codes;
  std::vector<uint32_t> statuses;
  std::vector<int64_t> times;
  std::function<void(uint32_t)> hook;
};

// The host's side of posted messages.
class RecordingHost final : public testhost::NullHost {
 public:
  struct Posted {
    uint32_t channel;
    uint32_t type;
    uint32_t value;  // ImIdMsg imid, KickedMsg flag, PayloadMsg uri
    std::string payload;
  };
  void onModuleMsg(uint32_t, uint32_t channel, protocol::ModuleMsg* msg) override;
  size_t count(uint32_t type) const {
    size_t n = 0;
    for (const Posted& p : posted) n += p.type == type;
    return n;
  }
  std::vector<Posted> posted;
};

// Takes ownership of msg and deletes it on return. A message of none of the three kinds keeps
// value 0 and an empty payload.
inline void RecordingHost::onModuleMsg(uint32_t, uint32_t channel, protocol::ModuleMsg* msg) {
  std::unique_ptr<protocol::ModuleMsg> owned(msg);
  Posted p{channel, owned->type, 0, {}};
  if (auto* imid = dynamic_cast<protocol::ImIdMsg*>(msg)) p.value = imid->imid;
  if (auto* kicked = dynamic_cast<protocol::KickedMsg*>(msg)) p.value = kicked->flag;
  if (auto* payload = dynamic_cast<protocol::PayloadMsg*>(msg)) {
    p.value = payload->uri;
    p.payload = payload->payload;
  }
  posted.push_back(std::move(p));
}

class MessageSink final : public protocol::ModuleMsgSinkImp {
 public:
  // Drops whatever is handed to it; the rig's constructor sets host as its protocol manager.
  void handleMessage(const protocol::ModuleMsg*) override {}
};

// Settings that send every load-balancer channel to `lbs` on loopback.
inline protocol::im::LbsSettings LoopbackSettings(testserver::LbsServer& lbs) {
  // Both the ctl and cnc addresses are loopback and the only TCP port is the server's, so no
  // channel reaches a configured host.
  protocol::im::LbsSettings s;
  s.ctlAddresses = {"127.0.0.1"};
  s.cncAddresses = {"127.0.0.1"};
  s.tcpPorts = {lbs.tcpPort()};
  s.udpPort = lbs.udpPort();
  return s;
}

class LoginRig {
 public:
  using Settings = protocol::im::LbsSettings;

  LoginRig() : LoginRig([](Settings&) {}) {}
  // `adjust` may change the loopback settings before the services are made.
  explicit LoginRig(const std::function<void(Settings&)>& adjust) {
    // The timer registry is created before any service and destroyed last, in the destructor body
    // after the services are reset.
    protocol::WinTimerRegistry::Create();
    protocol::imreqtimeout::CIMReqTimeout::SetInstance(&monitor);
    protocol::CImRetryManager::SetInstance(&retry);
    protocol::im::CRequestLevelCtrl::SetInstance(&pacing);
    protocol::im::UidBatchDispatcher::SetInstance(&batches);
    // The load-balancing server hands out the front server's loopback port.
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    Settings settings = LoopbackSettings(lbs);
    // adjust runs before CImLbsLogin is made, because that constructor takes the settings.
    adjust(settings);
    lbsLogin = std::make_unique<protocol::im::CImLbsLogin>(&bridge, &dispatcher, nullptr, settings);
    login = std::make_unique<protocol::im::imLogin>(&bridge, &dispatcher, nullptr);
    udpLinks = std::make_unique<protocol::channel::CUdpLinkManager>(&bridge, &dispatcher, login.get());
    udpLinks->CreateUdpLink(1);
    udpLinks->addWatcher(login.get());
    login->SetUdpLinkManager(udpLinks.get());
    lbsLogin->SetUdpRoutePool(udpLinks.get());
    lbsLogin->SetImLogin(login.get());
    login->SetLbsLogin(lbsLogin.get());
    login->SetSelfInfoStore(&selfInfo);
    login->set(&monitor);
    monitor.link().set(login.get());
    monitor.SetAddressSource(login.get());
    retry.SetRequestSender(login.get());
    // The server answers the login wrapped.
    fragments.SetUdpLinkManager(udpLinks.get());
    retry.SetFragmentChannel(&fragments);
    wrap.SetDataHandler(&dispatcher);
    wrap.SetFragmentChannel(&fragments);
    wrap.SetRetryManager(&retry);
    dispatcher.addForms(protocol::CImWrapRequest::GetFormTable(), &wrap);
    sink.setProtocolMgr(&host);
    login->msgHandlerAware().setModuleMsgSink(&sink);
    login->addWatcher(&watcher);
    dispatcher.addForms(protocol::im::imLogin::GetFormTable(), login.get());
    dispatcher.addForms(protocol::im::CImLbsLogin::GetFormTable(), lbsLogin.get());
  }

  // Back-pointers into the services are cleared first. The three unique_ptrs are reset here rather
  // than left to member destruction, so they are gone before the bridge is unregistered and the
  // registry destroyed.
  ~LoginRig() {
    retry.SetRequestSender(nullptr);
    fragments.SetUdpLinkManager(nullptr);
    monitor.link().set(nullptr);
    monitor.SetAddressSource(nullptr);
    udpLinks.reset();
    login.reset();
    lbsLogin.reset();
    strand::UnregEvHandler(&bridge);
    protocol::WinTimerRegistry::Destroy();
  }

  LoginRig(const LoginRig&) = delete;
  LoginRig& operator=(const LoginRig&) = delete;

  // Makes both calls, login and then login2, and returns without waiting;
  // LoginFixture::loginOnline is what waits for isLoggedIn.
  void start(uint32_t uid, const std::string& cred1 = "token", const std::string& cred2 = "key",
             const std::string& cred3 = "account", uint32_t status = 1) {
    login->login(uid, cred1, cred2, cred3, status, nullptr);
    login->login2();
  }

  testserver::FrontServer front;
  testserver::LbsServer lbs;
  // Passed to every service as its event handler and unregistered from strand in the destructor.
  protocol::WinEventHandler bridge;
  protocol::ModuleWinDataHandler dispatcher;
  protocol::SelfInfoStore selfInfo;
  protocol::imreqtimeout::CIMReqTimeout monitor;
  protocol::CImRetryManager retry;
  protocol::UdpFragmentChannel fragments;
  protocol::CImWrapRequest wrap;
  protocol::im::CRequestLevelCtrl pacing;
  protocol::im::UidBatchDispatcher batches;
  RecordingHost host;
  MessageSink sink;
  RecordingWatcher watcher;
  std::unique_ptr<protocol::im::CImLbsLogin> lbsLogin;
  std::unique_ptr<protocol::im::imLogin> login;
  std::unique_ptr<protocol::channel::CUdpLinkManager> udpLinks;
};

}  // namespace logintest
