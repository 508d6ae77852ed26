/*
 * Keeps bound loopback UDP sockets in one process-wide map from port to descriptor, guarded by one
 * mutex, so a port number stays taken until a later listener claims it. ReserveUdpPort binds and
 * records the socket, TakeReservedUdpPort hands the descriptor over and forgets it, and
 * ReleaseUdpPort takes it and closes it.
 */
#include "testserver/udp_port_reserve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace testserver {
namespace {

// Function-local statics are built on first use, so reservations made during static initialisation
// elsewhere still find them ready.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::map<uint16_t, int>& Held() {
  static std::map<uint16_t, int> held;
  return held;
}

}  // namespace

bool ReserveUdpPort(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> hold(Lock());
  // When the map already has this port, the first socket stays held and the new one is closed.
  auto [it, fresh] = Held().emplace(port, fd);
  if (!fresh) ::close(fd);
  return fresh;
}

int TakeReservedUdpPort(uint16_t port) {
  std::lock_guard<std::mutex> hold(Lock());
  auto it = Held().find(port);
  if (it == Held().end()) return -1;
  const int fd = it->second;
  Held().erase(it);
  return fd;
}

void ReleaseUdpPort(uint16_t port) {
  const int fd = TakeReservedUdpPort(port);
  if (fd >= 0) ::close(fd);
}

}  // namespace testserver
