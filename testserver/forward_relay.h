#pragma once
// Packets that the link server's users forward to one another: a 2340 from a
// logged-in user goes to the user it names, with the sender stamped as the
// user of the session it came on; the answer (2596) goes back to the first
// sender, stamped with the answering user. Anything from a session without a
// login, or for a user who is not logged in, is dropped.

#include <cstdint>

namespace testserver {

class FrontServer;

constexpr uint32_t kUriForward = 2340;
constexpr uint32_t kUriForwardRes = 2596;

// Sets the responders of both URIs on the server's script.
void RelayForwardedPackets(FrontServer& server);

}  // namespace testserver
