#pragma once
// Test doubles for the request sender and the UDP fragment channel: they keep
// what was sent, with the manual clock's time, and can run a hook inside the
// send (to reset the sender's owner, or to throw).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "engine/request_packet.h"
#include "udp/fragment_channel.h"
#include "login/request_sender.h"
#include "platform/host_loop.h"

namespace protocol::testing {

struct SentPacket {
  uint64_t atMs;
  uint32_t uri;
  std::string body;  // without the 10-byte header
  std::string wire;  // the whole packet as it would leave (TCP only)
};

class FakeSender : public IRequestSender {
 public:
  bool send(RequestPacket& packet) override {
    packet.writeHeader();
    std::string wire(reinterpret_cast<const char*>(packet.data()), packet.size());
    sent.push_back({hostloop::MonotonicMs(), ReadUri(wire), wire.substr(10), wire});
    if (onSend) onSend();
    return accept;
  }

  static uint32_t ReadUri(const std::string& wire) {
    sox::Unpack up(wire.data() + 4, 4);
    return up.pop_uint32();
  }

  std::vector<SentPacket> sent;
  std::function<void()> onSend;
  bool accept = true;
};

class FakeFragmentChannel : public FragmentChannel {
 public:
  void Send(uint32_t uri, const sox::Marshallable& packet) override {
    sent.push_back({hostloop::MonotonicMs(), uri, sox::PacketToString(packet), std::string()});
    if (onSend) onSend();
  }
  void Reset() override { ++resets; }

  std::vector<SentPacket> sent;
  std::function<void()> onSend;
  int resets = 0;
};

// The smallest request body: one u32.
struct UintPacket : public sox::Marshallable {
  uint32_t value = 0;
  explicit UintPacket(uint32_t v = 0) : value(v) {}
  void marshal(sox::Pack& p) const override { p << value; }
  void unmarshal(const sox::Unpack& up) override { up >> value; }
};

// Reads a body into a packet structure, all of it.
template <typename Packet>
Packet Decode(const std::string& body) {
  Packet packet;
  sox::Unpack up(body.data(), body.size());
  packet.unmarshal(up);
  return packet;
}

}  // namespace protocol::testing
