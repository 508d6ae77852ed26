#pragma once
// Another user of the link server as a plain TCP client: logs in with a
// wrapped login request, sends packets and reads what the server sends,
// without blocking the host loop.

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testserver/im_wire.h"
#include "testserver/wire.h"

namespace logintest {

// The wrapped login request a plain client sends as user `uid`, as a packet.
inline std::string WrappedLoginPacket(uint32_t uid) {
  testserver::LoginView login;
  login.uid = uid;
  login.cred1 = "token";
  login.cred2 = "key";
  login.cred3 = "account";
  testserver::WrapView wrap;
  wrap.uri = testserver::kUriLogin;
  wrap.payload = testserver::MakeLogin(login);
  wrap.ids = {uid};
  wrap.svid = 36;
  wrap.task = 1;
  return testserver::MakePacket(testserver::kUriWrap, testserver::MakeWrap(wrap));
}

class PeerClient {
 public:
  struct Packet {
    uint32_t uri;
    std::string body;
  };

  explicit PeerClient(uint16_t port) : socket_(io_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  }

  void login(uint32_t uid) {
    asio::write(socket_, asio::buffer(WrappedLoginPacket(uid)));
  }

  void send(uint32_t uri, const std::string& body) {
    asio::write(socket_, asio::buffer(testserver::MakePacket(uri, body)));
  }

  // The next packet, waiting for it; asio::system_error once the socket
  // is closed. Not to be mixed with bodies().
  Packet next() {
    std::string header(testserver::kHeaderBytes, '\0');
    asio::read(socket_, asio::buffer(header));
    const std::optional<testserver::PacketView> view = testserver::ReadPacket(header);
    std::string body(view->length - testserver::kHeaderBytes, '\0');
    asio::read(socket_, asio::buffer(body));
    return {view->uri, std::move(body)};
  }
  void close() {
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }

  // The packets of `uri` received so far.
  std::vector<std::string> bodies(uint32_t uri) {
    poll();
    std::vector<std::string> out;
    for (const Packet& p : packets_) {
      if (p.uri == uri) out.push_back(p.body);
    }
    return out;
  }

 private:
  void poll() {
    char chunk[4096];
    while (socket_.available() > 0) buffer_.append(chunk, socket_.read_some(asio::buffer(chunk)));
    while (std::optional<testserver::PacketView> view = testserver::ReadPacket(buffer_)) {
      if (view->length < testserver::kHeaderBytes || buffer_.size() < view->length) break;
      packets_.push_back({view->uri, std::string(view->body.substr(0, view->length - testserver::kHeaderBytes))});
      buffer_.erase(0, view->length);
    }
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
  std::vector<Packet> packets_;
};

}  // namespace logintest
