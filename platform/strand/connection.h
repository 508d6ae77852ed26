#pragma once
// One Strand connection. Created on the caller's thread, driven on the
// network thread; the kinds (TCP, UDP) derive from it.

#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/strand/strand.h"

namespace strand {

class Network;

// One packet reference, released when dropped.
struct PacketReleaser {
  void operator()(Packet* packet) const { PacketRelease(packet); }
};
using PacketRef = std::unique_ptr<Packet, PacketReleaser>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Network& net, ConnAttr attr);
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  uint32_t id() const { return id_; }

  // Network thread.
  virtual void start() = 0;
  virtual void send(PacketRef packet, uint32_t destIp, uint16_t destPort) = 0;
  // Ends the connection without an event.
  virtual void shutdown() = 0;
  // The handler has room again after a hold.
  virtual void resume() = 0;

  // Any thread: writes the packet at once when nothing waits before it and
  // the socket takes it, saving the hand-over to the network thread; false
  // (the packet untouched) leaves it to queueSend.
  virtual bool sendNow(PacketRef& packet) { (void)packet; return false; }
  // Any thread: a burst the caller gathered into one buffer, written from it
  // at once when nothing waits before it; what the socket does not take is
  // queued, still ahead of any later send. False (nothing taken) leaves the
  // bytes to queueSend.
  virtual bool sendBurstNow(const uint8_t* data, size_t length) {
    (void)data;
    (void)length;
    return false;
  }
  // Any thread: queues a packet for the network thread; true when the outbox
  // was empty, so that the caller posts one drain for all that follow.
  bool queueSend(PacketRef packet, uint32_t destIp, uint16_t destPort);
  // Network thread: sends what the outbox holds, in order.
  virtual void drainOutbox();
  // Network thread: after a run of send calls; the kinds that gather writes
  // start them here.
  virtual void flushSends() {}

  // Any thread.
  bool localAddr(uint32_t* ip, uint16_t* port) const;

 protected:
  const ConnAttr& attr() const { return attr_; }
  const ProxyAttrRecord* proxy() const;
  asio::io_context& io();
  // Hands an event to the connection's handler (network thread); true when
  // the handler asks to hold the connection.
  bool emit(uint32_t type, PacketRef packet = nullptr);
  // The same for a run of events (their packets go with them); empties `events`.
  bool emitAll(std::vector<CNetEvent>& events);
  bool emitEvent(CNetEvent ev);
  void setLocal(const asio::ip::address_v4& ip, uint16_t port);

  struct Outgoing {
    PacketRef packet;
    uint32_t destIp;
    uint16_t destPort;
  };
  // Moves what the outbox holds to the end of `into`.
  void takeOutbox(std::vector<Outgoing>& into);
  bool outboxEmpty();

 private:
  friend class Network;

  Network& net_;
  ConnAttr attr_;
  uint32_t id_ = kInvalidConnId;
  std::atomic<IEventHandler*> handler_;  // written under the network's lock
  bool started_ = false;    // guarded by the network's lock

  std::mutex outboxLock_;
  std::vector<Outgoing> outbox_;
  std::vector<Outgoing> draining_;  // network thread: the batch being sent, kept for its capacity

  mutable std::mutex localLock_;
  bool hasLocal_ = false;
  uint32_t localIp_ = 0;
  uint16_t localPort_ = 0;
};

// Address in network order as asio's address and back.
asio::ip::address_v4 ToAddress(uint32_t ip);
uint32_t FromAddress(const asio::ip::address_v4& address);

}  // namespace strand
