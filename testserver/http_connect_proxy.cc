/*
 * Runs an HTTP CONNECT proxy for tests. Each client's header is read, its target and Basic
 * credentials are parsed, the request is recorded on the ProxyServer, and 407, 502 or 200 is
 * written back. After a 200, bytes already read past the header go to the target first, and then
 * both sockets are handed to Pipe.
 */
#include "testserver/http_connect_proxy.h"

#include <openssl/evp.h>

#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <sstream>
#include <vector>

namespace testserver {
namespace {

using asio::use_awaitable;

std::string FromBase64(const std::string& text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && len > 0; --i) --len;
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

// Reads "CONNECT host:port HTTP/1.1" and the Basic credentials from the header.
void ParseRequest(const std::string& header, ProxyRequest* request) {
  std::istringstream lines(header);
  std::string line;
  std::getline(lines, line);
  std::istringstream first(line);
  std::string method, authority;
  first >> method >> authority;
  // Without a CONNECT line the host stays empty, and the request is later answered 502.
  size_t colon = authority.rfind(':');
  if (method == "CONNECT" && colon != std::string::npos) {
    request->host = authority.substr(0, colon);
    request->port = static_cast<uint16_t>(std::stoi(authority.substr(colon + 1)));
  }
  const std::string kAuth = "Proxy-Authorization: Basic ";
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, kAuth.size(), kAuth) != 0) continue;
    std::string pair = FromBase64(line.substr(kAuth.size()));
    size_t split = pair.find(':');
    // With no colon the whole text is the user and the password is left unchanged; a later
    // matching line overwrites an earlier one.
    request->user = pair.substr(0, split);
    if (split != std::string::npos) request->password = pair.substr(split + 1);
  }
}

asio::awaitable<void> ServeHttpConnect(ProxyServer& server, asio::ip::tcp::socket client) {
  asio::streambuf incoming(16384);
  // The read may pull bytes past the blank line into the buffer; they stay there after consume and
  // are forwarded to the target after the 200.
  size_t headerBytes = co_await asio::async_read_until(client, incoming, "\r\n\r\n", use_awaitable);
  std::string header(static_cast<const char*>(incoming.data().data()), headerBytes);
  incoming.consume(headerBytes);

  ProxyRequest request;
  ParseRequest(header, &request);
  if (!server.user().empty() && (request.user != server.user() || request.password != server.password())) {
    server.record(request);
    std::string refusal =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n\r\n";
    co_await asio::async_write(client, asio::buffer(refusal), use_awaitable);
    co_return;
  }
  asio::ip::tcp::socket target(co_await asio::this_coro::executor);
  request.granted = !request.host.empty() && co_await ConnectTarget(target, request.host, request.port);
  server.record(request);
  std::string answer = request.granted ? "HTTP/1.1 200 Connection established\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
  co_await asio::async_write(client, asio::buffer(answer), use_awaitable);
  if (!request.granted) co_return;
  if (incoming.size() > 0) co_await asio::async_write(target, incoming.data(), use_awaitable);
  co_await Pipe(std::move(client), std::move(target));
}

}  // namespace

std::unique_ptr<ProxyServer> StartHttpConnectProxy(std::string user, std::string password) {
  auto server = std::make_unique<ProxyServer>(std::move(user), std::move(password));
  // The lambda refers to the ProxyServer object, which does not move when the unique_ptr is
  // returned.
  server->start([&s = *server](asio::ip::tcp::socket client) { return ServeHttpConnect(s, std::move(client)); });
  return server;
}

}  // namespace testserver
