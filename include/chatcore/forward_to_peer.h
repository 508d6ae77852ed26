#pragma once
// Host interface of the forwarder of packets to other users (the module
// object's getForwardToPeer): who hears that a forwarded packet was answered.

#include <cstdint>

namespace protocol {

class IForwardAckListener {
 public:
  virtual ~IForwardAckListener() = default;
  // The packet sent with seqId was answered by user `uid`. An answer to a
  // packet no longer kept is still told.
  virtual void OnForwardAck(uint32_t seqId, uint32_t uid) = 0;
};

class IForwardToPeerHost {
 public:
  // Listeners are told in the order of their addresses; a listener must be
  // removed before it is destroyed.
  virtual void AddAckListener(IForwardAckListener* listener) = 0;
  virtual void RemoveAckListener(IForwardAckListener* listener) = 0;

 protected:
  ~IForwardToPeerHost() = default;
};

}  // namespace protocol
