#pragma once
// The game-information messages of service 101 (URI = (n << 8) | 101). Fields
// go on the wire in the order declared; strings are varstr (u16 length).

#include <cstdint>
#include <map>
#include <string>

#include "engine/packet.h"

namespace protocol::imgame {

// (1,101): u8 0; u32 1.
struct GetGamePluginInfoReq : sox::Marshallable {
  static constexpr uint32_t kUri = 357;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t gameType = 0;
  uint32_t value = 1;
};

// (2,101). The status byte is optional: absent, it is 0.
struct GetGamePluginInfoRes : sox::Marshallable {
  static constexpr uint32_t kUri = 613;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t gameType = 0;
  std::string version;
  std::string url;
  std::string md5;
  uint8_t status = 0;
};

// (3,101): u8 0; u32 0; varstr value.
struct RelationInfoReport : sox::Marshallable {
  static constexpr uint32_t kUri = 869;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t gameType = 0;
  uint32_t value = 0;
  std::string info;
};

// (4,101): u32 0 before the info type byte.
struct GetBottomInfoReq : sox::Marshallable {
  static constexpr uint32_t kUri = 1125;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t value = 0;
  uint8_t infoType = 0;
};

// (5,101): u32 count, then {u8 key; varstr text}; a repeated key keeps its
// first text.
struct GetBottomInfoRes : sox::Marshallable {
  static constexpr uint32_t kUri = 1381;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::map<uint32_t, std::string> infos;
};

// (6,101): u8 configuration value; u32 0.
struct SetWowBuddyConfigReq : sox::Marshallable {
  static constexpr uint32_t kUri = 1637;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t config = 0;
  uint32_t value = 0;
};

// (7,101): u8 status.
struct SetWowBuddyConfigRes : sox::Marshallable {
  static constexpr uint32_t kUri = 1893;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t status = 0;
};

}  // namespace protocol::imgame
