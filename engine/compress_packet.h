#pragma once
// The envelope that carries another packet's body, stored or zlib-compressed.
// Wire: u32 uri, u8 method, u32 size (plain body length), varstr32 data.

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol {

class PCS_CompressPacket : public sox::Marshallable {
 public:
  static constexpr uint8_t STORE_METHOD = 0;
  static constexpr uint8_t ZIP_METHOD = 1;

  PCS_CompressPacket() = default;
  // Marshals `packet` into the plain bytes; sox::PackError passes on.
  PCS_CompressPacket(uint32_t uri, const sox::Marshallable& packet, uint8_t method);

  // Method 1 compresses at level 6; if that fails the body goes out stored
  // (method 0) so the receiver still gets it.
  void marshal(sox::Pack& pk) const override;
  // Leaves the carried body in `plain`. A compressed body that is empty,
  // announces more than kMaxUnzippedSize or does not inflate raises
  // sox::UnpackError.
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uri = 0;
  uint8_t method = STORE_METHOD;
  uint32_t size = 0;
  std::string data;
  // The carried packet's marshalled body.
  std::string plain;
};

}  // namespace protocol
