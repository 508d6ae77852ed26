#pragma once
// What the retry manager needs of the UDP fragment channel: send one packet cut
// into fragments over the best UDP link, and forget every reassembly.
// UdpFragmentChannel implements it.

#include <cstdint>

namespace sox {
class Marshallable;
}

namespace protocol {

class FragmentChannel {
 public:
  virtual ~FragmentChannel() = default;
  // Marshals the packet and sends it as fragments with the given URI; may throw
  // sox::PackError when the packet cannot be marshalled.
  virtual void Send(uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void Reset() = 0;
};

}  // namespace protocol
