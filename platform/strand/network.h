#pragma once
// The network thread and the table of connections behind Strand's calls.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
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
  bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Gives the connection its id and keeps it until remove.
  uint32_t add(std::shared_ptr<Connection> conn);
  std::shared_ptr<Connection> find(uint32_t id);
  // find for a sender: the calling thread keeps the last connection it found
  // and takes no lock while no connection was removed since.
  const std::shared_ptr<Connection>& findForSend(uint32_t id);
  // Marks the connection started; false when it is unknown or started already.
  std::shared_ptr<Connection> startOnce(uint32_t id);
  // Forgets the connection and detaches its handler; null when unknown.
  std::shared_ptr<Connection> remove(uint32_t id);

  // Network thread: calls the connection's handler unless it was detached and
  // returns its answer (kEventTaken without one); a packet that reaches no
  // handler is released.
  int deliver(Connection& conn, uint32_t type, PacketRef packet);
  // Network thread: the same for events of one connection that came
  // together, in one call of the handler.
  int deliverBatch(Connection& conn, CNetEvent* events, size_t count);
  // The same for an event with further fields; its packet reference passes on.
  int deliverEvent(Connection& conn, CNetEvent ev);
  void unregister(IEventHandler* handler);

 private:
  Network();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;

  // Enters the connection's handler; null (and nothing entered) when it was detached.
  IEventHandler* enter(Connection& conn);
  void leave();

  std::mutex lock_;
  std::condition_variable left_;
  std::unordered_map<uint32_t, std::shared_ptr<Connection>> conns_;
  uint32_t nextId_ = 1;
  std::atomic<uint64_t> removals_{0};  // bumped by every remove, for findForSend
  // The handler the network thread is calling now. A detach stores null in
  // the handler and then reads this; the network thread stores this and then
  // reads the handler again: one of the two always sees the other.
  std::atomic<IEventHandler*> inside_{nullptr};
  std::atomic<int> waiting_{0};  // threads in unregister waiting for a leave

  std::thread thread_;
};

}  // namespace strand
