#pragma once
// The server side of the encrypted UDP channel: opens the envelopes (URI
// 3351) with the key the client told it over TCP, keeps what they carried and
// answers the channel's login (URI 4119) with URI 4375. Safe from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/script.h"
#include "testserver/udp_listener.h"

namespace testserver {

class EncryptUdpServer {
 public:
  // What one envelope carried.
  struct Carried {
    uint32_t session = 0;
    uint32_t uid = 0;
    uint32_t tag = 0;
    uint32_t uri = 0;
    std::string body;
  };

  EncryptUdpServer();

  uint16_t port() const { return udp_.port(); }
  Script& script() { return script_; }
  void setKey(const std::string& key);
  // Envelopes that did not open under the key.
  size_t unreadable() const;
  std::vector<Carried> carried() const;
  size_t count(uint32_t uri) const;

 private:
  void onEnvelope(Session& from, const Arrival& packet);

  Script script_;  // first: outlives the listener
  mutable std::mutex lock_;
  std::string key_;
  std::vector<Carried> carried_;
  size_t unreadable_ = 0;
  UdpListener udp_;  // last: its thread stops before the state above goes
};

}  // namespace testserver
