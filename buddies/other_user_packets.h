#pragma once
// The information of a user who is not a buddy, from the server's user cache.
// The request {u32 uid} travels as inner URI 52509 = (205, 29) of a
// PCS_CompressPacket; the answer is URI 52765 = (206, 29).

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol::im {

struct PCS_GetUserInfo3 : public sox::Marshallable {
  static constexpr uint32_t uri = 52509;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
};

struct UserInfo3 : public sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string nick;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  std::string extraText;
  uint32_t extraValue = 0;
  uint32_t value5 = 0;
  std::string text1;
  std::string text2;
  uint32_t photoIndex = 0;
  uint32_t value6 = 0;
  uint8_t attr = 0;
  uint8_t status = 0;
};

struct PCS_GetUserInfo3Res : public sox::Marshallable {
  static constexpr uint32_t uri = 52765;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t resCode = 200;
  UserInfo3 info;
};

}  // namespace protocol::im
