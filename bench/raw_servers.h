#pragma once
// Plain loopback servers for the link benchmarks, so that neither side of a
// comparison pays for the project's test servers: each accepted connection
// gets a thread with a blocking socket.
//
// RawEchoServer: sends back every byte as it comes.
// RawFloodServer: reads a packet header and a u32 count, then writes that
// many packets of kFloodPacket bytes in large writes.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class RawServer {
 public:
  using Serve = std::function<void(asio::ip::tcp::socket&)>;

  explicit RawServer(Serve serve)
      : acceptor_(io_, {asio::ip::make_address_v4("127.0.0.1"), 0}), serve_(std::move(serve)) {
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }
  ~RawServer() {
    stop_ = true;
    asio::error_code ignored;
    // Wakes the accept with a connection of our own.
    asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    acceptThread_.join();
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (auto& s : sockets_) s->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    }
    for (std::thread& t : threads_) t.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void acceptLoop() {
    while (!stop_) {
      auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
      asio::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stop_) return;
      socket->set_option(asio::ip::tcp::no_delay(true), ec);
      std::lock_guard<std::mutex> guard(lock_);
      sockets_.push_back(socket);
      threads_.emplace_back([this, socket] { serve_(*socket); });
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  Serve serve_;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_;
  std::mutex lock_;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
};

class RawEchoServer : public RawServer {
 public:
  RawEchoServer()
      : RawServer([](asio::ip::tcp::socket& s) {
          std::vector<char> buf(256 * 1024);
          asio::error_code ec;
          while (!ec) {
            size_t n = s.read_some(asio::buffer(buf), ec);
            if (n) asio::write(s, asio::buffer(buf.data(), n), ec);
          }
        }) {}
};

constexpr uint32_t kFloodPacket = 64;
constexpr size_t kFloodRequestBytes = 14;  // a 10-byte header and the u32 count

class RawFloodServer : public RawServer {
 public:
  RawFloodServer()
      : RawServer([](asio::ip::tcp::socket& s) {
          // A stream of numbered packets, cut into writes of 4096 packets.
          std::string chunk;
          for (uint32_t i = 0; i < 4096; ++i) {
            std::string p(kFloodPacket, 'f');
            std::memcpy(p.data(), &kFloodPacket, 4);
            const uint32_t uri = 5457;
            std::memcpy(p.data() + 4, &uri, 4);
            p[8] = static_cast<char>(200);
            p[9] = 0;
            std::memcpy(p.data() + 10, &i, 4);
            chunk += p;
          }
          asio::error_code ec;
          char request[kFloodRequestBytes];
          while (!ec) {
            asio::read(s, asio::buffer(request), ec);
            if (ec) return;
            uint32_t count;
            std::memcpy(&count, request + 10, 4);
            while (count > 0 && !ec) {
              const uint32_t n = std::min<uint32_t>(count, 4096);
              asio::write(s, asio::buffer(chunk.data(), size_t{n} * kFloodPacket), ec);
              count -= n;
            }
          }
        }) {}
};

}  // namespace bench
