#pragma once
// The abstract link: one logical connection as the event bridge and the
// dispatcher see it. The module's links and the P2P connections derive from it.

#include <cstdint>

#include "platform/strand/strand.h"

namespace protocol {

class LinkBase {
 public:
  virtual ~LinkBase() = default;

  // Network events, called by the event bridge on the host thread. The packet
  // belongs to the bridge and lives for the call.
  virtual void onConnectFailed() = 0;
  virtual void onConnected(strand::Packet* packet) = 0;
  virtual void onData(strand::Packet* packet) = 0;
  virtual void onActivity() = 0;
  virtual void onClosed() = 0;

  virtual uint32_t getTag() const = 0;
  // The current connection id, strand::kInvalidConnId when there is none.
  virtual uint32_t getConnId() const = 0;
  // The server's IPv4 address, network order.
  virtual uint32_t getIp() const = 0;
  // This computer's address on the link, network order; 0 when unknown.
  virtual uint32_t getLocalIp() const = 0;
  // The port of the current or last attempt.
  virtual uint16_t getPort() const = 0;
  virtual uint16_t getTag2() const = 0;
  virtual bool isConnected() const = 0;
  virtual bool isTcp() const = 0;
};

}  // namespace protocol
