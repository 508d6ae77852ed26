#include "engine/incoming_packet.h"

namespace protocol {

void IncomingPacket::unpackHeader() { unpack_ >> length_ >> uri_ >> resCode_; }

bool IncomingPacket::createBody(const PacketFactory* factory) {
  if (factory == nullptr) return false;
  if (resCode_ != RES_SUCCESS) return true;
  factory_ = factory;
  body_.reset();  // the room is free before the new body is made in it
  body_ = factory->create(unpack_, room_);
  return true;
}

}  // namespace protocol
