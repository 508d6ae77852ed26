#pragma once
// The load-balancing service on loopback: answers the request for link
// servers (28446) over TCP and UDP with the configured servers (28702),
// or stays silent, answers an empty list, or closes, per transport. Each
// UDP request is a session of its own, forgotten once answered (a closed one
// is kept, so its source stays unheard).

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/im_wire.h"
#include "testserver/loopback_server.h"

namespace testserver {

class LbsServer {
 public:
  enum class Reply { kAnswer, kSilent, kEmpty, kClose };

  struct Request {
    LbsRequestView view;
    bool udp = false;
  };

  LbsServer();
  LbsServer(const LbsServer&) = delete;
  LbsServer& operator=(const LbsServer&) = delete;

  uint16_t tcpPort() { return server_.tcp().port(); }
  uint16_t udpPort() { return server_.udp().port(); }
  LoopbackServer& loopback() { return server_; }

  void setServers(std::vector<LinkServer> servers);
  void setTcpReply(Reply reply);
  void setUdpReply(Reply reply);
  // Whole packets sent before every UDP reply, as a hostile service would.
  void setUdpPrelude(std::vector<std::string> packets);
  // Whether requests are kept for requests(); a long run keeps none.
  void keepRequests(bool keep);
  std::vector<Request> requests() const;

 private:
  // True when it closed the client's session.
  bool answer(Session& from, const Arrival& packet);

  mutable std::mutex lock_;
  std::vector<LinkServer> servers_;
  Reply tcpReply_ = Reply::kAnswer;
  Reply udpReply_ = Reply::kAnswer;
  std::vector<std::string> udpPrelude_;
  std::vector<Request> requests_;
  bool keepRequests_ = true;
  LoopbackServer server_;  // last: its threads stop before the rest goes
};

}  // namespace testserver
