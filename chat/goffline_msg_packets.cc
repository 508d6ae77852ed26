/*
 * Writes and reads the group offline store's records, their list and the saved notice, each
 * unmarshal reading its fields in the order its marshal writes them. The list's records go through
 * the container operators of engine/containers.h.
 */
#include "chat/goffline_msg_packets.h"

#include "engine/containers.h"

namespace protocol::im {

void GOfflineMsgRecord::marshal(sox::Pack& pk) const {
  pk << senderUid << aux1 << time << aux2 << stored << contextId;
}

void GOfflineMsgRecord::unmarshal(const sox::Unpack& up) {
  up >> senderUid >> aux1 >> time >> aux2 >> stored >> contextId;
}

void GOfflineMsgList::marshal(sox::Pack& pk) const { pk << result << records; }
void GOfflineMsgList::unmarshal(const sox::Unpack& up) { up >> result >> records; }

void GOfflineMsgSaved::marshal(sox::Pack& pk) const { pk << result << seqId << peerUid << contextId; }
void GOfflineMsgSaved::unmarshal(const sox::Unpack& up) { up >> result >> seqId >> peerUid >> contextId; }

}  // namespace protocol::im
