// chatcore-testserver: the load-balancing service, one IM link server and the
// UDP link server on loopback, for the demo and for trying the host by hand
// (testserver/standalone_servers.h says what they serve). Every login is
// accepted. The load balancer names two server groups: group 1 is the link
// server (the front link takes it), group 2 the UDP link server (a UDP link
// takes a group the front link does not use). Prints the ports it bound, one
// "<kind> <port>" line each (lbs-tcp, lbs-udp, front-tcp, udp-link,
// datalink, then the P2P front and relays, and stun-udp: the STUN server
// punch libraries ask for their server-reflexive address), then "udp-online uid=<uid>
// route=<route>" whenever a UDP link goes online, and serves until standard
// input closes.

#include <iostream>
#include <string>

#include "testserver/standalone_servers.h"

int main(int argc, char** argv) {
  testserver::StandaloneServers servers;
  // --p2p-level N: forwarded transfer offers name at most protocol level N, so
  // two hosts run the single-channel transport between them.
  // --p2p-direct-silent: no public address answers, so transfers take a
  // relay. --p2p-relay-tcp-only: imlbs names the relays' TCP side only.
  // --p2p-linkd-same-sid: one linkd sid for both sides. --p2p-drop-after N:
  // each relay drops the first session that forwards more than N bytes.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool valued = i + 1 < argc;
    if (option == "--p2p-level" && valued) servers.front.setP2PLevel(static_cast<uint32_t>(std::stoul(argv[i + 1])));
    if (option == "--p2p-direct-silent") servers.frontUdp.setSilent(true);
    if (option == "--p2p-relay-tcp-only") {
      servers.bridge.setListTransport(1);
      servers.linkd.setListTransport(1);
    }
    if (option == "--p2p-linkd-same-sid") servers.linkd.setSameSid(true);
    if (option == "--p2p-drop-after" && valued) {
      const uint64_t bytes = std::stoull(argv[i + 1]);
      servers.bridge.dropSessionsAfter(bytes);
      servers.linkd.dropSessionsAfter(bytes);
    }
  }
  servers.keepNoArrivals();
  // Only the UDP link server's thread writes once the ports are out.
  servers.udpLink.setOnlineListener([](uint32_t uid, uint32_t route) {
    std::cout << "udp-online uid=" << uid << " route=" << route << std::endl;
  });
  std::cout << "lbs-tcp " << servers.lbs.tcpPort() << "\n"
            << "lbs-udp " << servers.lbs.udpPort() << "\n"
            << "front-tcp " << servers.front.port() << "\n"
            << "udp-link " << servers.udpLink.port() << "\n"
            << "datalink " << servers.dataLink.port() << std::endl;
  std::cout << "front-udp " << servers.frontUdp.port() << "\n"
            << "bridge-tcp " << servers.bridge.tcpPort() << "\n"
            << "bridge-udp " << servers.bridge.tcpPort() << "\n"
            << "linkd-tcp " << servers.linkd.tcpPort() << "\n"
            << "linkd-udp " << servers.linkd.tcpPort() << "\n"
            << "stun-udp " << servers.stun.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
