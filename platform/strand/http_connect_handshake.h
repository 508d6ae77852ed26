/*
 * Declares the proxy handshake that asks an HTTP proxy for a CONNECT tunnel, sending Basic
 * credentials when the proxy record carries a user or password.
 */
#pragma once
// HTTP CONNECT tunnel with Basic proxy authentication.

#include <asio/streambuf.hpp>

#include "platform/strand/proxy_handshake.h"

namespace strand {

class HttpConnectHandshake : public ProxyHandshake, public std::enable_shared_from_this<HttpConnectHandshake> {
 public:
  HttpConnectHandshake(uint32_t connId, const ProxyAttrRecord& proxy, asio::ip::tcp::socket& socket, Target target,
                       Done done);
  void start() override;

 private:
  void onHeader(size_t headerBytes);
  void finish(bool ok, const char* why, std::string leftover = {});

  uint32_t connId_;
  std::string user_;
  std::string password_;
  // This is a reference, so the socket must outlive the handshake.
  asio::ip::tcp::socket& socket_;
  Target target_;
  Done done_;
  std::string request_;
  asio::streambuf reply_;
};

}  // namespace strand
