#pragma once
// A TCP and a UDP listener on loopback sharing one script: the base on which
// the protocol test servers stand.

#include "testserver/script.h"
#include "testserver/tcp_listener.h"
#include "testserver/udp_listener.h"

namespace testserver {

class LoopbackServer {
 public:
  LoopbackServer() : tcp_(script_), udp_(script_) {}

  Script& script() { return script_; }
  TcpListener& tcp() { return tcp_; }
  UdpListener& udp() { return udp_; }
  // Ends both listeners' threads: no script callback runs afterwards.
  void stop() {
    tcp_.stop();
    udp_.stop();
  }

 private:
  Script script_;  // first: outlives both listeners
  TcpListener tcp_;
  UdpListener udp_;
};

}  // namespace testserver
