#include "platform/strand/network.h"

#include <asio/post.hpp>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "platform/strand/file_worker.h"
#include "platform/strand/p2p_connections.h"
#include "platform/strand/strand_log.h"
#include "platform/strand/tcp_connection.h"
#include "platform/strand/turn_end.h"
#include "platform/strand/udp_connection.h"

namespace strand {
namespace {
// Set once the network is being made: before it, no connection (and so no
// handler) exists, and calls that only look need not start its threads.
std::atomic<bool> g_made{false};
}  // namespace

Network& Network::Instance() {
  // Destroyed at exit, which stops and joins the network thread.
  static Network net;
  return net;
}

Network::Network() : work_(asio::make_work_guard(io_)) {
  g_made.store(true);
  // The file workers are made first so that they are destroyed last: the
  // network thread queues jobs on them until it stops.
  FileWorker::Instance();
  thread_ = std::thread([this] {
    // What a handler throws ends that handler only; the loop goes on.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        Log(3, "strand: network thread: %s", e.what());
      }
    }
  });
}

Network::~Network() {
  io_.stop();
  thread_.join();
  {
    std::lock_guard<std::mutex> guard(lock_);
    conns_.clear();
  }
  // File jobs, some queued by the connections just closed, post their results
  // here: they finish before the io context goes.
  FileWorker::StopIfRunning();
}

uint32_t Network::add(std::shared_ptr<Connection> conn) {
  std::lock_guard<std::mutex> guard(lock_);
  uint32_t id = nextId_;
  // After a wrap, ids of live connections are skipped; 0 is never used.
  while (id == kInvalidConnId || id == 0 || conns_.count(id)) ++id;
  nextId_ = id + 1;
  conn->id_ = id;
  conns_[id] = std::move(conn);
  return id;
}

std::shared_ptr<Connection> Network::find(uint32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second;
}

std::shared_ptr<Connection> Network::startOnce(uint32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = conns_.find(id);
  if (it == conns_.end() || it->second->started_) return nullptr;
  it->second->started_ = true;
  return it->second;
}

std::shared_ptr<Connection> Network::remove(uint32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return nullptr;
  std::shared_ptr<Connection> conn = std::move(it->second);
  conns_.erase(it);
  conn->handler_ = nullptr;
  removals_.fetch_add(1);
  return conn;
}

const std::shared_ptr<Connection>& Network::findForSend(uint32_t id) {
  struct Last {
    uint32_t id = kInvalidConnId;
    uint64_t removals = 0;
    std::shared_ptr<Connection> conn;
  };
  thread_local Last last;
  // Read before the lookup: a remove after it makes the next call look again.
  const uint64_t removals = removals_.load();
  if (!last.conn || last.id != id || last.removals != removals) {
    last.conn = find(id);
    last.id = id;
    last.removals = removals;
  }
  return last.conn;
}

IEventHandler* Network::enter(Connection& conn) {
  IEventHandler* handler = conn.handler_.load();
  if (!handler) return nullptr;
  inside_.store(handler);
  // A detach that ran before the store above is seen here; one after it
  // sees inside_ and waits for the leave.
  if (conn.handler_.load() == handler) return handler;
  leave();
  return nullptr;
}

void Network::leave() {
  inside_.store(nullptr);
  if (waiting_.load() == 0) return;
  // Taken so that a waiter between its check and its wait cannot miss the wake-up.
  { std::lock_guard<std::mutex> guard(lock_); }
  left_.notify_all();
}

int Network::deliver(Connection& conn, uint32_t type, PacketRef packet) {
  CNetEvent ev;
  ev.type = type;
  ev.packet = packet.release();
  return deliverEvent(conn, std::move(ev));
}

int Network::deliverEvent(Connection& conn, CNetEvent ev) {
  ev.connId = conn.id();
  IEventHandler* handler = enter(conn);
  if (!handler) {
    PacketRelease(ev.packet);
    return kEventTaken;
  }
  // Left also when the handler throws, so that UnregEvHandler never waits in vain.
  struct Leave {
    Network& net;
    ~Leave() { net.leave(); }
  } leave{*this};
  return handler->OnEvent(ev);
}

int Network::deliverBatch(Connection& conn, CNetEvent* events, size_t count) {
  // The events not handed to the handler yet are ours, also when it throws.
  struct Rest {
    CNetEvent* events;
    size_t next;
    size_t count;
    ~Rest() {
      for (size_t i = next; i < count; ++i) PacketRelease(events[i].packet);
    }
  } rest{events, 0, count};
  int answer;
  {
    IEventHandler* handler = enter(conn);
    if (!handler) return kEventTaken;
    struct Leave {
      Network& net;
      ~Leave() { net.leave(); }
    } leave{*this};
    answer = handler->OnEvents(events, count);
    if (answer != kEventsOneByOne) {
      rest.next = count;
      return answer;
    }
  }
  // One by one, each with its own check: a handler that closes the
  // connection on the way hears nothing more of it.
  answer = kEventTaken;
  while (rest.next < count) {
    if (deliverEvent(conn, events[rest.next++]) == kEventHold) answer = kEventHold;
  }
  return answer;
}

void Network::unregister(IEventHandler* handler) {
  std::unique_lock<std::mutex> guard(lock_);
  for (auto& [id, conn] : conns_) {
    if (conn->handler_.load() == handler) conn->handler_ = nullptr;
  }
  // The network thread may unregister the handler it is inside; it cannot wait for itself.
  if (onThread()) return;
  waiting_.fetch_add(1);
  left_.wait(guard, [&] { return inside_.load() != handler; });
  waiting_.fetch_sub(1);
}

int IEventHandler::OnEvents(const CNetEvent*, size_t) { return kEventsOneByOne; }

namespace {
std::atomic<uint32_t> g_minPacketLength{kDefaultPacketBounds.minLength};
std::atomic<uint32_t> g_maxPacketLength{kDefaultPacketBounds.maxLength};
}  // namespace

void SetPacketBounds(PacketBounds bounds) {
  g_minPacketLength = bounds.minLength;
  g_maxPacketLength = bounds.maxLength;
}

PacketBounds GetPacketBounds() { return {g_minPacketLength.load(), g_maxPacketLength.load()}; }

uint32_t ConnCreate(const ConnAttr& attr) {
  if (!attr.handler || attr.records.size() > kMaxAttrRecords) return kInvalidConnId;
  Network& net = Network::Instance();
  std::shared_ptr<Connection> conn;
  if (attr.ext) {
    conn = MakeP2PConnection(net, attr);
    if (!conn) return kInvalidConnId;
  } else if (attr.type == kConnTcp) {
    conn = std::make_shared<TcpConnection>(net, attr);
  } else if (attr.type == kConnUdp) {
    conn = std::make_shared<UdpConnection>(net, attr);
  } else {
    return kInvalidConnId;
  }
  return net.add(std::move(conn));
}

int ConnConnect(uint32_t connId) {
  std::shared_ptr<Connection> conn = Network::Instance().startOnce(connId);
  if (!conn) return -1;
  if (!PrepareP2PConnection(*conn)) return -1;
  asio::post(Network::Instance().io(), [conn] { conn->start(); });
  return 0;
}

namespace {
// The first packet into an empty outbox posts the one drain for all that follow.
void QueueForNetworkThread(const std::shared_ptr<Connection>& conn, PacketRef packet, uint32_t destIp,
                           uint16_t destPort) {
  if (conn->queueSend(std::move(packet), destIp, destPort)) {
    asio::post(Network::Instance().io(), [conn] { conn->drainOutbox(); });
  }
}
}  // namespace

int ConnSend(uint32_t connId, Packet* packet) {
  if (!packet) return -1;
  const std::shared_ptr<Connection>& conn = Network::Instance().findForSend(connId);
  if (!conn) return -1;
  PacketAddRef(packet);
  PacketRef ref(packet);
  if (conn->sendNow(ref)) return 0;
  // The destination is taken now: the caller may set another one for its next send.
  QueueForNetworkThread(conn, std::move(ref), packet->destIp(), packet->destPort());
  return 0;
}

int ConnSendBurst(uint32_t connId, const void* data, size_t length) {
  if (!data || length == 0 || length > UINT32_MAX) return -1;
  const std::shared_ptr<Connection>& conn = Network::Instance().findForSend(connId);
  // A burst is a stream of packets: only a TCP link may cut it up again.
  if (!conn || !dynamic_cast<TcpConnection*>(conn.get())) return -1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (conn->sendBurstNow(bytes, length)) return 0;
  PacketRef ref(PacketAlloc(static_cast<uint32_t>(length)));
  if (!ref) return -1;
  std::memcpy(ref->data(), bytes, length);
  QueueForNetworkThread(conn, std::move(ref), kIpNone, 0);
  return 0;
}

int ConnClose(uint32_t connId) {
  std::shared_ptr<Connection> conn = Network::Instance().remove(connId);
  if (!conn) return -1;
  asio::post(Network::Instance().io(), [conn] { conn->shutdown(); });
  return 0;
}

int ConnResumeRead(uint32_t connId) {
  std::shared_ptr<Connection> conn = Network::Instance().find(connId);
  if (!conn) return -1;
  asio::post(Network::Instance().io(), [conn] { conn->resume(); });
  return 0;
}

namespace {
// Network thread only. Never destroyed: the network thread may use them until exit.
std::vector<std::function<void()>>& TurnEndWork() {
  static auto* work = new std::vector<std::function<void()>>;
  return *work;
}
bool g_turnEndPosted = false;

void RunTurnEnd() {
  std::vector<std::function<void()>>& pending = TurnEndWork();
  while (!pending.empty()) {
    std::vector<std::function<void()>> due;
    due.swap(pending);
    for (std::function<void()>& fn : due) fn();
  }
}
}  // namespace

void AtTurnEnd(std::function<void()> work) {
  if (!IsNetworkThread()) return RunOnNetworkThread(std::move(work));
  TurnEndWork().push_back(std::move(work));
  if (g_turnEndPosted) return;
  g_turnEndPosted = true;
  // Posted from the network thread, it queues behind the handlers the loop
  // has ready now.
  asio::post(Network::Instance().io(), [] {
    g_turnEndPosted = false;
    RunTurnEnd();
  });
}

void RunOnNetworkThread(std::function<void()> work) {
  asio::post(Network::Instance().io(), [work = std::move(work)] {
    RunTurnEnd();
    work();
  });
}

bool IsNetworkThread() { return g_made.load() && Network::Instance().onThread(); }

void UnregEvHandler(IEventHandler* handler) {
  // A module made and released without a connection starts no threads here.
  if (handler && g_made.load()) Network::Instance().unregister(handler);
}

bool ConnGetLocalAddr(uint32_t connId, uint32_t* ip, uint16_t* port) {
  std::shared_ptr<Connection> conn = Network::Instance().find(connId);
  return conn && conn->localAddr(ip, port);
}

}  // namespace strand
