#pragma once
// Who may send which peer message. A peer message reaches us with the sender
// the server saw (`from`, 0 for the server itself); what its body says about
// a user is believed only from that user, and what concerns the own account
// only from the server or from the own account's other clients. What fails is
// dropped with one error line naming the URI and the sender.

#include <cstdint>

namespace protocol::im {

// True when `from` is the user the body speaks about.
bool PeerSpeaksForItself(uint32_t uri, uint32_t from, uint32_t subject);
// True when `from` is the server (0) or the own account.
bool PeerIsServerOrSelf(uint32_t uri, uint32_t from, uint32_t ownUid);

}  // namespace protocol::im
