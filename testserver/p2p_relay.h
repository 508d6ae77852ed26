#pragma once
// A p2pbridge or a p2plinkd on loopback for the multi-channel transport.
// The bridge takes TCP logins (348, answered with 604) and UDP logins (8028,
// answered with 8284 and a session key); the linkd takes TCP logins (353,
// 609), UDP logins (8033, 8289) and forwarding-context requests (1377 and
// 1889, answered with 1633 and 2145). Logins pair the two sides of a
// session: over UDP by key (the sender's login makes it, the receiver's
// names it), over TCP by channel id (two logins of different users).
// Everything else is forwarded between the paired sides as it came:
// envelopes, Strand's datagrams and its frames; a linkd whose sides have
// different sids forwards only once the sender asked for the context.
// Options make either transport silent or drop a session after some bytes.
// Logins are counted and their credentials never printed.
//
// A relay may listen on a second (CNC) address beside its CTL one, on the
// same port numbers. A datagram is forwarded only when it reaches the
// address its sender logged in at, and leaves from that address to where
// the other side logged in there. A UDP login answer names a redirect ip:
// by default the address the login reached; a relay given a redirect
// answers only logins at its CTL address and names the redirect, while
// logins at the other address are taken without an answer. A relay may
// also name no redirect at all, answering from one address only.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "testserver/script.h"
#include "testserver/server_thread.h"

namespace testserver {

// Where a relay listens and what its UDP login answers redirect to.
struct RelayAddresses {
  std::string ctl = "127.0.0.1";
  std::string cnc;       // empty: none
  std::string redirect;  // empty: each login's answer names its own address
};

class P2PRelay {
 public:
  enum class Kind { kBridge, kLinkd };

  explicit P2PRelay(Kind kind = Kind::kBridge, RelayAddresses addresses = {});
  ~P2PRelay();
  P2PRelay(const P2PRelay&) = delete;
  P2PRelay& operator=(const P2PRelay&) = delete;

  uint16_t tcpPort() const { return tcpPort_; }
  const std::string& ctlIp() const { return addresses_.ctl; }
  const std::string& cncIp() const { return addresses_.cnc; }
  // The ports as imlbs names them: CTL TCP and UDP port first, CNC TCP second.
  std::vector<uint16_t> ports() const { return {tcpPort_, tcpPort_}; }

  // What imlbs's lists say of this bridge: 1 TCP only, 0 UDP and TCP.
  void setListTransport(uint32_t transport) { listTransport_ = transport; }
  uint32_t listTransport() const { return listTransport_; }
  // Linkd: both sides get the same sid (no forwarding context needed).
  void setSameSid(bool same) { sameSid_ = same; }
  bool sameSid() const { return sameSid_; }
  // The UDP login answers name an empty redirect ip, and only logins at
  // address `at` (0 CTL, 1 CNC) are answered.
  void setEmptyRedirectAt(int at) { emptyRedirectAt_ = at; }
  void setUdpSilent(bool silent) { udpSilent_ = silent; }
  void setTcpSilent(bool silent) { tcpSilent_ = silent; }
  // The first session to forward more than this many bytes is dropped; the
  // sides may log in again (0: never).
  void dropSessionsAfter(uint64_t bytes) { dropAfter_ = bytes; }
  // Bytes forwarded when a session was dropped; 0 before.
  uint64_t forwardedAtDrop() const { return forwardedAtDrop_; }
  size_t tcpLogins() const { return tcpLogins_; }
  size_t udpLogins() const { return udpLogins_; }
  uint64_t forwardedBytes() const { return forwarded_; }
  // File bytes in the Strand block frames forwarded over TCP, and their
  // count when a session was dropped.
  uint64_t forwardedBlockBytes() const { return forwardedBlocks_; }
  uint64_t blockBytesAtDrop() const { return blocksAtDrop_; }
  void stop() { thread_.stop(); }

 private:
  // Each side's source, by the relay address (0 CTL, 1 CNC) its login
  // reached.
  using UdpSides = std::array<std::optional<asio::ip::udp::endpoint>, 2>;
  struct UdpSession {
    std::string channelId;
    uint32_t senderUid = 0;
    UdpSides sender;
    UdpSides receiver;
    uint64_t bytes = 0;
    bool dropped = false;
  };
  struct TcpSide {
    uint32_t uid = 0;
    std::string channelId;
    std::shared_ptr<asio::ip::tcp::socket> socket;
    std::weak_ptr<TcpSide> peer;
    uint64_t bytes = 0;
    // The session was dropped: what the side still sends is read and thrown
    // away until it closes.
    bool dropped = false;
  };

  static asio::awaitable<void> AcceptLoop(P2PRelay* self, size_t at);
  static asio::awaitable<void> TcpSession(P2PRelay* self, std::shared_ptr<asio::ip::tcp::socket> socket);
  // Whether the sides of a channel may talk yet (a linkd with two sids waits
  // for the context).
  bool open(const std::string& channelId) const;
  // True (once) when `bytes` of a session pass the drop limit.
  bool dropNow(uint64_t bytes);
  // Binds every address's TCP and UDP side on one free port number.
  void bindAll();
  static asio::awaitable<void> UdpLoop(P2PRelay* self, size_t at);
  void onDatagram(const std::string& bytes, const asio::ip::udp::endpoint& from, size_t at);
  // The UDP login answer's redirect ip for a login that reached address `at`.
  std::string redirectFor(size_t at) const;

  const Kind kind_;
  const RelayAddresses addresses_;
  ServerThread thread_;
  // By address: CTL, then CNC when there is one.
  std::vector<asio::ip::tcp::acceptor> acceptors_;
  std::vector<asio::ip::udp::socket> udp_;
  uint16_t tcpPort_ = 0;
  std::atomic<uint32_t> listTransport_{0};
  std::atomic<bool> sameSid_{false};
  std::atomic<int> emptyRedirectAt_{-1};
  std::atomic<bool> udpSilent_{false};
  std::atomic<bool> tcpSilent_{false};
  std::atomic<uint64_t> dropAfter_{0};
  std::atomic<size_t> tcpLogins_{0};
  std::atomic<size_t> udpLogins_{0};
  std::atomic<uint64_t> forwarded_{0};
  std::atomic<uint64_t> forwardedAtDrop_{0};
  std::atomic<uint64_t> forwardedBlocks_{0};
  std::atomic<uint64_t> blocksAtDrop_{0};
  // Server thread only.
  uint32_t nextKey_ = 0x5A000001;
  std::map<uint32_t, UdpSession> udpSessions_;  // by key
  std::map<std::string, std::vector<std::shared_ptr<TcpSide>>> tcpWaiting_;
  std::map<std::string, bool> contexts_;
};

constexpr uint32_t kUriGetBridge = 51230;
constexpr uint32_t kUriGetBridgeRes = 51486;
constexpr uint32_t kTestBridgeId = 7;

constexpr uint32_t kUriGetP2PLinkd = 52254;
constexpr uint32_t kUriGetP2PLinkdRes = 52510;
constexpr uint32_t kTestLinkdGid = 9;

// imlbs on the front link: GetBridge (51230) is answered with `relay`
// (GetBridgeRes, 51486, routed back with the request's peer, channel and
// role). The relay must outlive the script's server.
void ServeBridgeLists(Script& front, const P2PRelay& relay);
// The same for GetP2PLinkd (52254, answered with 52510): the first client
// to ask for a transfer id and channel gets sid 1, any other sid 2 (two
// linkd servers: the sides need the forwarding context), unless the linkd
// gives one sid to both.
void ServeLinkdLists(Script& front, const P2PRelay& relay);

}  // namespace testserver
