#pragma once
// A p2pbridge on loopback for the multi-channel transport: TCP logins (348,
// answered with 604) and UDP logins (8028, answered with 8284 and a session
// key) pair the two sides of a session, by key over UDP (the sender's login
// makes the key, the receiver's names it) and by channel id over TCP (two
// logins of different users); everything else is forwarded between the
// paired sides as it came: envelopes, Strand's datagrams and its frames.
// Options make either transport silent or drop a session after some bytes.
// Logins are counted and their credentials never printed.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "testserver/script.h"
#include "testserver/server_thread.h"

namespace testserver {

class P2PBridgeRelay {
 public:
  P2PBridgeRelay();
  ~P2PBridgeRelay();
  P2PBridgeRelay(const P2PBridgeRelay&) = delete;
  P2PBridgeRelay& operator=(const P2PBridgeRelay&) = delete;

  uint16_t tcpPort() const { return tcpPort_; }
  // The ports as imlbs names them: CTL TCP and UDP port first, CNC TCP second.
  std::vector<uint16_t> ports() const { return {tcpPort_, tcpPort_}; }

  // What imlbs's lists say of this bridge: 1 TCP only, 0 UDP and TCP.
  void setListTransport(uint32_t transport) { listTransport_ = transport; }
  uint32_t listTransport() const { return listTransport_; }
  void setUdpSilent(bool silent) { udpSilent_ = silent; }
  void setTcpSilent(bool silent) { tcpSilent_ = silent; }
  // After this many forwarded bytes a session is dropped (0: never).
  void dropSessionsAfter(uint64_t bytes) { dropAfter_ = bytes; }
  size_t tcpLogins() const { return tcpLogins_; }
  size_t udpLogins() const { return udpLogins_; }
  uint64_t forwardedBytes() const { return forwarded_; }
  void stop() { thread_.stop(); }

 private:
  struct UdpSession {
    std::string channelId;
    asio::ip::udp::endpoint sender;
    asio::ip::udp::endpoint receiver;
    bool hasSender = false;
    bool hasReceiver = false;
    uint64_t bytes = 0;
    bool dropped = false;
  };
  struct TcpWaiting {
    uint32_t uid = 0;
    std::shared_ptr<asio::ip::tcp::socket> socket;
  };

  static asio::awaitable<void> AcceptLoop(P2PBridgeRelay* self);
  static asio::awaitable<void> TcpLogin(P2PBridgeRelay* self, std::shared_ptr<asio::ip::tcp::socket> socket);
  static asio::awaitable<void> Pump(P2PBridgeRelay* self, std::shared_ptr<asio::ip::tcp::socket> from,
                                    std::shared_ptr<asio::ip::tcp::socket> to, std::shared_ptr<uint64_t> bytes);
  static asio::awaitable<void> UdpLoop(P2PBridgeRelay* self);
  void onDatagram(const std::string& bytes, const asio::ip::udp::endpoint& from);

  ServerThread thread_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::udp::socket udp_;
  uint16_t tcpPort_;
  std::atomic<uint32_t> listTransport_{0};
  std::atomic<bool> udpSilent_{false};
  std::atomic<bool> tcpSilent_{false};
  std::atomic<uint64_t> dropAfter_{0};
  std::atomic<size_t> tcpLogins_{0};
  std::atomic<size_t> udpLogins_{0};
  std::atomic<uint64_t> forwarded_{0};
  // Server thread only.
  uint32_t nextKey_ = 0x5A000001;
  std::map<uint32_t, UdpSession> udpSessions_;  // by key
  std::map<std::string, std::vector<TcpWaiting>> tcpWaiting_;
};

constexpr uint32_t kUriGetBridge = 51230;
constexpr uint32_t kUriGetBridgeRes = 51486;
constexpr uint32_t kTestBridgeId = 7;

// imlbs on the front link: GetBridge (51230) is answered with `relay`
// (GetBridgeRes, 51486, routed back with the request's peer, channel and
// role). The relay must outlive the script's server.
void ServeBridgeLists(Script& front, const P2PBridgeRelay& relay);

}  // namespace testserver
