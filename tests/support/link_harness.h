#pragma once
// What the link tests share: a dispatcher and a link-event sink that record
// what reaches them, requests with raw bodies, and free loopback ports.

#include <asio/ip/tcp.hpp>
#include <functional>
#include <string>
#include <vector>

#include "engine/link_base.h"
#include "engine/link_event_sink.h"
#include "engine/packet.h"
#include "engine/request_packet.h"
#include "engine/win_data_handler.h"
#include "platform/host_loop.h"
#include "tests/support/wait.h"

namespace linktest {

struct RawBody : sox::Marshallable {
  explicit RawBody(std::string b) : bytes(std::move(b)) {}
  void marshal(sox::Pack& pk) const override { pk.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
  std::string bytes;
};

// Sends one request of `uri` with `body` on the link; true when sent or buffered.
template <class Link>
bool SendRequest(Link& link, uint32_t uri, const std::string& body) {
  protocol::RequestPacket packet(uri, RawBody(body));
  return link.send(packet);
}

class RecordingDispatcher : public protocol::WinDataHandler {
 public:
  struct Got {
    uint32_t uri;
    std::string bytes;
    protocol::LinkBase* link;
  };
  void onData(protocol::LinkBase* link, protocol::IncomingPacket& packet) override {
    got.push_back({packet.uri(), std::string(packet.data(), packet.size()), link});
  }
  std::vector<Got> got;
};

class RecordingSink : public protocol::LinkEventSink {
 public:
  void onKeepAlive(protocol::LinkBase*) override { note("keepalive"); }
  void onReconnecting(protocol::LinkBase*) override { note("reconnecting"); }
  void onClosed(protocol::LinkBase*) override { note("closed"); }
  void onConnected(protocol::LinkBase*) override { note("connected"); }

  size_t count(const std::string& what) const {
    size_t n = 0;
    for (const std::string& e : events) n += e == what;
    return n;
  }
  std::vector<std::string> events;
  std::function<void(const std::string&)> hook;

 private:
  void note(const std::string& what) {
    events.push_back(what);
    if (hook) hook(what);
  }
};

// A loopback port with nothing listening on it (bound, then released).
inline uint16_t ClosedPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Runs the host loop until pred holds (testwait::Until).
inline bool Until(const std::function<bool()>& pred) { return testwait::Until(pred); }

}  // namespace linktest
