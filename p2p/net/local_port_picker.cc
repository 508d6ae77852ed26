/*
 * Probes candidate ports upwards and returns the first one the caller's function accepts.
 */
#include "p2p/net/local_port_picker.h"

#include "engine/os_random.h"

namespace protocol::p2p {

uint16_t PickLocalPortFrom(uint32_t start, const std::function<int(uint16_t)>& tryPort) {
  // Port 0 is never probed. From 65500, only 36 ports remain before 65535 ends the scan.
  if (start == 0) start = 1;
  for (uint32_t port = start, tries = 0; port <= 0xFFFF && tries < kMaxPortTries; ++port, ++tries) {
    if (tryPort(static_cast<uint16_t>(port)) == 0) return static_cast<uint16_t>(port);
  }
  return 0;
}

uint16_t PickLocalPort(const std::function<int(uint16_t)>& tryPort) {
  return PickLocalPortFrom(kFirstLocalPort + OsSeededRandom()() % kLocalPortSpread, tryPort);
}

}  // namespace protocol::p2p
