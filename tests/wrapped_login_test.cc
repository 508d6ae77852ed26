// The login request goes out wrapped through the retry manager and the link
// server answers it wrapped, as the real server does: the answer ends the
// retry, so no later copy of the login reaches the server, and a repeated
// answer is dropped.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/packet_header.h"
#include "testserver/im_wire.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_rig.h"
#include "tests/support/strand_settle.h"

namespace {

using linktest::Until;
using logintest::LoginRig;
using testserver::Arrival;

constexpr uint32_t kUid = 100001;

std::vector<testserver::WrapView> WrappedLogins(const testserver::Script& script) {
  std::vector<testserver::WrapView> wraps;
  for (const Arrival& a : script.arrivals()) {
    if (a.uri != testserver::kUriWrap) continue;
    testserver::WrapView wrap = testserver::ReadWrap(std::string_view(a.bytes).substr(protocol::kPacketHeaderSize));
    if (wrap.uri == testserver::kUriLogin) wraps.push_back(wrap);
  }
  return wraps;
}

class WrappedLoginTest : public ::testing::Test {
 protected:
  WrappedLoginTest() { hostloop::UseManualClock(); }
  ~WrappedLoginTest() override {
    rig.reset();
    hostloop::UseRealClock();
  }

  LogCapture cap;
  std::unique_ptr<LoginRig> rig = std::make_unique<LoginRig>();
};

TEST_F(WrappedLoginTest, WrappedAnswerEndsTheLoginRetryAndARepeatIsDropped) {
  rig->start(kUid);
  ASSERT_TRUE(Until([&] { return rig->login->isLoggedIn(); }));
  const std::vector<testserver::WrapView> sent = WrappedLogins(rig->front.script());
  ASSERT_EQ(sent.size(), 1u);
  const uint32_t task = sent[0].task;
  EXPECT_FALSE(rig->retry.HasPendingCopy(task));
  EXPECT_TRUE(cap.has(1, "CImRetryManager::CancelRetryByTaskId LocalKey:###" + std::to_string(task) + "###"));

  // The resend schedule of the login runs out: nothing more reaches the server.
  for (int second = 0; second < 20; ++second) {
    strandtest::AdvanceSettled(1000);
    strandtest::Settle();
  }
  EXPECT_EQ(WrappedLogins(rig->front.script()).size(), 1u);

  // The server answers the same task again.
  testserver::PrepareListView list;
  list.imid = 7;
  list.result = 401;
  testserver::WrapView again;
  again.uri = testserver::kUriPrepareList;
  again.payload = testserver::MakePrepareList(list);
  again.svid = sent[0].svid;
  again.task = task;
  rig->front.sendToUser(kUid, testserver::MakePacket(testserver::kUriWrap, testserver::MakeWrap(again)));
  const std::string repeated = "[protocol::CImWrapRequest::OnPCS_WrapRequest] Repeated (SVID=" +
                               std::to_string(sent[0].svid) + ", Count=0, Task=" +
                               std::to_string(static_cast<int>(task)) + ")";
  ASSERT_TRUE(Until([&] { return cap.has(1, repeated); }));
  EXPECT_TRUE(rig->login->isLoggedIn());
  EXPECT_EQ(rig->watcher.count(28), 0u);
}

}  // namespace
