/*
 * Fakes that record each packet in place of sending it, serialized at send time and stamped with
 * the manual clock, so tests can check route, URI, body and timing.
 */
#pragma once
// Test doubles for the UDP link manager and the login controller's routes as
// the fragment channel and the forwarder see them: they keep what was sent.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "login/peer_routes.h"
#include "udp/udp_link_manager_interface.h"
#include "platform/host_loop.h"

namespace protocol::testing {

struct RoutedPacket {
  // Manual-clock milliseconds at the moment the packet was recorded, used for checking resend
  // spacing.
  uint64_t atMs;
  uint32_t kind;  // IPeerRoutes channel kind it left on
  uint32_t uri;
  std::string body;
};

class FakeUdpLinkManager : public channel::IUdpLinkManager {
 public:
  void addWatcher(channel::IUdpLinkWatcher*) override {}
  void removeWatcher(channel::IUdpLinkWatcher*) override {}
  void SetUserInfo(uint32_t, const std::string&, const std::string&, const std::string&) override {}
  void Start() override {}
  void Online() override {}
  void Stop() override {}
  void FreeCurrentTcp() override {}
  void FreeLinkInfo() override {}
  // Counts calls so tests can see when cached packets were dropped.
  void ClearCachePacket() override { ++cacheClears; }
  // Records the packet the same way SendOnBestLink does and reports success.
  bool SendOnLoggedInLink(uint32_t uri, const sox::Marshallable& packet) override {
    SendOnBestLink(uri, packet);
    return true;
  }
  bool HasLoggedInLink() override { return true; }
  void SendOnBestLink(uint32_t uri, const sox::Marshallable& packet) override {
    sent.push_back({hostloop::MonotonicMs(), IPeerRoutes::kUdpLinks, uri, sox::PacketToString(packet)});
  }
  std::string GetLinkIp(const uint32_t&) override { return {}; }

  std::vector<RoutedPacket> sent;
  int cacheClears = 0;
};

class FakePeerRoutes : public IPeerRoutes {
 public:
  uint32_t OwnUid() override { return uid; }
  // TCP is always ready; the two UDP kinds follow the flags, so tests choose which route the
  // forwarder takes.
  bool IsChannelReady(uint32_t kind) override {
    return kind == kTcp || (kind == kUdpChannel && udpChannelUp) || (kind == kUdpLinks && udpLinksUp);
  }
  void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) override { keep(kUdpLinks, uri, packet); }
  void SendByUdpChannel(uint32_t uri, const sox::Marshallable& packet) override { keep(kUdpChannel, uri, packet); }
  // Always reports the send as accepted.
  bool SendByTcp(uint32_t uri, const sox::Marshallable& packet) override {
    keep(kTcp, uri, packet);
    return true;
  }

  uint32_t uid = 0;
  bool udpChannelUp = false;
  bool udpLinksUp = false;
  std::vector<RoutedPacket> sent;

 private:
  // Serializing now keeps each copy's own bits, because the forwarder rewrites the same packet
  // object between copies.
  void keep(uint32_t kind, uint32_t uri, const sox::Marshallable& packet) {
    sent.push_back({hostloop::MonotonicMs(), kind, uri, sox::PacketToString(packet)});
  }
};

}  // namespace protocol::testing
