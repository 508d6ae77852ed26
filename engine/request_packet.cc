/*
 * Builds outgoing packets in one buffer that starts on the packet's own 512-byte array. The body
 * is written after a 10-byte gap, and writeHeader later fills that gap with length, URI and result
 * code.
 */
#include "engine/request_packet.h"

#include <cstring>

namespace protocol {

// buffer_ uses inline_ and body_ uses buffer_, so this relies on the header declaring inline_,
// buffer_ and body_ in that order.
RequestPacket::RequestPacket() : buffer_(inline_, kInlineBytes), body_(buffer_, kPacketHeaderSize) {}

RequestPacket::RequestPacket(uint32_t uri, const sox::Marshallable& body) : RequestPacket() {
  marshalBody(uri, body);
}

void RequestPacket::marshalBody(uint32_t uri, const sox::Marshallable& body) {
  uri_ = uri;
  body.marshal(body_);
}

void RequestPacket::writeHeader() {
  char header[kPacketHeaderSize];
  // The length is the whole packet, header included: a 3-byte body gives 13.
  const uint32_t length = buffer_.size();
  std::memcpy(header, &length, 4);
  std::memcpy(header + 4, &uri_, 4);
  std::memcpy(header + 8, &resCode_, 2);
  buffer_.replace(0, header, sizeof header);
}

}  // namespace protocol
