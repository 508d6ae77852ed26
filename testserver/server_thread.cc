#include "testserver/server_thread.h"

#include <asio/post.hpp>
#include <future>

namespace testserver {

ServerThread::ServerThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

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
  if (!thread_.joinable()) return;
  work_.reset();
  io_.stop();
  thread_.join();
}

}  // namespace testserver
