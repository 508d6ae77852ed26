#pragma once
// Waiting until Strand has done the file work queued so far. Closing a
// connection is posted to the network thread, which queues the transfer's
// last resume write on a file worker (a receiver's blocks still being
// written are saved once they are, through the network thread again).
// Fixtures wait for it before they remove the data folder those writes go to,
// or change the environment back.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "platform/host_loop.h"
#include "platform/strand/file_worker.h"
#include "platform/strand/resume_stores.h"
#include "platform/strand/strand.h"
#include "tests/support/wait.h"

namespace strandtest {

// What was posted to the network thread before has run.
inline bool NetworkPassed() {
  auto passed = std::make_shared<std::promise<void>>();
  std::future<void> done = passed->get_future();
  strand::RunOnNetworkThread([passed] { passed->set_value(); });
  return done.wait_for(std::chrono::milliseconds(testwait::kDeadlineMs)) == std::future_status::ready;
}

// Every file worker has reached a job queued now: they start jobs in order,
// so all queued before have been done.
inline bool FileWorkersPassed() {
  struct Meeting {
    std::mutex lock;
    std::condition_variable arrived;
    int count = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  const auto limit = std::chrono::milliseconds(testwait::kDeadlineMs);
  for (int i = 0; i < strand::FileWorker::kWorkers; ++i) {
    // Each holds its worker until all are there, so each lands on another.
    strand::FileWorker::Instance().post([meeting, limit] {
      std::unique_lock<std::mutex> guard(meeting->lock);
      ++meeting->count;
      meeting->arrived.notify_all();
      meeting->arrived.wait_for(guard, limit, [&] { return meeting->count >= strand::FileWorker::kWorkers; });
    });
  }
  std::unique_lock<std::mutex> guard(meeting->lock);
  return meeting->arrived.wait_for(guard, limit, [&] { return meeting->count >= strand::FileWorker::kWorkers; });
}

// The closes posted so far have run, the file jobs they found or queued are
// done, and so are the resume writes that followed.
inline bool SettleFileWork() {
  return NetworkPassed() && FileWorkersPassed() && NetworkPassed() &&
         strand::ResumeStores::Instance().waitIdle(std::chrono::milliseconds(testwait::kDeadlineMs));
}

// Runs the host loop until pred holds or what the last step set off has
// settled: what it posted to the network thread has run and what that sent
// back has been dispatched, a few hops deep. A test that moves the manual
// clock only after this reads the time the module acted at, however slowly
// the machine runs.
inline bool RunUntilSettled(const std::function<bool()>& pred) {
  for (int hop = 0; hop < 3; ++hop) {
    if (hostloop::RunUntil(pred, 20)) return true;
    if (!NetworkPassed()) return pred();
  }
  return hostloop::RunUntil(pred, 20);
}

}  // namespace strandtest
