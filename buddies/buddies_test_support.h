#pragma once
// Test helpers of the buddy services: answers fed through the dispatcher as
// whole received packets, and a service route that keeps what was sent.

#include <cstdint>
#include <string>
#include <vector>

#include "buddies/service_route.h"
#include "engine/packet.h"
#include "engine/win_data_handler.h"
#include "login/forward_packets.h"

namespace protocol::testing {

// The bytes of a received packet: the 10-byte header, then the body.
inline std::string ReceivedPacket(uint32_t uri, const std::string& body, uint16_t resCode = 200) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << static_cast<uint32_t>(body.size() + 10) << uri << resCode;
  pk.push(body.data(), body.size());
  return std::string(pk.data(), pk.size());
}

inline void Deliver(WinDataHandler& dispatcher, uint32_t uri, const std::string& body, uint16_t resCode = 200) {
  const std::string bytes = ReceivedPacket(uri, body, resCode);
  dispatcher.onRawData(bytes.data(), bytes.size(), nullptr);
}

inline void Deliver(WinDataHandler& dispatcher, uint32_t uri, const sox::Marshallable& body) {
  Deliver(dispatcher, uri, sox::PacketToString(body));
}

// What another user forwards through the server (sent over TCP alone), as
// the server hands it on.
inline PCS_ForwardToPeer ForwardedFrom(uint32_t from, uint32_t to, uint32_t seqId, uint32_t uri,
                                       const sox::Marshallable& inner) {
  PCS_ForwardToPeer p;
  p.bits = 0x51;
  p.from = from;
  p.to = to;
  p.seqId = seqId;
  p.svid = 36;
  p.uri = uri;
  p.body = sox::PacketToString(inner);
  return p;
}

struct ServiceRequest {
  uint32_t uid;
  uint32_t serviceId;
  uint32_t uri;
  std::string body;
};

class FakeServiceRoute : public IServiceRoute {
 public:
  uint32_t OwnUid() override { return uid; }
  bool SendToService(uint32_t fromUid, uint32_t serviceId, uint32_t uri, const sox::Marshallable& packet) override {
    try {
      sent.push_back({fromUid, serviceId, uri, sox::PacketToString(packet)});
    } catch (const sox::PackError&) {
      return false;
    }
    return accept;
  }

  uint32_t uid = 0;
  bool accept = true;
  std::vector<ServiceRequest> sent;
};

}  // namespace protocol::testing
