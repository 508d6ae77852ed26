/*
 * Answers the load-balancing request on the loopback server's script for both TCP and UDP
 * sessions. Configuration and the request log sit behind lock_. answer() snapshots them, then
 * sends without holding the lock. Its return value tells the callback whether the session was
 * closed, which decides whether a UDP session is forgotten.
 */
#include "testserver/lbs_server.h"

namespace testserver {
namespace {

constexpr uint32_t kArea = 1;

}  // namespace

LbsServer::LbsServer() {
  server_.script().on(kUriLbsRequest, [this](Session& from, const Arrival& packet) {
    const bool closed = answer(from, packet);
    // An answered UDP session is dropped, so the same source's next datagram opens a fresh
    // session.
    if (from.isUdp() && !closed) server_.udp().forget(from.id());
  });
}

void LbsServer::setServers(std::vector<LinkServer> servers) {
  std::lock_guard<std::mutex> guard(lock_);
  servers_ = std::move(servers);
}

void LbsServer::setTcpReply(Reply reply) {
  std::lock_guard<std::mutex> guard(lock_);
  tcpReply_ = reply;
}

void LbsServer::setUdpReply(Reply reply) {
  std::lock_guard<std::mutex> guard(lock_);
  udpReply_ = reply;
}

void LbsServer::setUdpPrelude(std::vector<std::string> packets) {
  std::lock_guard<std::mutex> guard(lock_);
  udpPrelude_ = std::move(packets);
}

void LbsServer::keepRequests(bool keep) {
  std::lock_guard<std::mutex> guard(lock_);
  keepRequests_ = keep;
  if (!keep) requests_.clear();
}

std::vector<LbsServer::Request> LbsServer::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

bool LbsServer::answer(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  // An unreadable packet or body gets no reply and is not recorded.
  if (!view) return false;
  Request request;
  request.udp = from.isUdp();
  try {
    request.view = ReadLbsRequest(view->body);
  } catch (const WireError&) {
    return false;
  }
  Reply reply;
  std::vector<LinkServer> servers;
  std::vector<std::string> prelude;
  {
    // The reply, the servers and the prelude are all copied together, so each request sees one
    // consistent configuration.
    std::lock_guard<std::mutex> guard(lock_);
    if (keepRequests_) requests_.push_back(request);
    reply = request.udp ? udpReply_ : tcpReply_;
    servers = servers_;
    if (request.udp) prelude = udpPrelude_;
  }
  // The prelude goes out before the answer, on UDP only.
  for (std::string& bytes : prelude) from.send(std::move(bytes));
  switch (reply) {
    case Reply::kAnswer:
      from.reply(kUriLbsList, MakeLbsList(kArea, servers, request.view.channel));
      break;
    case Reply::kEmpty:
      // The empty list still echoes the request's channel.
      from.reply(kUriLbsList, MakeLbsList(kArea, {}, request.view.channel));
      break;
    case Reply::kClose:
      from.close();
      return true;
    case Reply::kSilent:
      break;
  }
  return false;
}

}  // namespace testserver
