#pragma once
// An io_context running on a thread of its own. Each test server object owns
// one, so stopping it ends every coroutine and socket of that server.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <thread>
#include <vector>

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

  // Posts fn to every server thread still running (fn gets none of them to
  // keep: a server may stop once its thread ran it); how many it went to.
  // For tests that wait until the servers have done what was sent to them.
  static size_t PostToAll(const std::function<void()>& fn);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace testserver
