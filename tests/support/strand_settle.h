#pragma once
// Waiting until the work in flight has settled.
//
// SettleFileWork: Strand has done the file work queued so far. Closing a
// connection is posted to the network thread, which queues the transfer's
// last resume write on a file worker (a receiver's blocks still being
// written are saved once they are, through the network thread again).
// Fixtures wait for it before they remove the data folder those writes go to,
// or change the environment back.
//
// RunUntilSettled: a test on the manual clock moves it only once nothing is
// left that real time alone would bring about: nothing waits for the host
// loop, the network thread, a file worker or a test server's thread, and no
// socket of the process holds bytes nobody took yet. Then the manual time at
// which the test hears an event is the time at which the module acted,
// however slowly the machine runs.

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_loop.h"
#include "platform/strand/file_worker.h"
#include "platform/strand/resume_stores.h"
#include "platform/strand/strand.h"
#include "testserver/server_thread.h"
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

namespace detail {

// Bytes received and not yet read, by socket inode, for the sockets of this
// process that hold any (a listening socket: connections not yet accepted).
inline std::map<unsigned long, unsigned long> UnreadBytes() {
  std::set<unsigned long> own;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      char target[64];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1) own.insert(inode);
    }
    closedir(fds);
  }
  std::map<unsigned long, unsigned long> unread;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6", "/proc/self/net/udp", "/proc/self/net/udp6"}) {
    FILE* in = std::fopen(table, "r");
    if (!in) continue;
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, in)) {
      if (header) {
        header = false;
        continue;
      }
      // sl local remote st tx_queue:rx_queue tr:when retrnsmt uid timeout inode
      unsigned long tx = 0, rx = 0, inode = 0;
      if (std::sscanf(line, "%*s %*s %*s %*s %lx:%lx %*s %*s %*s %*s %lu", &tx, &rx, &inode) != 3) continue;
      if (rx != 0 && own.count(inode)) unread[inode] = rx;
    }
    std::fclose(in);
  }
  return unread;
}

// Posts a mark to the network thread and to every test server's thread and
// runs the host loop until each has run it: all that was queued on those
// threads before has run. Counts what the host loop ran meanwhile into
// hostRan; false when the marks did not all pass before `end`.
inline bool MarkThreads(int* hostRan, std::chrono::steady_clock::time_point end) {
  auto passed = std::make_shared<std::atomic<size_t>>(0);
  auto mark = [passed] { passed->fetch_add(1); };
  const size_t marks = testserver::ServerThread::PostToAll(mark) + 1;
  strand::RunOnNetworkThread(mark);
  while (passed->load() < marks) {
    if (std::chrono::steady_clock::now() >= end) return false;
    *hostRan += hostloop::Dispatch();
    pollfd p{hostloop::Fd(), POLLIN, 0};
    poll(&p, 1, 1);
  }
  return true;
}

}  // namespace detail

// Runs the host loop until pred holds or the work in flight has settled; the
// result is pred(). Settled: twice in a row, a round in which the host loop
// had nothing to run, the network thread and every test server's thread got
// through all that was queued on them (twice, so that what their sockets held
// at the start has been read), the file workers through theirs, and the
// unread bytes on the process's sockets stayed as they were (bytes nobody
// reads are no work in flight). Settling is given a minute of real time; a
// test whose work never settles fails.
inline bool RunUntilSettled(const std::function<bool()>& pred) {
  const auto end = testwait::DeadlineFromNow(testwait::kDeadlineMs);
  std::map<unsigned long, unsigned long> unread = detail::UnreadBytes();
  int quiet = 0;
  while (quiet < 2) {
    int hostRan = hostloop::Dispatch();
    if (pred()) return true;
    const bool marked = detail::MarkThreads(&hostRan, end) && FileWorkersPassed() &&
                        detail::MarkThreads(&hostRan, end);
    if (!marked) {
      ADD_FAILURE() << "the work in flight did not settle within " << testwait::kDeadlineSeconds << " s";
      return pred();
    }
    std::map<unsigned long, unsigned long> now = detail::UnreadBytes();
    const bool posted = hostloop::NextTimerDueMs() == 0;
    quiet = hostRan == 0 && !posted && now == unread ? quiet + 1 : 0;
    unread = std::move(now);
    if (hostRan > 0 && pred()) return true;
    if (quiet < 2 && std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "the work in flight did not settle within " << testwait::kDeadlineSeconds << " s";
      return pred();
    }
  }
  return pred();
}

// Runs the host loop until the work in flight has settled.
inline void Settle() { RunUntilSettled([] { return false; }); }

// Moves the manual clock once the work in flight has settled, so that the
// timers that fall due see what that work brought about.
inline void AdvanceSettled(uint64_t ms) {
  Settle();
  hostloop::Advance(ms);
}

// Runs the host loop until pred holds, moving the manual clock a step at a
// time whenever the work in flight has settled without it, so that the
// module's timers fire; at most `manualMs` of the manual clock.
inline bool UntilWithClock(const std::function<bool()>& pred, uint64_t manualMs = 120000, uint64_t stepMs = 100) {
  for (uint64_t passed = 0;; passed += stepMs) {
    if (RunUntilSettled(pred)) return true;
    if (passed >= manualMs) return false;
    hostloop::Advance(stepMs);
  }
}

}  // namespace strandtest
