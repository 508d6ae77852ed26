#pragma once
// Two users of one IM link server in one process, each with the objects the
// file-transfer service needs: dispatcher, event bridge, load-balancer login,
// login controller, UDP links, forwarder to peers and the P2P service. The
// login uses a few process-wide instances (time-outs, retries, pacing,
// batches); each user has its own and the rig installs them while that user
// logs in. Make it on the manual clock: timers move only by Advance.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chatcore/p2p_ui.h"
#include "engine/module_msg_sink_imp.h"
#include "engine/module_win_data_handler.h"
#include "engine/self_info_store.h"
#include "engine/win_event_handler.h"
#include "engine/win_timer_registry.h"
#include "login/forward_to_peer.h"
#include "login/im_lbs_login.h"
#include "login/im_login.h"
#include "login/req_timeout.h"
#include "login/request_level_ctrl.h"
#include "login/retry_manager.h"
#include "login/uid_batch_dispatcher.h"
#include "login/wrap_request.h"
#include "p2p/common/transmit_names.h"
#include "p2p/service/p2p_ui_imp.h"
#include "platform/host_loop.h"
#include "testserver/front_server.h"
#include "testserver/lbs_server.h"
#include "tests/support/link_harness.h"
#include "tests/support/login_rig.h"
#include "tests/support/strand_settle.h"
#include "udp/udp_fragment_channel.h"
#include "udp/udp_link_manager.h"

namespace p2ptest {

// What one user's host hears of its transfers.
class TransferLog final : public protocol::FileTransferWatcher {
 public:
  struct Event {
    std::string what;  // "response", "state", "incoming", "progress", "finished"
    std::string guid;
    uint32_t value = 0;
    protocol::TransferDescription desc;
    uint64_t tick = hostloop::MonotonicMs();  // when the host heard it, on the module's clock
  };
  void OnPeerResponse(const protocol::TransferDescription& d, uint32_t& answer) override {
    events.push_back({"response", d.guid, answer, d});
  }
  void OnTransferState(const protocol::TransferDescription& d, uint32_t& state) override {
    events.push_back({"state", d.guid, state, d});
    if (onState) onState(d, state);
  }
  void OnIncomingTransfer(const protocol::TransferDescription& d, bool& held) override {
    events.push_back({"incoming", d.guid, held ? 1u : 0u, d});
    if (onIncoming) onIncoming(d);
  }
  void OnTransferProgress(const protocol::TransferDescription& d, uint32_t, uint64_t bytes, uint64_t,
                          bool) override {
    events.push_back({"progress", d.guid, static_cast<uint32_t>(bytes), d});
  }
  void OnTransferFinished(const protocol::TransferDescription& d, uint32_t& pathCode) override {
    events.push_back({"finished", d.guid, pathCode, d});
  }
  std::vector<Event> of(const std::string& what) const {
    std::vector<Event> out;
    for (const Event& e : events) {
      if (e.what == what) out.push_back(e);
    }
    return out;
  }
  std::vector<uint32_t> valuesOf(const std::string& what) const {
    std::vector<uint32_t> out;
    for (const Event& e : events) {
      if (e.what == what) out.push_back(e.value);
    }
    return out;
  }

  std::vector<Event> events;
  std::function<void(const protocol::TransferDescription&, uint32_t)> onState;
  std::function<void(const protocol::TransferDescription&)> onIncoming;
};

class P2PUser {
 public:
  P2PUser(uint32_t uid, testserver::LbsServer& lbs) : uid(uid) {
    lbsLogin = std::make_unique<protocol::im::CImLbsLogin>(&bridge, &dispatcher, nullptr,
                                                           logintest::LoopbackSettings(lbs));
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
    fragments.SetUdpLinkManager(udpLinks.get());
    retry.SetFragmentChannel(&fragments);
    wrap.SetDataHandler(&dispatcher);
    wrap.SetFragmentChannel(&fragments);
    wrap.SetRetryManager(&retry);
    sink.setProtocolMgr(&host);
    login->msgHandlerAware().setModuleMsgSink(&sink);
    dispatcher.addForms(protocol::CImWrapRequest::GetFormTable(), &wrap);
    dispatcher.addForms(protocol::im::imLogin::GetFormTable(), login.get());
    dispatcher.addForms(protocol::im::CImLbsLogin::GetFormTable(), lbsLogin.get());

    forwarder = std::make_unique<protocol::CImForwardToPeer>(&dispatcher);
    forwarder->SetLogin(login.get());
    dispatcher.addForms(protocol::CImForwardToPeer::GetFormTable(), forwarder.get());
    p2p = std::make_unique<protocol::p2p::P2PUiImp>();
    p2p->SetLogin(login.get());
    p2p->SetForwarder(forwarder.get());
    p2p->SetBlockedCheck([this](uint32_t who) { return blocked.count(who) != 0; });
    p2p->addWatcher(&log);
    login->SetP2PUi(p2p.get());
    dispatcher.addForms(protocol::p2p::P2PUiImp::GetFormTable(), p2p.get());
  }

  ~P2PUser() {
    login->SetP2PUi(nullptr);
    p2p.reset();
    forwarder.reset();
    retry.SetRequestSender(nullptr);
    fragments.SetUdpLinkManager(nullptr);
    monitor.link().set(nullptr);
    monitor.SetAddressSource(nullptr);
    udpLinks.reset();
    login.reset();
    lbsLogin.reset();
    strand::UnregEvHandler(&bridge);
  }

  P2PUser(const P2PUser&) = delete;
  P2PUser& operator=(const P2PUser&) = delete;

  // The process-wide instances the login reaches become this user's.
  void install() {
    protocol::imreqtimeout::CIMReqTimeout::SetInstance(&monitor);
    protocol::CImRetryManager::SetInstance(&retry);
    protocol::im::CRequestLevelCtrl::SetInstance(&pacing);
    protocol::im::UidBatchDispatcher::SetInstance(&batches);
  }

  // Logs in and waits until the P2P service has been started.
  bool logIn() {
    install();
    login->login(uid, "token", "key", "account", 1, nullptr);
    login->login2();
    return linktest::Until([&] { return login->isLoggedIn() && p2p->OwnUid() == uid; });
  }

  const uint32_t uid;
  protocol::WinEventHandler bridge;
  protocol::ModuleWinDataHandler dispatcher;
  protocol::SelfInfoStore selfInfo;
  protocol::imreqtimeout::CIMReqTimeout monitor;
  protocol::CImRetryManager retry;
  protocol::UdpFragmentChannel fragments;
  protocol::CImWrapRequest wrap;
  protocol::im::CRequestLevelCtrl pacing;
  protocol::im::UidBatchDispatcher batches;
  logintest::RecordingHost host;
  logintest::MessageSink sink;
  std::unique_ptr<protocol::im::CImLbsLogin> lbsLogin;
  std::unique_ptr<protocol::im::imLogin> login;
  std::unique_ptr<protocol::channel::CUdpLinkManager> udpLinks;
  std::unique_ptr<protocol::CImForwardToPeer> forwarder;
  std::unique_ptr<protocol::p2p::P2PUiImp> p2p;
  std::set<uint32_t> blocked;
  TransferLog log;
};

// The first failure state, of whichever kind, the user heard of the transfer
// `guid`; null when none.
inline const TransferLog::Event* FirstFailure(const P2PUser& user, const std::string& guid) {
  for (const auto& e : user.log.events) {
    if (e.what == "state" && e.guid == guid &&
        (e.value == protocol::p2p::kStateFailed || e.value == protocol::p2p::kStateNetworkError ||
         e.value == protocol::p2p::kStateFileSystemError)) {
      return &e;
    }
  }
  return nullptr;
}

// The user heard that the transfer `guid` failed.
inline bool HeardFailure(const P2PUser& user, const std::string& guid) { return FirstFailure(user, guid) != nullptr; }

class P2PPairRig {
 public:
  P2PPairRig(uint32_t uidA, uint32_t uidB) {
    protocol::WinTimerRegistry::Create();
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    a = std::make_unique<P2PUser>(uidA, lbs);
    b = std::make_unique<P2PUser>(uidB, lbs);
  }
  ~P2PPairRig() {
    a.reset();
    b.reset();
    // The fixture's data folder and environment outlive the rig only until
    // the writes its users' transfers queued are done.
    EXPECT_TRUE(strandtest::SettleFileWork());
    protocol::imreqtimeout::CIMReqTimeout::SetInstance(nullptr);
    protocol::CImRetryManager::SetInstance(nullptr);
    protocol::im::CRequestLevelCtrl::SetInstance(nullptr);
    protocol::im::UidBatchDispatcher::SetInstance(nullptr);
    protocol::WinTimerRegistry::Destroy();
  }
  P2PPairRig(const P2PPairRig&) = delete;
  P2PPairRig& operator=(const P2PPairRig&) = delete;

  bool logInBoth() { return a->logIn() && b->logIn(); }

  testserver::FrontServer front;
  testserver::LbsServer lbs;
  std::unique_ptr<P2PUser> a;
  std::unique_ptr<P2PUser> b;
};

}  // namespace p2ptest
