// Strand's reliable-datagram layer fed a stream of datagrams from a peer:
// the input is cut into datagrams by a u16 length each. Whatever arrives, the
// layer's buffers stay within their bounds and messages it delivers are
// within the largest message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_data_dir.h"
#include "platform/strand/rudp_association.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

class Owner : public strand::RudpOwner {
 public:
  void rudpSend(const uint8_t*, size_t headLen, const uint8_t*, size_t len, const strand::RudpBytes&) override {
    if (headLen + len > 70000) std::abort();
  }
  void rudpMessage(uint8_t, const uint8_t*, size_t len, bool) override {
    if (len > strand::kRudpMaxMessage) std::abort();
  }
  void rudpEstablished() override {}
  void rudpDead(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Owner owner;
  strand::RudpHello hello{1, 2, 3, "t"};
  // Both sides: a passive one that answered, and an active one still asking.
  auto passive = strand::RudpAssociation::Accept(owner, 7, hello, strand::kRudpPayloadLan, 1000);
  strand::RudpAssociation active(owner, 7, hello, strand::kRudpPayloadLoopback, 1000);
  // The window the passive side offers follows a receive buffer.
  passive->setReceiveBuffer(1u << 20);
  const uint8_t message[3000] = {};
  passive->sendMessage(message, sizeof message, 0);
  uint64_t now = 2000;
  size_t at = 0;
  while (at + 2 <= size) {
    uint16_t len;
    std::memcpy(&len, data + at, 2);
    at += 2;
    len = static_cast<uint16_t>(std::min<size_t>(len, size - at));
    strand::RudpHello parsed;
    strand::ParseRudpHello(data + at, len, &parsed);
    passive->onDatagram(data + at, len, now);
    active.onDatagram(data + at, len, now);
    now += 3000;
    passive->onTick(now);
    active.onTick(now);
    if (passive->queuedBytes() > strand::kRudpMaxQueuedBytes) std::abort();
    at += len;
  }
  return 0;
}
