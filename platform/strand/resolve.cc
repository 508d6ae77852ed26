/*
 * Turns a host name into its distinct IPv4 addresses, answering dotted text and empty names at
 * once and other names through an asynchronous resolver, with `done` run on the network io_context
 * in every case.
 */
#include "platform/strand/resolve.h"

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <memory>

#include "platform/strand/connection.h"
#include "platform/strand/network.h"
#include "platform/strand/strand_log.h"

namespace strand {

void ResolveName(const std::string& name, std::function<void(std::vector<uint32_t>)> done) {
  asio::io_context& io = Network::Instance().io();
  const uint32_t dotted = TextToIp(name);
  if (name.empty() || dotted != kIpNone) {
    std::vector<uint32_t> given;
    if (dotted != kIpNone) given.push_back(dotted);
    // Posted rather than called inline, so `done` never runs inside the caller's own call; an
    // empty name gives an empty list.
    asio::post(io, [done = std::move(done), given = std::move(given)]() mutable { done(std::move(given)); });
    return;
  }
  // Held by a shared_ptr and captured by the handler, so the resolver outlives this function until
  // the lookup completes.
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(io);
  resolver->async_resolve(
      asio::ip::tcp::v4(), name, "",
      [resolver, name, done = std::move(done)](const asio::error_code& ec,
                                               asio::ip::tcp::resolver::results_type found) {
        std::vector<uint32_t> addresses;
        // An error is only logged; `done` is still called with whatever addresses were gathered.
        if (ec) Log(3, "strand: host name %s does not resolve: %s", name.c_str(), ec.message().c_str());
        for (const auto& entry : found) {
          const uint32_t ip = FromAddress(entry.endpoint().address().to_v4());
          if (ip == kIpNone || std::find(addresses.begin(), addresses.end(), ip) != addresses.end()) continue;
          addresses.push_back(ip);
        }
        done(std::move(addresses));
      });
}

}  // namespace strand
