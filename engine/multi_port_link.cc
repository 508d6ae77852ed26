#include "engine/multi_port_link.h"

#include <cstring>

#include "engine/link_event_sink.h"
#include "engine/module_log.h"
#include "engine/packet_error.h"
#include "engine/packet_header.h"
#include "engine/request_packet.h"
#include "engine/time_stats.h"
#include "engine/win_data_handler.h"
#include "engine/win_event_handler.h"
#include "platform/host_loop.h"

namespace protocol {
namespace {

// TCP sends made inside a step of the host loop (a dispatch: the module's
// callbacks and timers) wait in one buffer a connection until the step ends,
// then leave in one write from that buffer: a burst costs one system call
// and one wake-up of the peer instead of one a packet. Sends the host makes
// outside a step are never held: nothing may wait for a dispatch the host
// need not make. A packet this big is worth a write of its own and is not
// gathered.
constexpr size_t kMaxGatheredPacket = 8192;
// A long burst goes out in pieces of this size, so the peer starts on it early.
constexpr size_t kGatherFlushBytes = 64 * 1024;

struct Gathered {
  uint32_t connId = strand::kInvalidConnId;  // kInvalidConnId: a free buffer
  std::string bytes;
};
// Host thread only; the buffers keep their capacity from burst to burst.
thread_local std::vector<Gathered> t_gathered;

void SendGathered(Gathered& g) {
  if (!g.bytes.empty()) strand::ConnSendBurst(g.connId, g.bytes.data(), g.bytes.size());
  g.bytes.clear();
  g.connId = strand::kInvalidConnId;
}

void FlushAllGathered() {
  for (Gathered& g : t_gathered) {
    if (g.connId != strand::kInvalidConnId) SendGathered(g);
  }
}

// Sends what waits for the connection now: before a close or a packet that
// does not wait, so that what was sent first leaves first.
void FlushGathered(uint32_t connId) {
  for (Gathered& g : t_gathered) {
    if (g.connId == connId) return SendGathered(g);
  }
}

// False when the bytes are not gathered (a lone send with nothing waiting,
// no step of the host loop on this thread, or the packet is big): the caller
// sends them at once.
bool Gather(uint32_t connId, const char* data, size_t len, bool alone) {
  if (len >= kMaxGatheredPacket) {
    FlushGathered(connId);
    return false;
  }
  Gathered* into = nullptr;
  Gathered* free = nullptr;
  for (Gathered& g : t_gathered) {
    if (g.connId == connId) into = &g;
    if (g.connId == strand::kInvalidConnId && !free) free = &g;
  }
  if (!into) {
    if (alone) return false;
    if (!hostloop::AtStepEnd(&FlushAllGathered)) return false;
    if (!free) free = &t_gathered.emplace_back();
    into = free;
    into->connId = connId;
  }
  into->bytes.append(data, len);
  if (into->bytes.size() >= kGatherFlushBytes) SendGathered(*into);
  return true;
}

}  // namespace

MultiPortLink::MultiPortLink(LinkEventSink* sink, WinDataHandler* dataHandler, WinEventHandler* eventHandler)
    : eventHandler_(eventHandler), sink_(sink), dataHandler_(dataHandler) {
  connectTimer_.setTarget([this] { onConnectFailed(); });
  keepAliveTimer_.setTarget([this] {
    if (sink_) sink_->onKeepAlive(this);
  });
}

MultiPortLink::~MultiPortLink() {
  // As close: the connection goes back to Strand and its id leaves the bridge.
  MultiPortLink::close();
  connectTimer_.stopTimer();
  keepAliveTimer_.stopTimer();
  sink_ = nullptr;
  eventHandler_ = nullptr;
}

bool MultiPortLink::connect(uint32_t ip, const std::vector<uint16_t>& ports, WinEventHandler* eventHandler) {
  ip_ = ip;
  eventHandler_ = eventHandler;
  ports_ = ports;
  return open();
}

void MultiPortLink::makeConnAttr(strand::ConnAttr& attr) {
  // Ports are tried from the back of the list.
  port_ = ports_.back();
  ports_.pop_back();
  attr.type = udp_ ? strand::kConnUdp : strand::kConnTcp;
  attr.ip = ip_;
  attr.port = port_;
  attr.handler = eventHandler_;
}

bool MultiPortLink::open() {
  if (ports_.empty()) return false;
  // A connection still held is given back first, so no id is left mapped to this link.
  releaseConnection();
  strand::ConnAttr attr;
  makeConnAttr(attr);
  connId_ = strand::ConnCreate(attr);
  int result = connId_ == strand::kInvalidConnId ? -1 : strand::ConnConnect(connId_);
  ModuleLog::Write(1, "Create connection, ConnId %u, ip %s, port %u, type %s, %d", connId_,
                   strand::IpToText(ip_).c_str(), port_, udp_ ? "Udp" : "Tcp", result);
  sendBuffer_.clear();
  state_ = kConnecting;
  connectStart_ = hostloop::timeGetTime();
  connectTimer_.restart(connectTimeout_);
  if (eventHandler_ && connId_ != strand::kInvalidConnId) eventHandler_->addLink(connId_, this);
  return true;
}

bool MultiPortLink::send(RequestPacket& packet) {
  timeStats::instance().stampRequest(packet.uri());
  return sendUnstamped(packet);
}

bool MultiPortLink::sendUnstamped(RequestPacket& packet) {
  bool accepted = false;
  try {
    packet.writeHeader();
    if (state_ == kConnected) {
      accepted = sendBytes(packet.data(), packet.size());
    } else if (state_ == kConnecting) {
      sendBuffer_.append(packet.data(), packet.size());
      accepted = true;
    }
  } catch (const sox::PackError&) {
    accepted = false;
  }
  onSent();
  return accepted;
}

bool MultiPortLink::sendBytes(const char* data, size_t len) {
  if (connId_ == strand::kInvalidConnId) return false;
  if (!udp_) {
    // The first send of a step goes at once (a request after its answer is
    // not held back); those after it in the same step are a burst and wait
    // for the rest of it. Outside a step every send goes at once.
    const uint64_t turn = hostloop::Turn();
    const bool alone = turn != lastSendTurn_;
    lastSendTurn_ = turn;
    if (Gather(connId_, data, len, alone)) return true;
  }
  strand::Packet* packet = strand::PacketAlloc(static_cast<uint32_t>(len));
  if (!packet) return false;
  std::memcpy(packet->data(), data, len);
  bool sent = strand::ConnSend(connId_, packet) == 0;
  strand::PacketRelease(packet);
  return sent;
}

void MultiPortLink::flushSendBuffer() {
  if (sendBuffer_.empty()) return;
  std::string pending;
  pending.swap(sendBuffer_);
  if (!udp_) {
    sendBytes(pending.data(), pending.size());
    return;
  }
  // Each buffered packet leaves as a datagram of its own, cut on its header's length.
  size_t at = 0;
  while (at < pending.size()) {
    size_t left = pending.size() - at;
    uint32_t length = 0;
    if (left >= 4) std::memcpy(&length, pending.data() + at, 4);
    size_t take = length >= kPacketHeaderSize && length <= left ? length : left;
    sendBytes(pending.data() + at, take);
    at += take;
  }
}

void MultiPortLink::releaseConnection() {
  if (connId_ == strand::kInvalidConnId) return;
  if (eventHandler_) eventHandler_->removeLink(connId_);
  FlushGathered(connId_);
  strand::ConnClose(connId_);
  connId_ = strand::kInvalidConnId;
}

void MultiPortLink::close() {
  if (connId_ == strand::kInvalidConnId) return;
  ModuleLog::Write(1, "close connection, ConnId %u", connId_);
  releaseConnection();
  reset();
}

void MultiPortLink::reset() {
  releaseConnection();
  sendBuffer_.clear();
  state_ = kClosed;
  tag_ = 0;
  tag2_ = 0;
  connectTimer_.stopTimer();
  keepAliveTimer_.stopTimer();
}

void MultiPortLink::startKeepAlive(uint32_t ms) { keepAliveTimer_.restart(ms); }

void MultiPortLink::onConnectFailed() {
  close();
  if (open()) {
    if (sink_) sink_->onReconnecting(this);
    return;
  }
  onClosed();
}

void MultiPortLink::onConnected(strand::Packet*) { flushSendBuffer(); }

void MultiPortLink::onData(strand::Packet* packet) {
  onActivity();
  if (!packet) return;
  onBytesReceived(packet->length());
  if (dataHandler_) dataHandler_->onRawData(reinterpret_cast<const char*>(packet->data()), packet->length(), this);
}

void MultiPortLink::onActivity() { lastActivity_ = WinEventHandler::DrainTick(); }

void MultiPortLink::onClosed() {
  connectTimer_.stopTimer();
  if (eventHandler_ && connId_ != strand::kInvalidConnId) eventHandler_->removeLink(connId_);
  if (sink_) sink_->onClosed(this);
}

uint32_t MultiPortLink::getLocalIp() const {
  // The address of this link's own socket: a host-name lookup would name a
  // loopback alias, not the interface the server sees.
  if (connId_ == strand::kInvalidConnId) {
    ModuleLog::Write(4, "get host name error");
    return 0;
  }
  uint32_t ip = 0;
  if (!strand::ConnGetLocalAddr(connId_, &ip, nullptr)) {
    ModuleLog::Write(4, "get host by name error");
    return 0;
  }
  return ip;
}

}  // namespace protocol
