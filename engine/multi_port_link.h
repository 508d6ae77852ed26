#pragma once
// A link to one server over a list of candidate ports: it opens a Strand
// connection on one port after another (from the back of the list) until one
// answers, buffers what is sent while connecting, hands every received packet
// to its dispatcher and reports to its owner through LinkEventSink. It owns at
// most one connection at a time, and never leaves one behind: whatever ends
// its connection id (close, reset, a new open, destruction) gives the
// connection back to Strand and removes the id from the event bridge.
// On TCP, the first packet sent inside a step of the host loop goes at once;
// those after it in the same step leave in one write when the step ends
// (before a close of the link, and before a big packet, which goes at once).
// What the host sends outside a step goes at once, packet by packet.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/link_base.h"
#include "engine/timer_sense.h"
#include "chatcore/proxy_settings.h"

namespace protocol {

class LinkEventSink;
class RequestPacket;
class WinDataHandler;
class WinEventHandler;

class MultiPortLink : public LinkBase {
 public:
  enum State : uint32_t { kClosed = 0, kConnecting = 1, kConnected = 3 };

  // None of the three is owned; each may be null.
  MultiPortLink(LinkEventSink* sink, WinDataHandler* dataHandler, WinEventHandler* eventHandler);
  ~MultiPortLink() override;
  MultiPortLink(const MultiPortLink&) = delete;
  MultiPortLink& operator=(const MultiPortLink&) = delete;

  void onConnectFailed() override;
  void onConnected(strand::Packet* packet) override;
  void onData(strand::Packet* packet) override;
  void onActivity() override;
  void onClosed() override;
  uint32_t getTag() const override { return tag_; }
  uint32_t getConnId() const override { return connId_; }
  uint32_t getIp() const override { return ip_; }
  uint32_t getLocalIp() const override;
  uint16_t getPort() const override { return port_; }
  uint16_t getTag2() const override { return tag2_; }
  bool isConnected() const override { return state_ == kConnected; }
  bool isTcp() const override { return !udp_; }

  // Writes the header and sends the packet when connected, buffers it while
  // connecting, drops it otherwise. True when sent or buffered.
  virtual bool send(RequestPacket& packet);
  virtual void close();
  virtual void makeConnAttr(strand::ConnAttr& attr);
  virtual void onSent() {}
  virtual void onBytesReceived(uint32_t) {}
  virtual void setOwnerTag(uint32_t) {}
  // Starts an attempt on the next candidate port; false when none is left.
  virtual bool open();
  virtual void reset();
  virtual void setProxyProvider(IProxySettingsProvider*) {}

  // ip in network order; replaces the candidate ports, then opens.
  bool connect(uint32_t ip, const std::vector<uint16_t>& ports, WinEventHandler* eventHandler);
  // (Re)starts the keep-alive timer; each tick tells the sink onKeepAlive.
  void startKeepAlive(uint32_t ms);

  void setUdp(bool udp) { udp_ = udp; }
  void setConnectTimeout(uint32_t ms) { connectTimeout_ = ms; }
  uint32_t state() const { return state_; }
  uint32_t lastActivity() const { return lastActivity_; }
  const std::vector<uint16_t>& ports() const { return ports_; }

 protected:
  // send without giving the URI to the response-timing statistics.
  bool sendUnstamped(RequestPacket& packet);
  // Sends the bytes buffered while connecting; on UDP one datagram per packet.
  void flushSendBuffer();
  bool sendBytes(const char* data, size_t len);
  // Forgets the connection id (bridge and Strand) without a log line.
  void releaseConnection();

  TimerSense connectTimer_;
  TimerSense keepAliveTimer_;
  WinEventHandler* eventHandler_;
  LinkEventSink* sink_;
  WinDataHandler* dataHandler_;
  uint32_t state_ = kClosed;
  std::string sendBuffer_;
  std::vector<uint16_t> ports_;
  uint32_t ip_ = 0;
  uint32_t connId_ = strand::kInvalidConnId;
  uint32_t connectStart_ = 0;
  uint32_t connectTimeout_ = 5000;
  uint16_t port_ = 0;
  bool udp_ = false;
  uint32_t tag_ = 0;
  uint16_t tag2_ = 0;
  uint32_t lastActivity_ = 0;
  uint64_t lastSendTurn_ = 0;  // the host loop's turn of the last TCP send
};

}  // namespace protocol
