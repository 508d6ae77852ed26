// Plays a hostile proxy: the bytes after the first are everything the proxy
// answers (then it closes), to the SOCKS5 or the HTTP CONNECT handshake, with
// or without credentials (the first byte picks). The handshake must report
// exactly once, and read nothing past what it was sent.

#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "platform/strand/proxy_handshake.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The proxy's whole answer waits in the socket, then the end of the stream.
  const ssize_t written = ::write(fds[1], data + 1, size - 1);
  ::shutdown(fds[1], SHUT_WR);
  if (written != static_cast<ssize_t>(size - 1)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
  }

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code ec;
  socket.assign(asio::ip::tcp::v4(), fds[0], ec);
  if (ec) std::abort();

  strand::ProxyAttrRecord proxy;
  proxy.proxyType = data[0] & 1 ? strand::kProxyHttp : strand::kProxySocks5;
  if (data[0] & 2) {
    proxy.user = "user";
    proxy.password = "secret";
  }
  strand::ProxyHandshake::Target target{data[0] & 4 ? "im.example" : "10.1.2.3", 4001};
  int reports = 0;
  strand::ProxyHandshake::Make(1, proxy, socket, target, [&](bool ok, std::string leftover) {
    ++reports;
    if (leftover.size() >= size) std::abort();
    if (!ok && !leftover.empty()) std::abort();
  })->start();
  io.run();
  if (reports != 1) std::abort();
  socket.close(ec);
  ::close(fds[1]);
  return 0;
}
