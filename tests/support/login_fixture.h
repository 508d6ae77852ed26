#pragma once
// The fixture of the login tests over loopback: a LoginRig made on the manual
// clock, log capture, and the helpers the tests share.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/packet_header.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_rig.h"
#include "tests/support/strand_settle.h"

namespace logintest {

inline constexpr uint32_t kUid = 100001;

// Runs the loop until the work in flight has settled, for checks that
// nothing (more) happens.
inline void Settle() { strandtest::Settle(); }

inline std::string Body(const testserver::Arrival& a) { return a.bytes.substr(protocol::kPacketHeaderSize); }

inline std::vector<testserver::Arrival> ArrivalsOf(testserver::Script& script, uint32_t uri) {
  std::vector<testserver::Arrival> found;
  for (const testserver::Arrival& a : script.arrivals()) {
    if (a.uri == uri) found.push_back(a);
  }
  return found;
}

class LoginFixture : public ::testing::Test {
 protected:
  LoginFixture() { hostloop::UseManualClock(); }
  ~LoginFixture() override {
    rig.reset();
    hostloop::UseRealClock();
  }

  void make(const std::function<void(LoginRig::Settings&)>& adjust = [](LoginRig::Settings&) {}) {
    rig = std::make_unique<LoginRig>(adjust);
  }
  protocol::im::imLogin& login() { return *rig->login; }
  RecordingWatcher& watcher() { return rig->watcher; }
  bool online() {
    return linktest::Until([&] { return login().isLoggedIn(); });
  }
  // Starts a login and waits until the user is online.
  void loginOnline(uint32_t uid = kUid) {
    rig->start(uid);
    ASSERT_TRUE(online());
  }
  size_t lbsRequests() { return rig->lbs.requests().size(); }
  // With the default settings every round asks twice over TCP and four times
  // over UDP; the answer that won may come before the others arrived.
  size_t lbsRoundsDone() {
    EXPECT_TRUE(linktest::Until([&] { return lbsRequests() % 6 == 0; }));
    return lbsRequests() / 6;
  }
  // Hands the dispatcher a packet as if it had arrived.
  void deliver(uint32_t uri, const std::string& body) {
    const std::string packet = testserver::MakePacket(uri, body);
    rig->dispatcher.onRawData(packet.data(), packet.size(), nullptr);
  }

  LogCapture cap;
  std::unique_ptr<LoginRig> rig;
};

}  // namespace logintest
