#include "testserver/server_thread.h"

#include <asio/post.hpp>
#include <future>
#include <mutex>
#include <set>

namespace testserver {
namespace {

// The server threads that run; a post under this lock never meets a stopped one.
std::mutex g_lock;
std::set<ServerThread*>& Running() {
  static auto* running = new std::set<ServerThread*>;  // never destroyed: servers may stop at exit
  return *running;
}

}  // namespace

ServerThread::ServerThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {
  std::lock_guard<std::mutex> guard(g_lock);
  Running().insert(this);
}

ServerThread::~ServerThread() { stop(); }

void ServerThread::call(const std::function<void()>& fn) {
  std::promise<void> done;
  asio::post(io_, [&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

void ServerThread::stop() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    Running().erase(this);
  }
  if (!thread_.joinable()) return;
  work_.reset();
  io_.stop();
  thread_.join();
}

size_t ServerThread::PostToAll(const std::function<void()>& fn) {
  std::lock_guard<std::mutex> guard(g_lock);
  for (ServerThread* server : Running()) asio::post(server->io_, fn);
  return Running().size();
}

}  // namespace testserver
