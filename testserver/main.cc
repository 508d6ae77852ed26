// chatcore-testserver: the loopback test servers as a program. Prints the
// ports it bound, one "<kind> <port>" line each, then serves until standard
// input closes.

#include <iostream>
#include <string>

#include "testserver/loopback_server.h"

int main() {
  testserver::LoopbackServer echo;
  echo.script().keepArrivals(false);
  echo.script().otherwise(testserver::Script::Echo());
  std::cout << "tcp " << echo.tcp().port() << "\n"
            << "udp " << echo.udp().port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
