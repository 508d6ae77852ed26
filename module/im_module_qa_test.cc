// The module object with the question-and-answer service: the getter, the own
// user id, the reset at logout, and a cache that outlives nothing.

#include <gtest/gtest.h>

#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "platform/thread_timer.h"
#include "services/qa/qa_system.h"
#include "services/qa/qa_test_watcher.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_host.h"

namespace {

using protocol::ImModuleImp;
using protocol::qa::CQASystem;

class ModuleQaTest : public ::testing::Test {
 protected:
  ModuleQaTest() {
    hostloop::UseManualClock(0, 1700000000000);
    module = std::make_unique<ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
  }
  ~ModuleQaTest() override {
    module.reset();
    hostloop::UseRealClock();
  }
  CQASystem& qa() { return static_cast<CQASystem&>(*module->getQASystem()); }
  void OwnUid(uint32_t uid, uint8_t flag) {
    protocol::OwnUidMsg msg;
    msg.uid = uid;
    msg.flag = flag;
    module->handleMessage(&msg);
  }
  void Arrive(uint64_t qid, uint64_t cid) {
    protocol::qa::PCS_QAQuestion q;
    q.question.qid = qid;
    q.question.cid = cid;
    qa().OnQuestionArrive(q);
  }

  testhost::NullHost host;
  std::unique_ptr<ImModuleImp> module;
};

TEST_F(ModuleQaTest, TheModuleRunsTheServiceWithTheOwnUid) {
  ASSERT_NE(module->getQASystem(), nullptr);
  protocol::qa::QaRecorder watcher;
  qa().addWatcher(&watcher);
  OwnUid(42, 1);
  Arrive(1, 42);  // the user's own: dropped
  Arrive(2, 43);
  EXPECT_EQ(watcher.events, (std::vector<std::string>{"17 qid=2 cid=43 extra=0"}));

  // Logout resets the service; the cache and the observers stay.
  LogCapture cap;
  protocol::qa::PCS_QACitizenInfo citizen;
  citizen.coins = 5;
  qa().OnCitizenInfo(citizen);
  OwnUid(0, 0);
  EXPECT_TRUE(cap.has(1, "CQASystem reset"));
  EXPECT_FALSE(qa().citizenLoaded());
  Arrive(2, 43);
  EXPECT_EQ(watcher.events.size(), 2u);  // the citizen line; the question is cached
  qa().removeWatcher(&watcher);
}

TEST_F(ModuleQaTest, ADestroyedModuleLeavesNoCacheTick) {
  OwnUid(42, 1);
  Arrive(7, 43);
  const protocol::qa::CQASystemManager* cache = &qa().questionCache();
  EXPECT_TRUE(CTimer::Instance()->IsRegistered(cache));
  module.reset();
  EXPECT_FALSE(CTimer::Instance()->IsRegistered(cache));
  LogCapture cap;
  hostloop::Advance(30 * 60000);
  EXPECT_EQ(cap.countContaining("CQASystemManager"), 0u);
}

}  // namespace
