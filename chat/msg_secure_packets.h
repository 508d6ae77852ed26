/*
 * The uri constants pair each request with the answer one step after it, and the structs are the
 * bodies whose wire order the marshal methods fix.
 */
#pragma once
// The requests and answers of the message-security backend (service 250).

#include <cstdint>
#include <string>

#include "engine/packet.h"

namespace protocol::im {

namespace secure_uri {
// Each uri is the pair's first number times 256 plus the service 250, as in 506 = 1 × 256 + 250,
// so an answer is its request plus 256.
inline constexpr uint32_t kGetConfig = 506;        // (1, 250)
inline constexpr uint32_t kConfigRes = 762;        // (2, 250)
inline constexpr uint32_t kGetVerifyCode = 1018;   // (3, 250)
inline constexpr uint32_t kGetVerifyRes = 1274;    // (4, 250)
inline constexpr uint32_t kSetVerifyCode = 1530;   // (5, 250)
inline constexpr uint32_t kSetVerifyRes = 1786;    // (6, 250)
inline constexpr uint32_t kCheckBind = 2042;       // (7, 250)
inline constexpr uint32_t kCheckBindRes = 2298;    // (8, 250)
inline constexpr uint32_t kSetConfig = 2554;       // (9, 250)
inline constexpr uint32_t kSetConfigRes = 2810;    // (10, 250)
}  // namespace secure_uri

struct MsgSecureCodeReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t reason = 0;  // 0 get messages, 1 open, 2 close
  std::string code;
  uint32_t taskId = 0;
  std::string extra;
};

struct MsgSecureCodeRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint8_t reason = 0;
  std::string code;
  uint32_t returnValue = 0;
  // CMsgSecure passes only this and returnValue on to its watchers.
  uint32_t taskId = 0;
};

struct MsgSecureConfigReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // 1 means the setting is to be closed; SetMsgSecureConfig writes it when open is 0.
  uint8_t closeFlag = 0;
  std::string code;
};

struct MsgSecureBindRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  bool bound = false;  // any byte but 0
};

struct MsgSecureConfigSetRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // Read only to keep result in its place; nothing uses its value.
  uint8_t unused = 0;
  bool result = false;
};

}  // namespace protocol::im
