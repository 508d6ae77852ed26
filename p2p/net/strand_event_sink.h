#pragma once
// How a transport hears what the network library reports on its connections.

#include "p2p/net/p2p_messages.h"

namespace protocol::p2p {

class P2PConnection;

// What the network library reports on a transport's connections, handed over
// on the host thread as the events are delivered. Only the connection's own
// Strand events reach it: nothing a peer sends can.
class StrandEventSink {
 public:
  virtual void OnProgressRecord(const TransmitProgress& progress, P2PConnection& conn) = 0;
  virtual void OnFeedbackRecord(const StrandConnFeedback& feedback, P2PConnection& conn) = 0;

 protected:
  ~StrandEventSink() = default;
};

}  // namespace protocol::p2p
