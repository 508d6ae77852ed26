/*
 * Wire form of a partial file: size first, then name, read back in the same order.
 */
#include "p2p/common/transfer_records.h"

namespace protocol::p2p {

void TorrentUnitWire::marshal(sox::Pack& pk) const { pk << size << fileName; }
void TorrentUnitWire::unmarshal(const sox::Unpack& up) { up >> size >> fileName; }

}  // namespace protocol::p2p
