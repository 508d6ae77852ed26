/*
 * Marshals the transfer answer and state notice in full. Their optional trailing fields are read
 * with TrailingFields, so a shorter message leaves defaults.
 */
#include "p2p/net/transfer_peer_messages.h"

#include "engine/containers.h"
#include "p2p/net/trailing_fields.h"

namespace protocol::p2p {

void TransmitResponse::marshal(sox::Pack& pk) const {
  pk << guid << answer << resumeSize << func << fullDoneFiles << fullDoneSize << pieces << uid;
}
void TransmitResponse::unmarshal(const sox::Unpack& up) {
  up >> guid >> answer;
  TrailingFields tail(up);
  tail.read(resumeSize, uint64_t{0}, 8);
  tail.read(func, 0u, 4);
  // The three completed-transfer fields are one group, read together when any byte remains and
  // otherwise left unchanged.
  if (tail.present()) up >> fullDoneFiles >> fullDoneSize >> pieces;
  tail.read(uid, 0u, 4);
}

void PeerStateNotice::marshal(sox::Pack& pk) const { pk << guid << state << chan; }
void PeerStateNotice::unmarshal(const sox::Unpack& up) {
  up >> guid >> state;
  TrailingFields tail(up);
  tail.read(chan, uint16_t{0xFFFF}, 2);
}

}  // namespace protocol::p2p
