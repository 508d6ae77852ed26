#pragma once
// ProcessScanWorker: runs a process scan on a thread of its own and hands the
// result back on the host thread. A scan reads all of /proc, which takes
// milliseconds on a busy machine: the host thread never waits for it.
// One scan at a time. Created, used and destroyed on the host thread.

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/commonlib/process_list.h"
#include "platform/host_loop.h"

namespace protocol::imgame {

class ProcessScanWorker final : public hostloop::WindowProc {
 public:
  using Found = std::vector<commonlib::usystem::FoundProcess>;
  using Done = std::function<void(const Found& found)>;

  ProcessScanWorker();
  // Waits for a scan on its way; its result is dropped.
  ~ProcessScanWorker() override;
  ProcessScanWorker(const ProcessScanWorker&) = delete;
  ProcessScanWorker& operator=(const ProcessScanWorker&) = delete;

  // Scans `source` for `exeName` on the worker thread; `done` runs on the host
  // thread with what it found. False, and nothing started, while a scan is
  // on its way.
  bool Start(commonlib::usystem::IProcessSource& source, std::string exeName, Done done);
  // The scan on its way, if any, is not handed back.
  void Cancel() { done_ = nullptr; }
  bool busy() const { return thread_.joinable(); }

  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

 private:
  hostloop::HWND window_ = 0;
  std::thread thread_;
  Done done_;
  std::mutex lock_;
  Found found_;  // written by the worker before it posts, read after
};

}  // namespace protocol::imgame
