#pragma once
// The network thread and the table of connections behind Strand's calls.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/strand/connection.h"

namespace strand {

class Network {
 public:
  static Network& Instance();
  ~Network();

  asio::io_context& io() { return io_; }

  // Gives the connection its id and keeps it until remove.
  uint32_t add(std::shared_ptr<Connection> conn);
  std::shared_ptr<Connection> find(uint32_t id);
  // Marks the connection started; false when it is unknown or started already.
  std::shared_ptr<Connection> startOnce(uint32_t id);
  // Forgets the connection and detaches its handler; null when unknown.
  std::shared_ptr<Connection> remove(uint32_t id);

  // Network thread: calls the connection's handler unless it was detached and
  // returns its answer (kEventTaken without one); a packet that reaches no
  // handler is released.
  int deliver(Connection& conn, uint32_t type, PacketRef packet);
  // The same for an event with further fields; its packet reference passes on.
  int deliverEvent(Connection& conn, CNetEvent ev);
  void unregister(IEventHandler* handler);

 private:
  Network();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;

  std::mutex lock_;
  std::condition_variable left_;
  std::unordered_map<uint32_t, std::shared_ptr<Connection>> conns_;
  uint32_t nextId_ = 1;
  IEventHandler* inside_ = nullptr;  // the handler the network thread is calling now

  std::thread thread_;
};

}  // namespace strand
