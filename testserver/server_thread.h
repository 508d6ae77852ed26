#pragma once
// An io_context running on a thread of its own. Each test server object owns
// one, so stopping it ends every coroutine and socket of that server.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <thread>

namespace testserver {

class ServerThread {
 public:
  ServerThread();
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  asio::io_context& io() { return io_; }
  // Runs fn on the server thread and waits for it. Not from the server thread.
  void call(const std::function<void()>& fn);
  // Stops the loop and joins the thread; nothing of this server runs afterwards.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace testserver
