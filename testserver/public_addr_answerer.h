#pragma once
// The front server's UDP side for peer-to-peer transfers: on a UDP socket
// bound to the front server's TCP port number it answers GetPublicAddr
// (25623) with GetPublicAddrRes (25879), naming the datagram's source as the
// public address and echoing the request's local address, transfer id,
// pconn byte and channel; the UDT mask of the answers is settable.

#include <atomic>
#include <cstdint>
#include <memory>

#include "testserver/script.h"
#include "testserver/udp_listener.h"

namespace testserver {

constexpr uint32_t kUriGetPublicAddr = 25623;
constexpr uint32_t kUriGetPublicAddrRes = 25879;

class PublicAddrAnswerer {
 public:
  // Binds UDP `port` on loopback (asio::system_error when it is taken).
  explicit PublicAddrAnswerer(uint16_t port);
  PublicAddrAnswerer(const PublicAddrAnswerer&) = delete;
  PublicAddrAnswerer& operator=(const PublicAddrAnswerer&) = delete;

  uint16_t port() const { return udp_->port(); }
  // Bit 0: UDT allowed on the LAN, bit 1: on the WAN (2 when not set).
  void setUdtMask(uint8_t mask) { udtMask_ = mask; }
  // Whether requests are answered at all.
  void setSilent(bool silent) { silent_ = silent; }
  Script& script() { return script_; }
  void stop() { udp_->stop(); }

 private:
  Script script_;
  std::atomic<uint8_t> udtMask_{2};
  std::atomic<bool> silent_{false};
  std::unique_ptr<UdpListener> udp_;  // last: its thread stops first
};

}  // namespace testserver
