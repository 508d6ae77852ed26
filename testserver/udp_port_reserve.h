#pragma once
// UDP port numbers this process holds for a listener it makes later: the
// socket stays bound in between, so a socket of another process (tests and
// programs run side by side) cannot take the number meanwhile.

#include <cstdint>

namespace testserver {

// Binds UDP `port` on 127.0.0.1 and holds it; false when it is taken.
bool ReserveUdpPort(uint16_t port);
// The held socket's descriptor, now the caller's; -1 when none is held.
int TakeReservedUdpPort(uint16_t port);
// Closes the held socket, if it was not taken.
void ReleaseUdpPort(uint16_t port);

}  // namespace testserver
