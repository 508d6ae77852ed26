#pragma once
// Two members of a group over loopback: the whole module logged in as A, and
// B as a plain wire client, against the front, UDP link and load-balancing
// servers, the rosters and the group servers, on the manual clock. A fixture
// derives from it, declares the servers of its own service after these,
// makes the module in its constructor (makeModule) and logs the users in;
// its destructor removes its watchers, then calls stop().

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chatcore/goffline_msg.h"
#include "chatcore/module_msg.h"
#include "groups/group_list.h"
#include "login/im_login.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_host.h"
#include "tests/support/peer_client.h"
#include "tests/support/strand_settle.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/buddy_roster_server.h"
#include "testserver/front_server.h"
#include "testserver/group_server.h"
#include "testserver/lbs_server.h"
#include "testserver/udp_link_server.h"

namespace grouptest {

inline constexpr uint32_t kUserA = 100001;
inline constexpr uint32_t kUserB = 100002;

// "contextId peerUid seqId result" per saved group-temporary message.
class SavedNotices final : public protocol::IGOfflineMsgWatcher {
 public:
  void onGOfflineMsgSaved(uint32_t& contextId, uint32_t& peerUid, uint32_t& seqId, uint32_t& result) override {
    lines.push_back(std::to_string(contextId) + " " + std::to_string(peerUid) + " " + std::to_string(seqId) + " " +
                    std::to_string(result));
  }
  std::vector<std::string> lines;
};

// Waits for `lines` to be heard next in `heard`, in order, and drops them.
inline void HearNext(std::vector<std::string>& heard, const std::vector<std::string>& lines) {
  ASSERT_TRUE(linktest::Until([&] { return heard.size() >= lines.size(); })) << ::testing::PrintToString(heard);
  std::vector<std::string> next(heard.begin(), heard.begin() + static_cast<long>(lines.size()));
  EXPECT_EQ(next, lines);
  heard.erase(heard.begin(), heard.begin() + static_cast<long>(lines.size()));
}

class GroupRig : public ::testing::Test {
 protected:
  GroupRig() { hostloop::UseManualClock(); }
  ~GroupRig() override { stop(); }

  // A's module, with the front server and the UDP link server listed.
  void makeModule(protocol::ProtocolMgr& host) {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}, {"127.0.0.1", 2, {udp.port()}}});
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
  }

  // B's client, A's module, then the front server.
  void stop() {
    peer.reset();
    module.reset();
    front.stop();
  }

  // A logs in and is online on both links; the login asks for the group
  // list again every 3 s, and the list arrives.
  void loginA() {
    protocol::OwnUidMsg own;
    own.uid = kUserA;
    own.flag = 1;
    module->handleMessage(&own);
    module->getImLogin()->login(kUserA, "token", "key", "account", 1, nullptr);
    module->getImLogin()->login2();
    ASSERT_TRUE(linktest::Until([&] { return module->getImLogin()->isLoggedIn() && udp.onlineSessionOf(kUserA); }));
    for (int tick = 0; tick < 3; ++tick) strandtest::AdvanceSettled(3000);
    auto* list = dynamic_cast<protocol::glist::CGroupList*>(module->getGroupList());
    ASSERT_TRUE(linktest::Until([&] { return list->listReady(); }));
  }

  void loginB() {
    peer = std::make_unique<logintest::PeerClient>(front.port());
    peer->login(kUserB);
    ASSERT_TRUE(linktest::Until([&] { return front.sessionOf(kUserB).has_value(); }));
  }

  // A's profile, with a credit that lets him own two groups.
  void giveCredit() {
    protocol::ProfileMsg profile;
    profile.int5 = 60;
    module->handleMessage(&profile);
  }

  TempDataDir data;
  LogCapture cap;
  testserver::FrontServer front;
  testserver::UdpLinkServer udp;
  testserver::LbsServer lbs;
  testserver::BuddyRosterServices rosters{front};
  testserver::GroupServices groups{front};
  LbsLoopbackEnv lbsEnv{lbs};
  std::unique_ptr<protocol::ImModuleImp> module;
  std::unique_ptr<logintest::PeerClient> peer;
};

}  // namespace grouptest
