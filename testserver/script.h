#pragma once
// What a test server does with the packets that reach it: a responder per URI
// (or one for every other URI), a hook for new TCP clients, and the record of
// everything that arrived. Setting responders and reading the record are safe
// from any thread; responders run on the server's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/session.h"

namespace testserver {

struct Arrival {
  uint32_t session = 0;
  bool udp = false;
  uint32_t uri = 0;  // 0 for datagrams shorter than a header
  uint16_t resCode = 0;
  std::string bytes;  // the whole packet
};

using Responder = std::function<void(Session& from, const Arrival& packet)>;

class Script {
 public:
  void on(uint32_t uri, Responder responder);
  // The responder set for `uri`, empty when none: a later one can pass on
  // what it does not take.
  Responder responder(uint32_t uri) const;
  void otherwise(Responder responder);
  void onAccept(std::function<void(Session&)> hook);
  // Called on the server's thread when a client ends its session.
  void onPeerEnd(std::function<void(Session&)> hook);
  // A responder that sends every packet back as it came.
  static Responder Echo();
  // Whether arrivals are kept for arrivals() (counts are kept either way); a
  // long-running server turns this off.
  void keepArrivals(bool keep);

  // Called by the listeners.
  void accepted(Session& session);
  void arrived(Session& session, std::string_view bytes);
  void endedByPeer(Session& session);

  std::vector<Arrival> arrivals() const;
  size_t count() const;
  size_t count(uint32_t uri) const;
  size_t accepts() const;
  // Sessions that the client ended (EOF or error).
  size_t peerEnds() const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::map<uint32_t, Responder> responders_;
  Responder otherwise_;
  std::function<void(Session&)> acceptHook_;
  std::function<void(Session&)> peerEndHook_;
  std::vector<Arrival> arrivals_;
  bool keep_ = true;
  size_t arrived_ = 0;
  std::map<uint32_t, size_t> perUri_;
  size_t accepts_ = 0;
  size_t peerEnds_ = 0;
};

}  // namespace testserver
