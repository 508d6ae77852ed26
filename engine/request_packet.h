#pragma once
// An outgoing packet: the 10-byte header followed by the marshalled body, in
// one buffer the packet owns (inside the packet object while it is small). The header is filled in by writeHeader just
// before the bytes leave.

#include <cstdint>

#include "engine/pack_buffer.h"
#include "engine/packet.h"
#include "engine/packet_header.h"

namespace protocol {

class RequestPacket {
 public:
  RequestPacket();
  // Marshals `body` at once; sox::PackError passes to the caller.
  RequestPacket(uint32_t uri, const sox::Marshallable& body);
  RequestPacket(const RequestPacket&) = delete;
  RequestPacket& operator=(const RequestPacket&) = delete;

  void marshalBody(uint32_t uri, const sox::Marshallable& body);
  // Writes length (body size + 10), URI and result code into bytes 0-9.
  void writeHeader();

  uint32_t uri() const { return uri_; }
  uint16_t resCode() const { return resCode_; }
  // The whole packet, header included.
  const char* data() const { return buffer_.data(); }
  uint32_t size() const { return buffer_.size(); }
  uint32_t bodySize() const { return buffer_.size() - kPacketHeaderSize; }
  // The body writer, for bodies written field by field.
  sox::Pack& bodyPack() { return body_; }

 private:
  // Most requests fit here and allocate nothing.
  static constexpr uint32_t kInlineBytes = 512;

  uint32_t uri_ = 0;
  uint16_t resCode_ = RES_SUCCESS;
  alignas(8) char inline_[kInlineBytes];
  sox::PackBuffer buffer_;
  sox::Pack body_;
};

}  // namespace protocol
