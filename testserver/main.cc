// chatcore-testserver: the load-balancing service and one IM link server on
// loopback, for the demo and for trying the host by hand. Every login is
// accepted. Prints the ports it bound, one "<kind> <port>" line each
// (lbs-tcp, lbs-udp, front-tcp), then serves until standard input closes.

#include <iostream>
#include <string>

#include "testserver/front_server.h"
#include "testserver/lbs_server.h"

int main() {
  testserver::FrontServer front;
  testserver::LbsServer lbs;
  // A long run keeps no record of what arrived.
  front.script().keepArrivals(false);
  lbs.loopback().script().keepArrivals(false);
  lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
  std::cout << "lbs-tcp " << lbs.tcpPort() << "\n"
            << "lbs-udp " << lbs.udpPort() << "\n"
            << "front-tcp " << front.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
