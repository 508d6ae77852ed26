/*
 * Tests the per-task records through CImRetryManager and on CAppDataManager alone, on a manual
 * clock that starts at 1 s. Through the retry manager, a record set with SetAppData is tied to the
 * next SlotDispatch, and reading it back needs SetCurrentTask with that task. The adapter test
 * checks each typed read and its one fallback log line. The sweep tests move the clock across the
 * 60 s sweeps to pin the 600 s age rule.
 */
#include "login/app_data_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "login/login_test_fakes.h"
#include "login/retry_manager.h"
#include "tests/support/log_capture.h"

namespace protocol {
namespace {

constexpr uint64_t kStartMs = 1000;
constexpr uint32_t kUri = 68631;

using testing::UintPacket;

// Both lookups must return a const reference, so no caller can write into the shared empty record
// that every miss returns.
static_assert(std::is_same_v<decltype(std::declval<CAppDataManager&>().GetAppDataRef(0, "")), const AppDataRequest&>,
              "a miss must not hand out a writable shared default");
static_assert(std::is_same_v<decltype(std::declval<CImRetryManager&>().GetAppDataRef("")), const AppDataRequest&>);

// Each test gets a fresh retry manager that sends through a fake sender.
class AppDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostloop::UseManualClock(kStartMs);
    manager = std::make_unique<CImRetryManager>();
    manager->SetRequestSender(&tcp);
  }

  // The task number is read before dispatching, and the tests then use it as the dispatched
  // request's task.
  uint32_t Dispatch(uint32_t id) {
    const uint32_t task = manager->GetNextTask();
    manager->SlotDispatch(kUri, UintPacket(id), id, 56);
    return task;
  }

  // The current task is set only for the read and then reset to kNoTask, so later calls run
  // outside any answer.
  std::vector<uint32_t> ReqUidOf(uint32_t task) {
    manager->SetCurrentTask(task);
    std::vector<uint32_t> ids = SAppDataAdapter<std::vector<uint32_t>>::GetValue(manager->GetAppDataRef("req_uid"));
    manager->SetCurrentTask(CImRetryManager::kNoTask);
    return ids;
  }

  testing::FakeSender tcp;
  std::unique_ptr<CImRetryManager> manager;
};

// The second SetAppData replaces the first pending record and the first dispatch takes it. The
// second dispatch finds no task at all, so the miss returns the empty record, whose type 255 fails
// the kIdList check.
TEST_F(AppDataTest, RecordBelongsToTheNextDispatchOnly) {
  manager->SetAppData("req_uid", AppDataRequest(std::vector<uint32_t>{1, 2}));
  manager->SetAppData("req_uid", AppDataRequest(std::vector<uint32_t>{3, 4}));
  const uint32_t first = Dispatch(1);
  const uint32_t second = Dispatch(2);

  EXPECT_EQ(ReqUidOf(first), (std::vector<uint32_t>{3, 4}));
  LogCapture cap;
  EXPECT_TRUE(ReqUidOf(second).empty());
  EXPECT_TRUE(cap.has(4, "[protocol::CAppDataManager::GetAppDataRef] No app data for task " +
                             std::to_string(second) + "!"));
  EXPECT_TRUE(cap.has(4, "[SAppDataAdapter] Type incorrect (255 should be 0)"));
}

// An update made inside the task's answer replaces the stored ids. After UnSlotDispatch a later
// update leaves nothing readable for the task.
TEST_F(AppDataTest, AnswerNarrowsAndEndsItsTask) {
  manager->SetAppData("req_uid", AppDataRequest(std::vector<uint32_t>{1, 2}));
  const uint32_t task = Dispatch(1);

  manager->SetCurrentTask(task);
  manager->UpdateAppData("req_uid", AppDataRequest(std::vector<uint32_t>{2}));
  manager->SetCurrentTask(CImRetryManager::kNoTask);
  EXPECT_EQ(ReqUidOf(task), std::vector<uint32_t>{2});

  manager->SetCurrentTask(task);
  manager->UnSlotDispatch();
  manager->UpdateAppData("req_uid", AppDataRequest(std::vector<uint32_t>{9}));  // pending copy gone
  manager->SetCurrentTask(CImRetryManager::kNoTask);
  EXPECT_TRUE(ReqUidOf(task).empty());
}

// With no current task the update is dropped without a log line; the later read misses under
// 4294967295, which is how kNoTask is logged.
TEST_F(AppDataTest, UpdateOutsideAnAnswerStoresNothing) {
  LogCapture cap;
  manager->UpdateAppData("rescount", AppDataRequest::Number(3));
  EXPECT_EQ(cap.size(), 0u);
  EXPECT_EQ(manager->GetAppDataRef("rescount").type(), AppDataRequest::kEmpty);
  EXPECT_TRUE(cap.has(4, "[protocol::CAppDataManager::GetAppDataRef] No app data for task 4294967295!"));
}

// The number set before dispatch reads back as 5; the unknown key logs both key and task, and the
// adapter gives 0.
TEST_F(AppDataTest, MissingKeyLogsTheKeyAndTask) {
  manager->SetAppData("reqcount", AppDataRequest::Number(5));
  const uint32_t task = Dispatch(1);
  LogCapture cap;
  manager->SetCurrentTask(task);
  EXPECT_EQ(SAppDataAdapter<uint32_t>::GetValue(manager->GetAppData("reqcount")), 5u);
  EXPECT_EQ(SAppDataAdapter<uint32_t>::GetValue(manager->GetAppData("rescount")), 0u);
  manager->SetCurrentTask(CImRetryManager::kNoTask);
  EXPECT_TRUE(cap.has(4, "[protocol::CAppDataManager::GetAppDataRef] No app data for key rescount of task " +
                             std::to_string(task) + "!"));
}

// UintPacket(0x01020304) marshals to the bytes 04 03 02 01. Each of the three mismatched reads
// adds exactly one log line: (3 should be 4), (0 should be 1) and (4 should be 3).
TEST(AppDataRequestTest, AdaptersReadTheirTypeAndFallBackOnAnother) {
  const AppDataRequest request(kUri, UintPacket(0x01020304));
  const AppDataRequest ids(std::vector<uint32_t>{7, 8});
  const AppDataRequest set = AppDataRequest::IdSet({9, 3});
  const AppDataRequest number = AppDataRequest::Number(42);

  EXPECT_EQ(request.type(), AppDataRequest::kRequest);
  EXPECT_EQ((SAppDataAdapter<std::pair<uint32_t, std::string>>::GetValue(request)),
            (std::pair<uint32_t, std::string>{kUri, std::string("\x04\x03\x02\x01", 4)}));
  EXPECT_EQ(SAppDataAdapter<std::vector<uint32_t>>::GetValue(ids), (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(SAppDataAdapter<std::set<uint32_t>>::GetValue(set), (std::set<uint32_t>{3, 9}));
  EXPECT_EQ(SAppDataAdapter<uint32_t>::GetValue(number), 42u);

  LogCapture cap;
  EXPECT_EQ(SAppDataAdapter<uint32_t>::GetValue(request), 0u);
  EXPECT_TRUE(cap.has(4, "[SAppDataAdapter] Type incorrect (3 should be 4)"));
  EXPECT_TRUE(SAppDataAdapter<std::set<uint32_t>>::GetValue(ids).empty());
  EXPECT_EQ((SAppDataAdapter<std::pair<uint32_t, std::string>>::GetValue(number)),
            (std::pair<uint32_t, std::string>{0, std::string()}));
  EXPECT_EQ(cap.size(), 3u);
}

// Each test builds a fresh manager, so its sweep timer starts at the 1 s manual clock.
class AppDataSweepTest : public ::testing::Test {
 protected:
  // Sweeps run every 60 s from construction at 1 s: at 61 s, 121 s, ... 661 s.
  void SetUp() override {
    hostloop::UseManualClock(kStartMs);
    data = std::make_unique<CAppDataManager>();
  }
  // Advance takes a step rather than a time, so the target must not be behind the clock, or the
  // unsigned difference wraps.
  void AdvanceTo(uint64_t ms) { hostloop::Advance(ms - hostloop::MonotonicMs()); }

  std::unique_ptr<CAppDataManager> data;
};

// At 660 s no sweep has run since 601 s, when both tasks were young. At the 661 s sweep, task 1 is
// 601 s old and goes, while task 2 is exactly 600 s old and stays.
TEST_F(AppDataSweepTest, RecordsLiveExactly600Seconds) {
  AdvanceTo(60000);
  data->set(1, "req_uid", AppDataRequest(std::vector<uint32_t>{1}));  // 601 s old at the 661 s sweep
  AdvanceTo(61000);
  data->set(2, "req_uid", AppDataRequest(std::vector<uint32_t>{2}));  // 600 s old at the 661 s sweep
  AdvanceTo(660000);
  EXPECT_EQ(data->size(), 2u);

  LogCapture cap;
  AdvanceTo(661000);
  EXPECT_EQ(data->GetAppDataRef(1, "req_uid").type(), AppDataRequest::kEmpty);
  EXPECT_EQ(data->GetAppDataRef(2, "req_uid").type(), AppDataRequest::kIdList);
  EXPECT_TRUE(cap.has(1, "[CAppDataManager::protocol::CAppDataManager::__ClearHandler] now appcontext size:1"));
}

// Task 1's key a dates from 1 s, so it is 660 s old at the 661 s sweep and takes b's 500 s record
// with it. Task 2 holds only b and is 161 s old, so it stays.
TEST_F(AppDataSweepTest, TaskIsJudgedByItsSmallestKey) {
  data->set(1, "a", AppDataRequest::Number(1));
  AdvanceTo(500000);
  data->set(1, "b", AppDataRequest::Number(2));
  data->set(2, "b", AppDataRequest::Number(3));
  AdvanceTo(700000);
  EXPECT_EQ(data->GetAppDataRef(1, "b").type(), AppDataRequest::kEmpty);
  EXPECT_EQ(data->GetAppDataRef(2, "b").type(), AppDataRequest::kNumber);
}

// The stored copy keeps the 1 s stamp of its creation rather than the 400 s of set, so it is 660 s
// old at the 661 s sweep and is removed.
TEST_F(AppDataSweepTest, CopyKeepsTheTimeOfTheOriginal) {
  const AppDataRequest old = AppDataRequest::Number(1);
  AdvanceTo(400000);
  data->set(1, "reqcount", old);
  EXPECT_EQ(data->GetAppDataRef(1, "reqcount").time(), old.time());
  AdvanceTo(700000);
  EXPECT_EQ(data->size(), 0u);
}

// Reset of the retry manager drops the dispatched task's records as well, so a read under the old
// task number gives kEmpty.
TEST_F(AppDataSweepTest, ResetOfTheRetryManagerClearsEveryTask) {
  testing::FakeSender tcp;
  CImRetryManager manager;
  manager.SetRequestSender(&tcp);
  manager.SetAppData("req", AppDataRequest::IdSet({1}));
  const uint32_t task = manager.GetNextTask();
  manager.SlotDispatch(kUri, UintPacket(1), 1, 56);
  manager.Reset();
  manager.SetCurrentTask(task);
  EXPECT_EQ(manager.GetAppDataRef("req").type(), AppDataRequest::kEmpty);
}

}  // namespace
}  // namespace protocol
