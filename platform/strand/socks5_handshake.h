#pragma once
// SOCKS5 (RFC 1928) CONNECT with no authentication or user name and password
// (RFC 1929).

#include <vector>

#include "platform/strand/proxy_handshake.h"

namespace strand {

class Socks5Handshake : public ProxyHandshake, public std::enable_shared_from_this<Socks5Handshake> {
 public:
  Socks5Handshake(uint32_t connId, const ProxyAttrRecord& proxy, asio::ip::tcp::socket& socket, Target target,
                  Done done);
  void start() override;

 private:
  // Writes out_, then reads `replyBytes` into in_ and runs next.
  void exchange(size_t replyBytes, void (Socks5Handshake::*next)());
  void read(size_t bytes, void (Socks5Handshake::*next)());
  void onMethod();
  void onAuth();
  void request();
  void onReply();
  void onDomainLength();
  void onBound();
  void finish(bool ok, const char* why);

  uint32_t connId_;
  std::string user_;
  std::string password_;
  asio::ip::tcp::socket& socket_;
  Target target_;
  Done done_;
  std::vector<uint8_t> out_;
  std::vector<uint8_t> in_;
};

}  // namespace strand
