/*
 * Carries module packets over an ICE agent's selected pair, either as plain datagrams or through a
 * reliable-datagram association. Host-thread calls only append to a mutex-guarded outbox and arm
 * the wake source. Pump, on the loop thread, drains the outbox: it sends unreliable packets
 * straight to the agent, hands reliable ones to the association, or parks them until a peer's
 * handshake creates one. While the association lives, Pump ticks and flushes it every 10 ms.
 * Incoming datagrams are split by their first four bytes into association traffic and plain
 * packets. Release clears the handler and posts Teardown, which frees the agent and deletes the
 * object on the loop thread.
 */
#include "platform/punchkit/punch_connection.h"

#include <gio/gio.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "platform/punchkit/punch_log.h"

namespace punchkit {
namespace {

// The association's retransmission and keep-alive clock.
constexpr gint64 kTickUs = 10'000;
// 4 << 20 is 4,194,304 bytes, requested for both the receive and the send buffer; the system may
// grant another size.
constexpr int kSocketBuffer = 4 << 20;

// Steady-clock microseconds: only differences between values matter, since the clock's epoch is
// unspecified.
uint64_t NowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Little-endian: bytes 0A 00 00 00 give 10. The caller must guarantee four readable bytes.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// A module packet starts with its own length (at least the 10-byte header).
bool IsPacket(const uint8_t* data, size_t len) { return len >= 10 && Get32(data) == len; }

// Asks for a larger receive buffer on the pair's socket; what the system
// gave, as it counts it, or 0.
size_t WidenReceiveBuffer(NiceAgent* agent, guint stream) {
  // Component 1 of the stream; with no selected socket the size is unknown and 0 is returned.
  GSocket* socket = nice_agent_get_selected_socket(agent, stream, 1);
  if (!socket) return 0;
  const int fd = g_socket_get_fd(socket);
  int given = 0;
  socklen_t len = sizeof given;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  // Failed setsockopt calls are ignored; only this read decides the result, and a failed read or a
  // negative value yields 0.
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &given, &len) != 0 || given < 0) given = 0;
  // The selected socket came with its own reference, dropped once the options are read.
  g_object_unref(socket);
  return static_cast<size_t>(given);
}

}  // namespace

PunchConnection::PunchConnection(std::shared_ptr<GlibLoop> loop, NiceAgent* agent, guint stream,
                                 const ConnectionSetup& setup, std::deque<std::string> early)
    : loop_(std::move(loop)), setup_(setup), agent_(agent), stream_(stream) {
  // Taken before any association exists, so that StartAssociation can hand it to each association
  // it creates.
  receiveBuffer_ = WidenReceiveBuffer(agent_, stream_);
  // Below the sockets' priority: acknowledgements go out once a burst was read.
  wake_ = NewWakeSource(loop_->context(), &PunchConnection::OnWake, this, G_PRIORITY_DEFAULT + 1);
  // Replaces the punch's receive callback on this stream, so that later datagrams reach OnReceive
  // with this object as user data.
  nice_agent_attach_recv(agent_, stream_, 1, loop_->context(), &PunchConnection::OnReceive, this);
  // Replayed in arrival order only after the wake source exists, because OnRudp and Accept arm it;
  // a peer's early handshake can therefore create the server side at once.
  for (const std::string& d : early) OnDatagram(reinterpret_cast<const uint8_t*>(d.data()), d.size());
}

PunchConnection::~PunchConnection() = default;

void PunchConnection::Release() {
  Log("conn-release id=" + std::to_string(setup_.id));
  {
    // Once this returns, Deliver holds packets instead of calling the handler, and no OnPunchData
    // call is still running.
    std::lock_guard<std::mutex> hold(handlerMutex_);
    handler_ = nullptr;
  }
  // The last reference to the loop may be this one: it goes on this thread,
  // after the teardown was posted (and runs before the loop stops).
  std::shared_ptr<GlibLoop> loop = std::move(loop_);
  // Teardown deletes this object on the loop thread, so no member may be touched after the Post.
  loop->Post([this] { Teardown(); });
}

// The order matters: the association is closed while the agent still exists, and the wake source
// is destroyed so that Pump cannot run on a deleted object. The receive callback is detached
// before its stream is removed, and the agent reference taken over from the punch is dropped just
// before the delete.
void PunchConnection::Teardown() {
  if (assoc_ && !assocDead_) assoc_->close();
  assoc_.reset();
  g_source_destroy(wake_);
  g_source_unref(wake_);
  nice_agent_attach_recv(agent_, stream_, 1, nullptr, nullptr, nullptr);
  nice_agent_remove_stream(agent_, stream_);
  g_object_unref(agent_);
  delete this;
}

void PunchConnection::StartClient() {
  Log("conn-start-client id=" + std::to_string(setup_.id));
  loop_->Post([this] {
    // A second call, or a call made after a peer's handshake created the association, does
    // nothing.
    if (assoc_) return;
    strand::RudpHello hello{setup_.ownUid, setup_.peerUid, 0, setup_.guid};
    // The random tag names this association; OnRudp matches incoming datagrams against it.
    const auto tag = static_cast<uint32_t>(g_random_int());
    StartAssociation(std::make_unique<strand::RudpAssociation>(static_cast<strand::RudpOwner&>(*this), tag, hello, kPunchPayload, NowUs()));
  });
}

// The send value and the type are ignored: every Send goes through the reliable path.
void PunchConnection::Send(const std::string& packet, uint32_t, uint32_t) { Queue(packet, true); }

void PunchConnection::Commit(const std::string& record) {
  Log("conn-commit id=" + std::to_string(setup_.id) + " bytes=" + std::to_string(record.size()));
}

void PunchConnection::FlushSendQueue() { Log("conn-flush id=" + std::to_string(setup_.id)); }

// Held packets are passed in arrival order under the handler mutex, so a packet that Deliver
// receives meanwhile cannot overtake them. A null handler leaves held_ as it is.
void PunchConnection::SetHandler(IPunchDataHandler* handler) {
  std::lock_guard<std::mutex> hold(handlerMutex_);
  handler_ = handler;
  if (!handler_) return;
  for (const std::string& packet : held_) handler_->OnPunchData(packet.data(), packet.size());
  held_.clear();
}

void PunchConnection::Queue(const std::string& packet, bool reliable) {
  {
    std::lock_guard<std::mutex> hold(sendMutex_);
    // The bound counts bytes, not packets. Example: with 8,388,000 bytes counted, a 700-byte
    // packet makes 8,388,700, which exceeds 8,388,608, so the packet is dropped.
    if (outboxBytes_ + packet.size() > kMaxQueuedBytes) {
      Log("conn-drop id=" + std::to_string(setup_.id) + " bytes=" + std::to_string(packet.size()));
      return;
    }
    outbox_.push_back({packet, reliable});
    outboxBytes_ += packet.size();
  }
  // A ready time of 0 makes the wake source dispatch Pump on the loop thread.
  g_source_set_ready_time(wake_, 0);
}

gboolean PunchConnection::OnWake(gpointer self) {
  static_cast<PunchConnection*>(self)->Pump();
  return G_SOURCE_CONTINUE;
}

void PunchConnection::Pump() {
  // A dead association is freed here, outside its own callbacks, because rudpDead only marks it.
  // Until another one is created, reliable packets collect in unassociated_.
  if (assoc_ && assocDead_) assoc_.reset();
  std::deque<Outgoing> due;
  {
    std::lock_guard<std::mutex> hold(sendMutex_);
    // Swapping keeps the host thread's wait short; packets queued during this pass wait for the
    // next one.
    due.swap(outbox_);
  }
  const uint64_t now = NowUs();
  for (Outgoing& out : due) {
    if (!out.reliable) {
      nice_agent_send(agent_, stream_, 1, static_cast<guint>(out.packet.size()), out.packet.data());
    } else if (assoc_) {
      if (!assoc_->sendMessage(reinterpret_cast<const uint8_t*>(out.packet.data()), out.packet.size(), 0)) {
        Log("conn-drop id=" + std::to_string(setup_.id) + " bytes=" + std::to_string(out.packet.size()));
      }
    } else {
      unassociated_.push_back(std::move(out.packet));
    }
  }
  if (assoc_ && !assocDead_) {
    // onTick may end the association through rudpDead, so the flag is checked again before
    // flushing.
    assoc_->onTick(now);
    if (assoc_ && !assocDead_) assoc_->flush(now);
  }
  // What the association still holds counts against the bound of the queue.
  const size_t held = assoc_ && !assocDead_ ? assoc_->queuedBytes() : 0;
  size_t waiting = 0;
  for (const std::string& p : unassociated_) waiting += p.size();
  {
    std::lock_guard<std::mutex> hold(sendMutex_);
    // The count is recomputed rather than decremented. Example: 3 MiB still held by the
    // association, 1 MiB unassociated and 2 MiB queued meanwhile make 6 MiB, which leaves 2 MiB
    // for Queue.
    outboxBytes_ = held + waiting;
    for (const Outgoing& out : outbox_) outboxBytes_ += out.packet.size();
  }
  // Rearmed 10 ms after this dispatch's time while the association lives; otherwise Pump waits for
  // the next Queue call or datagram.
  if (assoc_ && !assocDead_) g_source_set_ready_time(wake_, g_source_get_time(wake_) + kTickUs);
}

void PunchConnection::OnReceive(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self) {
  static_cast<PunchConnection*>(self)->OnDatagram(reinterpret_cast<const uint8_t*>(buf), len);
}

void PunchConnection::OnDatagram(const uint8_t* data, size_t len) {
  // Anything that is neither association traffic nor a packet whose leading length matches its
  // size is dropped silently.
  if (len >= 4 && Get32(data) == strand::kRudpMagic) return OnRudp(data, len);
  if (IsPacket(data, len)) Deliver(data, len);
}

void PunchConnection::OnRudp(const uint8_t* data, size_t len) {
  strand::RudpHeader header;
  if (!strand::ParseRudpHeader(data, len, &header)) return;
  if (assoc_ && !assocDead_ && header.tag == assoc_->tag()) {
    assoc_->onDatagram(data, len, NowUs());
    // Acknowledged once the burst was read (the wake source runs below the sockets).
    g_source_set_ready_time(wake_, 0);
    return;
  }
  // Only a SYN may start an association, and never while an established one lives. A SYN with a
  // new tag replaces an association still in its handshake.
  if (header.type != strand::kRudpSyn || (assoc_ && !assocDead_ && assoc_->established())) return;
  strand::RudpHello hello;
  if (!strand::ParseRudpHello(data, len, &hello)) return;
  // Only the call's peer, for this call.
  if (hello.ownUid != setup_.peerUid || hello.peerUid != setup_.ownUid || hello.transferId != setup_.guid) return;
  Accept(hello, header.tag);
}

void PunchConnection::Accept(const strand::RudpHello& hello, uint32_t tag) {
  // The reply echoes the peer's key and transfer id.
  strand::RudpHello own{setup_.ownUid, setup_.peerUid, hello.key, hello.transferId};
  Log("conn-accept id=" + std::to_string(setup_.id));
  StartAssociation(strand::RudpAssociation::Accept(*this, tag, own, kPunchPayload, NowUs()));
  const uint64_t now = NowUs();
  // Parked reliable packets go out in their original order and are flushed at once rather than at
  // the next tick.
  for (const std::string& p : unassociated_) {
    assoc_->sendMessage(reinterpret_cast<const uint8_t*>(p.data()), p.size(), 0);
  }
  unassociated_.clear();
  assoc_->flush(now);
  g_source_set_ready_time(wake_, 0);
}

void PunchConnection::StartAssociation(std::unique_ptr<strand::RudpAssociation> assoc) {
  // The assignment destroys any previous association; clearing the flag lets Pump tick the new
  // one.
  assoc_ = std::move(assoc);
  assocDead_ = false;
  assoc_->setReceiveBuffer(receiveBuffer_);
  g_source_set_ready_time(wake_, 0);
}

void PunchConnection::Deliver(const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> hold(handlerMutex_);
  if (handler_) {
    handler_->OnPunchData(reinterpret_cast<const char*>(data), len);
  } else if (held_.size() < kMaxHeldPackets) {
    held_.emplace_back(reinterpret_cast<const char*>(data), len);
  }
}

void PunchConnection::rudpSend(const uint8_t* head, size_t headLen, const uint8_t* data, size_t len,
                               const strand::RudpBytes&) {
  // Header and payload are joined into one reused buffer, so each datagram goes out in a single
  // send.
  datagram_.assign(reinterpret_cast<const char*>(head), headLen);
  if (len) datagram_.append(reinterpret_cast<const char*>(data), len);
  nice_agent_send(agent_, stream_, 1, static_cast<guint>(datagram_.size()), datagram_.data());
}

void PunchConnection::rudpMessage(uint8_t stream, const uint8_t* message, size_t len, bool) {
  // Only stream-0 messages whose leading length matches their size reach the handler.
  if (stream == 0 && IsPacket(message, len)) Deliver(message, len);
}

void PunchConnection::rudpEstablished() { Log("conn-established id=" + std::to_string(setup_.id)); }

void PunchConnection::rudpDead(const char* why) {
  Log("conn-dead id=" + std::to_string(setup_.id) + " " + why);
  // Dropped from the wake source, outside the association's own call.
  assocDead_ = true;
}

}  // namespace punchkit
