#pragma once
// The file engine's one worker thread: file reads, writes, renames and the
// resume file are done here, never on the network thread. Jobs run in the
// order they were queued.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace strand {

class FileWorker {
 public:
  static FileWorker& Instance();
  ~FileWorker();

  // Any thread.
  void post(std::function<void()> job);

 private:
  FileWorker();
  void run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace strand
