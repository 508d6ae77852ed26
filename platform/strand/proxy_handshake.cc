/*
 * Chooses the handshake that turns a TCP socket to a proxy into a tunnel to the target, moving the
 * target and callback into it.
 */
#include "platform/strand/proxy_handshake.h"

#include "platform/strand/http_connect_handshake.h"
#include "platform/strand/socks5_handshake.h"

namespace strand {

std::shared_ptr<ProxyHandshake> ProxyHandshake::Make(uint32_t connId, const ProxyAttrRecord& proxy,
                                                     asio::ip::tcp::socket& socket, Target target, Done done) {
  if (proxy.proxyType == kProxySocks5) {
    return std::make_shared<Socks5Handshake>(connId, proxy, socket, std::move(target), std::move(done));
  }
  // Every proxy type other than kProxySocks5, including unknown values, falls through to HTTP
  // CONNECT.
  return std::make_shared<HttpConnectHandshake>(connId, proxy, socket, std::move(target), std::move(done));
}

}  // namespace strand
