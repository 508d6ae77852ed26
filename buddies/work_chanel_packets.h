#pragma once
// Bodies of the own logo, game and channel messages (service 35). Strings
// are varstr (UTF-8); text 2 is read only when bytes remain.

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol::im {

// What PCS_UpdateMyCurrent changes.
enum MyCurrentType : uint8_t {
  kCurrentChannel = 1,
  kCurrentGame = 2,
  kCurrentLogo = 3,
};

// Request URI 291: {u32 id, u8 type, string text 1, string text 2}.
struct PCS_UpdateMyCurrent : sox::Marshallable {
  static constexpr uint32_t kUri = 291;  // (1, 35)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t id = 0;
  uint8_t type = 0;
  std::string text1;
  std::string text2;
};

// Answer URI 547: {u32 result code, u32 id, u8 type, string text 1, string text 2}.
struct PCS_UpdateMyCurrentRes : sox::Marshallable {
  static constexpr uint32_t kUri = 547;  // (2, 35)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 0;
  uint32_t id = 0;
  uint8_t type = 0;
  std::string text1;
  std::string text2;
};

}  // namespace protocol::im
