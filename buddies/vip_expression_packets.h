/*
 * Declares the emoticon service's packets with their URIs, plus the item operators the containers
 * need. Each URI packs a command number in its high part and the service id 244 in its low byte:
 * 2036 = 7 * 256 + 244. Every request shown has an odd command number and is answered by the next
 * even one, so batch add (7, 2036) is answered by (8, 2292).
 */
#pragma once
// Packets of the VIP emoticon service (backend service 244). Requests travel
// in the service envelope; answers arrive as plain packets.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chatcore/vip_expression.h"
#include "engine/packet.h"

namespace protocol {

// These let the vector operators marshal item lists. The wire form is number, text1, text2.
sox::Pack& operator<<(sox::Pack& pk, const VipExpItem& item);
const sox::Unpack& operator>>(const sox::Unpack& up, VipExpItem& item);

namespace vip {

// The low byte of every URI declared here, and the service id that Send puts in the envelope.
inline constexpr uint32_t kExpressionService = 244;

// 2036 = (7, 244), 2548 = (9, 244) and 3060 = (11, 244).
struct PCS_BatchExp : sox::Marshallable {
  static constexpr uint32_t kAddUri = 2036;
  static constexpr uint32_t kDelUri = 2548;
  static constexpr uint32_t kUpdateUri = 3060;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // The same body goes out for add, delete and update; only the URI says which one.
  std::vector<VipExpItem> items;
};

// 756 = (2, 244).
struct PCS_AddExpGroupRes : sox::Marshallable {
  static constexpr uint32_t kUri = 756;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t version = 0;
  uint32_t groupId = 0;
  std::string name;
  uint32_t result = 0;
};

// 1268 = (4, 244).
struct PCS_DelExpGroupRes : sox::Marshallable {
  static constexpr uint32_t kUri = 1268;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t version = 0;
  uint32_t groupId = 0;
  uint32_t result = 0;
};

// 1780 = (6, 244): the group id and name come before the version.
struct PCS_RenameExpGroupRes : sox::Marshallable {
  static constexpr uint32_t kUri = 1780;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t groupId = 0;
  std::string name;
  uint32_t version = 0;
  uint32_t result = 0;
};

// 2292 = (8, 244), 2804 = (10, 244) and 3316 = (12, 244).
struct PCS_BatchExpRes : sox::Marshallable {
  static constexpr uint32_t kAddUri = 2292;
  static constexpr uint32_t kDelUri = 2804;
  static constexpr uint32_t kUpdateUri = 3316;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t version = 0;
  uint32_t result = 0;
  std::vector<VipExpItem> items;
};

// 3828 = (14, 244).
struct PCS_ExpVersionRes : sox::Marshallable {
  static constexpr uint32_t kUri = 3828;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t version = 0;
  uint32_t limit = 0;
};

// 4340 = (16, 244).
struct PCS_SyncExpInfoRes : sox::Marshallable {
  static constexpr uint32_t kUri = 4340;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t version = 0;
  std::vector<VipExpItem> items;
  // Maps group id to name. Groups therefore come out ordered by id, and a repeated id is kept only
  // once.
  std::map<uint32_t, std::string> groups;
};

}  // namespace vip
}  // namespace protocol
