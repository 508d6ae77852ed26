#pragma once
// The packets of service 23 that the UDP links and the encrypted UDP channel
// speak. Fields are on the wire in the order declared; strings are varstr.

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol::channel {

// (256, 23), to the server in the clear.
struct PCS_UdpExchangeKey : sox::Marshallable {
  static constexpr uint32_t uri = 65559;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string modulus;   // RSA modulus, big-endian
  std::string exponent;  // RSA public exponent, big-endian
  std::string token;     // Blowfish-enciphered "uid:modulus:exponent"
};

// (257, 23)
struct PCS_UdpExchangeKeyRes : sox::Marshallable {
  static constexpr uint32_t uri = 65815;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::string encryptedKey;  // the session key under our RSA public key
  uint32_t cookie = 0;
};

// (258, 23), both ways: a TEA-enciphered UdpRouterRecord.
struct PCS_UdpRouter : sox::Marshallable {
  static constexpr uint32_t uri = 66071;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t innerUri = 0;
  std::string cipher;
};

// The plaintext of a router packet, and an element of the pre-login cache.
struct UdpRouterRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t cookie = 0;
  uint32_t uri = 0;
  std::string payload;  // the carried packet's body, without the header
  uint32_t seq = 0;
};

// (300, 23)
struct PCS_UdpLoginV2 : sox::Marshallable {
  static constexpr uint32_t uri = 76823;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t route = 0;
  uint32_t uid = 0;
  std::string cred1;
  std::string cred2;
  std::string cred3;
};

// (261, 23)
struct PCS_UdpLoginRes : sox::Marshallable {
  static constexpr uint32_t uri = 66839;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 0;
};

// An answer of two words, the first not examined: (301, 23) and (303, 23).
struct PCS_UdpResV2 : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t reserved = 0;
  uint32_t resCode = 0;
};
struct PCS_UdpLoginResV2 : PCS_UdpResV2 {
  static constexpr uint32_t uri = 77079;
};
struct PCS_UdpOnlineResV2 : PCS_UdpResV2 {
  static constexpr uint32_t uri = 77591;
};

// Route number and uid: (302, 23) online, (262, 23) leave.
struct PCS_UdpRouteUid : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t route = 0;
  uint32_t uid = 0;
};
struct PCS_UdpOnlineV2 : PCS_UdpRouteUid {
  static constexpr uint32_t uri = 77335;
};
struct PCS_UdpLeave : PCS_UdpRouteUid {
  static constexpr uint32_t uri = 67095;
};

// An empty body: the UDP link ping (263, 23) both ways, and the encrypted
// channel's ping (15, 23).
struct PCS_UdpEmpty : sox::Marshallable {
  void marshal(sox::Pack&) const override {}
  void unmarshal(const sox::Unpack&) override {}
};
struct PCS_UdpPing : PCS_UdpEmpty {
  static constexpr uint32_t uri = 67351;
};
struct PCS_EncryptUdpPing : PCS_UdpEmpty {
  static constexpr uint32_t uri = 3863;
};

// (16, 23), inside the encrypted channel's envelope.
struct PCS_UdpLogin : sox::Marshallable {
  static constexpr uint32_t uri = 4119;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string cred1;
  std::string cred2;
  std::string cred3;
};

// The encrypted channel's envelope (13, 23): UintStringPacket {uid, cipher}
// around a UintPairStringPacket {session tag, URI, body}.
inline constexpr uint32_t kEncryptUdpEnvelopeUri = 3351;

}  // namespace protocol::channel
