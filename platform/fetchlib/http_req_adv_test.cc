/*
 * Checks that libcurl is not mapped until the first download, and that it stays loaded for the
 * next one. A local asio server on a port the system chooses answers one request with a fixed
 * five-byte body. The second fetch goes to the same port after the acceptor is closed, so it must
 * fail with an empty body. Fetch creates a request, waits until the outcome reports done, then
 * releases it.
 */
#include "platform/fetchlib/http_req_adv.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <string>
#include <thread>

#include "platform/host_loop.h"
#include "tests/support/wait.h"

namespace {

struct Outcome : fetchlib::IHttpReqAdvListener {
  void OnHttpReqAdvCompleted(bool ok, const std::string& body, const std::u16string&, void*) override {
    done = true;
    success = ok;
    data = body;
  }
  bool done = false;
  bool success = false;
  std::string data;
};

bool CurlLoaded() {
  // RTLD_NOLOAD returns a handle only if the library is already loaded, and never loads it.
  // dlclose drops the reference this call added.
  void* library = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

void Fetch(const std::string& url, Outcome& outcome) {
  fetchlib::IHttpReqAdv* request = fetchlib::CreateHttpReqAdv();
  request->SetListener(&outcome, nullptr);
  // The URL is ASCII, so widening each byte gives valid UTF-16.
  request->Start(std::u16string(url.begin(), url.end()), 0, 0, 0);
  EXPECT_TRUE(testwait::Until([&] { return outcome.done; }));
  request->Release();
}

// Each test runs in a process of its own, so the first download is this one's.
TEST(HttpReqAdv, LibcurlIsLoadedByTheFirstDownloadNotBefore) {
  EXPECT_FALSE(CurlLoaded());
  asio::io_context io;
  // Port 0 lets the system pick a free port.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const uint16_t port = acceptor.local_endpoint().port();
  std::thread server([&] {
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) return;
    asio::streambuf request;
    // The server reads up to the blank line that ends the headers, so the request is consumed
    // before the answer is sent.
    asio::read_until(socket, request, "\r\n\r\n", ec);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    asio::write(socket, asio::buffer(answer), ec);
  });
  Outcome outcome;
  Fetch("http://127.0.0.1:" + std::to_string(port) + "/file", outcome);
  server.join();
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.data, "hello");
  EXPECT_TRUE(CurlLoaded());

  // Loaded once, it serves the next download too.
  Outcome refused;
  asio::error_code ignored;
  // With the acceptor closed, nothing listens on the port any more.
  acceptor.close(ignored);
  Fetch("http://127.0.0.1:" + std::to_string(port) + "/again", refused);
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(refused.data.empty());
}

}  // namespace
