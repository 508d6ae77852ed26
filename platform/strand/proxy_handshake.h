#pragma once
// The exchange with a proxy that turns a TCP connection to the proxy into a
// tunnel to the target. Each kind keeps itself alive while its reads and
// writes are pending and reports once through `done`.

#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

#include "platform/strand/strand.h"

namespace strand {

class ProxyHandshake {
 public:
  // ok, and the bytes the proxy already sent from the target.
  using Done = std::function<void(bool ok, std::string leftover)>;

  struct Target {
    std::string host;  // dotted IPv4 text or a host name
    uint16_t port = 0;
  };

  // SOCKS5 for kProxySocks5, HTTP CONNECT for any other proxy type.
  static std::shared_ptr<ProxyHandshake> Make(uint32_t connId, const ProxyAttrRecord& proxy,
                                              asio::ip::tcp::socket& socket, Target target, Done done);
  virtual ~ProxyHandshake() = default;
  virtual void start() = 0;
};

}  // namespace strand
