/*
 * Start launches one thread per scan, which stores its result under lock_ and posts kScanDone to
 * the message window. WndProc, run by the host loop, joins the thread, takes the result and the
 * callback, and calls it. The thread stays joinable until then, so busy() and the guard in Start
 * cover the whole span up to the hand-back.
 */
#include "services/game/process_scan_worker.h"

#include <utility>

namespace protocol::imgame {
namespace {

constexpr uint32_t kScanDone = 1;

}  // namespace

ProcessScanWorker::ProcessScanWorker() : window_(hostloop::CreateMessageWindow(this)) {}

ProcessScanWorker::~ProcessScanWorker() {
  // Joined before the window is destroyed, so the thread never posts to a window that is gone.
  if (thread_.joinable()) thread_.join();
  hostloop::DestroyWindow(window_);
}

bool ProcessScanWorker::Start(commonlib::usystem::IProcessSource& source, std::string exeName, Done done) {
  if (thread_.joinable()) return false;
  done_ = std::move(done);
  thread_ = std::thread([this, &source, exeName = std::move(exeName)] {
    Found found = source.FindProcesses(exeName);
    {
      std::lock_guard<std::mutex> guard(lock_);
      found_ = std::move(found);
    }
    hostloop::PostMessageW(window_, kScanDone, 0, 0);
  });
  return true;
}

intptr_t ProcessScanWorker::WndProc(uint32_t msg, uintptr_t, intptr_t) {
  if (msg != kScanDone || !thread_.joinable()) return 0;
  thread_.join();
  Found found;
  {
    std::lock_guard<std::mutex> guard(lock_);
    found = std::move(found_);
  }
  // Taken first: the callback may start the next scan.
  Done done = std::move(done_);
  // Cleared by hand because a moved-from std::function is left in an unspecified state.
  done_ = nullptr;
  if (done) done(found);
  return 0;
}

}  // namespace protocol::imgame
