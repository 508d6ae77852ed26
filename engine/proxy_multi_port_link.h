#pragma once
// A TCP link that gives Strand its owner tag and the user's proxy (read from
// the host's provider at every attempt), waits 5000 ms for each attempt, and
// tries the port that answered last first the next time.

#include <cstdint>

#include "engine/multi_port_link.h"

namespace protocol {

class ProxyMultiPortLink : public MultiPortLink {
 public:
  static constexpr uint32_t kConnectTimeoutMs = 5000;

  ProxyMultiPortLink(uint32_t ownerTag, LinkEventSink* sink, WinDataHandler* dataHandler,
                     WinEventHandler* eventHandler);

  void onConnected(strand::Packet* packet) override;
  void makeConnAttr(strand::ConnAttr& attr) override;
  void onBytesReceived(uint32_t length) override { bytesReceived_ += length; }
  void setOwnerTag(uint32_t value) override { ownerTag_ = value; }
  void setProxyProvider(IProxySettingsProvider* provider) override { proxyProvider_ = provider; }

  uint32_t ownerTag() const { return ownerTag_; }
  uint64_t bytesReceived() const { return bytesReceived_; }

 protected:
  IProxySettingsProvider* proxyProvider_ = nullptr;
  uint32_t ownerTag_;
  uint64_t bytesReceived_ = 0;
};

}  // namespace protocol
