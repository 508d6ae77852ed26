#pragma once
// Making and starting the peer-to-peer kinds of connection.

#include <memory>

#include "platform/strand/connection.h"

namespace strand {

// The connection for an attribute record with an extension record; null for
// a type that has no peer-to-peer kind.
std::shared_ptr<Connection> MakeP2PConnection(Network& net, const ConnAttr& attr);
// ConnConnect's synchronous part: a peer-to-peer UDP socket binds its port
// now. False (errno set) when that fails; true for every other kind.
bool PrepareP2PConnection(Connection& conn);

}  // namespace strand
