#pragma once
// The file engine's worker threads: file reads, writes, renames and the
// resume file are done here, never on the network thread. Jobs start in the
// order they were queued, kWorkers at a time: a job that must follow another
// is queued only when the other has answered.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace strand {

class FileWorker {
 public:
  // Two: one side's reads and the other side's writes go on together.
  static constexpr int kWorkers = 2;

  static FileWorker& Instance();
  ~FileWorker();

  // Drains the queue and joins the workers if they are still running; the
  // network calls it before it goes, since jobs post their results to it.
  static void StopIfRunning();

  // Any thread.
  void post(std::function<void()> job);

 private:
  FileWorker();
  void run();
  void stop();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
  std::mutex joinLock_;
};

}  // namespace strand
