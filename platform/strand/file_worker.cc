/*
 * Runs queued jobs on kWorkers threads started by the one instance, all waiting on a single
 * condition variable over a shared deque. g_live lets the network stop the workers before the
 * instance's static destruction.
 */
#include "platform/strand/file_worker.h"

#include <atomic>

namespace strand {
namespace {
// The living worker, for the network's shutdown; null before and after.
std::atomic<FileWorker*> g_live{nullptr};
}  // namespace

FileWorker& FileWorker::Instance() {
  static FileWorker worker;
  return worker;
}

FileWorker::FileWorker() {
  for (int i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { run(); });
  // g_live is set only after every thread has started.
  g_live.store(this);
}

FileWorker::~FileWorker() {
  g_live.store(nullptr);
  stop();
}

void FileWorker::StopIfRunning() {
  if (FileWorker* worker = g_live.load()) worker->stop();
}

void FileWorker::stop() {
  // joinLock_ keeps two concurrent stops, such as StopIfRunning and the destructor, from joining
  // the same thread at once.
  std::lock_guard<std::mutex> joining(joinLock_);
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void FileWorker::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void FileWorker::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return stop_ || !jobs_.empty(); });
      // After stop_ is set, a worker still takes the jobs left in the queue and returns only once
      // it is empty, so stopping drains the queue.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs outside the lock, so post and the other worker are not held up.
    job();
  }
}

}  // namespace strand
