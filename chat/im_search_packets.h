#pragma once
// The packets of the chat-history search with the store server (service 55).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol::im {

struct PCS_ChatMsgSearchReq : sox::Marshallable {
  static constexpr uint32_t kUri = 17975;  // (70, 55)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t bid = 0;
  uint32_t pageId = 0;
  uint32_t pageLen = 0;
  uint32_t reqId = 0;
  uint32_t reserved = 0;
  std::string verifyCode;
};

struct ChatMsgSearchRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t userA = 0;
  uint32_t userB = 0;
  std::string body;  // a marshalled TextChat4Im
  uint32_t value1 = 0;
  uint64_t value2 = 0;
  uint64_t value3 = 0;
  uint32_t value4 = 0;
  uint32_t value5 = 0;
};

struct PCS_ChatMsgSearchRes : sox::Marshallable {
  static constexpr uint32_t kUri = 18231;  // (71, 55)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t reqId = 0;
  uint32_t msgSum = 0;
  std::vector<ChatMsgSearchRecord> records;
  bool needVerify = false;
  bool needConfig = false;
};

// The same answer compressed: u32 raw length, then the zlib stream of the
// plain answer's bytes (u32 length + bytes).
struct PCS_ChatMsgSearchZipRes : PCS_ChatMsgSearchRes {
  static constexpr uint32_t kUri = 32567;  // (127, 55)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PSS_DelMsg : sox::Marshallable {
  static constexpr uint32_t kUri = 311;  // (1, 55)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t bid = 0;
  uint32_t reqValue = 0;
  std::vector<std::string> msgIds;
};

struct PSS_DelMsgRes : sox::Marshallable {
  static constexpr uint32_t kUri = 311;  // (1, 55)

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t first = 0;
  uint32_t bid = 0;
  uint32_t reqValue = 0;
  uint32_t result = 0;
};

// StringPacket of URI 18999 (74, 55): a command text in XML.
inline constexpr uint32_t kCmdXmlUri = 18999;

}  // namespace protocol::im
