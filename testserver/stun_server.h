#pragma once
// A STUN server (RFC 5389 Binding, and the RFC 3489 form) on its own thread:
// every binding request is answered with the address and port it came from
// (XOR-MAPPED-ADDRESS, MAPPED-ADDRESS, FINGERPRINT; MAPPED-ADDRESS alone for
// the old form), so a client behind a NAT learns its server-reflexive
// address. Anything else is dropped.

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <cstdint>
#include <string>

#include "testserver/server_thread.h"

namespace testserver {

class StunServer {
 public:
  // On 127.0.0.1, port chosen by the system.
  StunServer();
  // On `address` (for instance one inside a test's network namespace: the
  // socket belongs to the namespace the calling thread is in).
  StunServer(const std::string& address, uint16_t port);
  ~StunServer();

  uint16_t port() const { return port_; }
  // Binding requests answered so far.
  uint64_t answered() const { return answered_.load(); }

 private:
  static asio::awaitable<void> ReceiveLoop(StunServer* self);

  ServerThread thread_;  // first: stopped before the socket goes
  asio::ip::udp::socket socket_;
  uint16_t port_;
  std::atomic<uint64_t> answered_{0};
};

// The answer to a binding request from `from`; empty when `request` is not one.
std::string StunBindingAnswer(const std::string& request, const asio::ip::udp::endpoint& from);

}  // namespace testserver
