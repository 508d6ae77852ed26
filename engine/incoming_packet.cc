#include "engine/incoming_packet.h"

namespace protocol {

void IncomingPacket::unpackHeader() { unpack_ >> length_ >> uri_ >> resCode_; }

bool IncomingPacket::createBody(const PacketFactory* factory) {
  if (factory == nullptr) return false;
  if (resCode_ != RES_SUCCESS) return true;
  factory_ = factory;
  body_ = factory->create(unpack_);
  return true;
}

}  // namespace protocol
