#include "testserver/socks5_proxy.h"

#include <algorithm>
#include <asio/read.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <vector>

namespace testserver {
namespace {

using asio::use_awaitable;

// async_read completes only once all n bytes are in; EOF or an error throws out of the awaiting
// coroutine and ends that client's service.
asio::awaitable<std::vector<uint8_t>> ReadBytes(asio::ip::tcp::socket& s, size_t n) {
  std::vector<uint8_t> bytes(n);
  co_await asio::async_read(s, asio::buffer(bytes), use_awaitable);
  co_return bytes;
}

// Braced lists stay out of the coroutines: g++ 12 cannot keep their arrays in a coroutine frame.
template <typename... T>
std::vector<uint8_t> Bytes(T... values) {
  // Each argument is narrowed to one byte, so Bytes(5, 0xFF) gives {0x05, 0xFF}.
  return {static_cast<uint8_t>(values)...};
}

asio::awaitable<void> WriteBytes(asio::ip::tcp::socket& s, std::vector<uint8_t> bytes) {
  co_await asio::async_write(s, asio::buffer(bytes), use_awaitable);
}

// The user name and password (RFC 1929); a refusal is recorded.
asio::awaitable<bool> Authenticate(ProxyServer& server, asio::ip::tcp::socket& client, ProxyRequest& request) {
  // auth[0] is the sub-negotiation version and auth[1] the user name length; a length of 0 reads
  // an empty name.
  std::vector<uint8_t> auth = co_await ReadBytes(client, 2);
  std::vector<uint8_t> user = co_await ReadBytes(client, auth[1]);
  std::vector<uint8_t> plen = co_await ReadBytes(client, 1);
  std::vector<uint8_t> password = co_await ReadBytes(client, plen[0]);
  request.user.assign(user.begin(), user.end());
  request.password.assign(password.begin(), password.end());
  // The version must be 1 and both strings must match exactly; the reply carries status 0 on
  // success and 1 otherwise.
  const bool ok = auth[0] == 1 && request.user == server.user() && request.password == server.password();
  co_await WriteBytes(client, Bytes(1, ok ? 0 : 1));
  // Only a refusal is recorded here; an accepted login is recorded later, together with its
  // destination.
  if (!ok) server.record(request);
  co_return ok;
}

// The method choice, and the credentials when the proxy wants them.
asio::awaitable<bool> Greet(ProxyServer& server, asio::ip::tcp::socket& client, ProxyRequest& request) {
  std::vector<uint8_t> head = co_await ReadBytes(client, 2);
  // A version other than 5 ends the session without a reply.
  if (head[0] != 5) co_return false;
  std::vector<uint8_t> methods = co_await ReadBytes(client, head[1]);
  // Method 0 is no authentication and method 2 is user name and password; a proxy with a user
  // refuses a client that offers only 0.
  const uint8_t wanted = server.user().empty() ? 0 : 2;
  if (std::find(methods.begin(), methods.end(), wanted) == methods.end()) {
    co_await WriteBytes(client, Bytes(5, 0xFF));
    co_return false;
  }
  co_await WriteBytes(client, Bytes(5, wanted));
  if (wanted == 0) co_return true;
  co_return co_await Authenticate(server, client, request);
}

// The destination of a CONNECT request; false for any other request.
asio::awaitable<bool> ReadDestination(asio::ip::tcp::socket& client, ProxyRequest& request) {
  std::vector<uint8_t> connect = co_await ReadBytes(client, 4);
  // connect[1] must be 1 (CONNECT); connect[2] is reserved and ignored, and connect[3] is the
  // address type.
  if (connect[0] != 5 || connect[1] != 1) co_return false;
  // Type 1 is four IPv4 bytes, written out in dotted form, and type 3 is a length-prefixed name;
  // any other type, IPv6 included, ends the session.
  if (connect[3] == 1) {
    std::vector<uint8_t> ip = co_await ReadBytes(client, 4);
    request.host = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
                   std::to_string(ip[3]);
  } else if (connect[3] == 3) {
    std::vector<uint8_t> len = co_await ReadBytes(client, 1);
    std::vector<uint8_t> name = co_await ReadBytes(client, len[0]);
    request.host.assign(name.begin(), name.end());
  } else {
    co_return false;
  }
  std::vector<uint8_t> port = co_await ReadBytes(client, 2);
  // The port is big-endian: bytes 0x1F 0x90 give 8080.
  request.port = static_cast<uint16_t>(port[0] << 8 | port[1]);
  co_return true;
}

asio::awaitable<void> ServeSocks5(ProxyServer& server, asio::ip::tcp::socket client) {
  ProxyRequest request;
  if (!co_await Greet(server, client, request)) co_return;
  if (!co_await ReadDestination(client, request)) co_return;
  asio::ip::tcp::socket target(co_await asio::this_coro::executor);
  request.granted = co_await ConnectTarget(target, request.host, request.port);
  server.record(request);
  co_await WriteBytes(client, Bytes(5, request.granted ? 0 : 5, 0, 1, 0, 0, 0, 0, 0, 0));
  // Only a granted request relays data; otherwise the coroutine returns and both sockets are
  // destroyed with its frame.
  if (request.granted) co_await Pipe(std::move(client), std::move(target));
}

}  // namespace

std::unique_ptr<ProxyServer> StartSocks5Proxy(std::string user, std::string password) {
  auto server = std::make_unique<ProxyServer>(std::move(user), std::move(password));
  // The lambda holds the server by reference, and each accepted client gets its own ServeSocks5
  // coroutine on it.
  server->start([&s = *server](asio::ip::tcp::socket client) { return ServeSocks5(s, std::move(client)); });
  return server;
}

}  // namespace testserver
