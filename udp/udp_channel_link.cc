/*
 * Adapts MultiPortLink to one UDP channel. The constructor marks the link as UDP with its connect
 * timeout. openOn parses the address and opens the link, onConnected announces the link and then
 * flushes the queue, and dropConnection tears the connection down.
 */
#include "udp/udp_channel_link.h"

#include "engine/link_event_sink.h"
#include "engine/module_log.h"

namespace protocol::channel {

UdpChannelLink::UdpChannelLink(LinkEventSink* sink, WinDataHandler* dataHandler, WinEventHandler* eventHandler,
                               uint32_t connectTimeoutMs)
    : MultiPortLink(sink, dataHandler, eventHandler) {
  setUdp(true);
  setConnectTimeout(connectTimeoutMs);
}

void UdpChannelLink::onConnected(strand::Packet*) {
  ModuleLog::Write(1, "Connection connected, ConnId %u", connId_);
  state_ = kConnected;
  // Stopping the timer keeps the connect timeout from firing on a link that is already up.
  connectTimer_.stopTimer();
  if (sink_) sink_->onConnected(this);
  flushSendBuffer();
}

bool UdpChannelLink::send(RequestPacket& packet) { return sendUnstamped(packet); }

void UdpChannelLink::dropConnection() {
  if (connId_ != strand::kInvalidConnId) {
    ModuleLog::Write(1, "close connection, ConnId %u", connId_);
    releaseConnection();
  }
  // Clearing the buffer keeps queued requests from leaving on a later connection.
  sendBuffer_.clear();
  state_ = kClosed;
  connectTimer_.stopTimer();
}

bool UdpChannelLink::openOn(const std::string& ip, uint16_t port) {
  const uint32_t addr = strand::TextToIp(ip);
  if (addr == strand::kIpNone) {
    ModuleLog::Write(4, "[UdpChannelLink::openOn] not an address: %s", ip.c_str());
    return false;
  }
  ip_ = addr;
  ports_.push_back(port);
  // Success needs both a started open and a valid connection id. Each call appends its port to
  // ports_.
  return MultiPortLink::open() && connId_ != strand::kInvalidConnId;
}

}  // namespace protocol::channel

