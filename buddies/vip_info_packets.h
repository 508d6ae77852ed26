/*
 * Declares the answer packets of the three VIP services and the service ids that requests go to.
 * Each URI is the command number times 256 plus the service id, the same split that
 * CImVipInfo::Send logs. Request bodies reuse shared packets, so these structs cover answers only.
 */
#pragma once
// Packets of the VIP information services (backend services 246, 247, 249).
// Requests travel in the service envelope; answers arrive as plain packets,
// and the web watcher list and the mood string also as peer messages.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chatcore/vip_info.h"
#include "engine/packet.h"

namespace protocol {

sox::Pack& operator<<(sox::Pack& pk, const ColorRingRecord& ring);
const sox::Unpack& operator>>(const sox::Unpack& up, ColorRingRecord& ring);

namespace vip {

inline constexpr uint32_t kVipService = 249;
inline constexpr uint32_t kColorRingService = 247;
inline constexpr uint32_t kWatchService = 246;

// 2809 = (10, 249) and 3833 = (14, 249): each uid with its marshalled VipInfo.
struct PCS_GetVipInfoRes : sox::Marshallable {
  static constexpr uint32_t kUri = 2809;
  static constexpr uint32_t kGroupUri = 3833;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // Keyed by uid. Each value is still packed and is decoded later by
  // CImVipInfo::UnMarshalVipInfoMap, which accepts blobs that run short.
  std::map<uint32_t, std::string> blobs;
};

// 3065 = (11, 249), 3321 = (12, 249) and 4345 = (16, 249).
struct PCS_VipInfoChange : sox::Marshallable {
  // One layout serves the VIP change, the group change and the peer info answer; only the URI
  // picks the handler and so the watcher callback.
  static constexpr uint32_t kUri = 3065;
  static constexpr uint32_t kGroupUri = 3321;
  static constexpr uint32_t kPeerUri = 4345;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  VipInfo info;
};

// 759 = (2, 247).
struct PCS_GetBatchColorRingInfoRes : sox::Marshallable {
  static constexpr uint32_t kUri = 759;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // Keyed by uid; a uid may map to an empty list, and such a uid still counts in the logged size.
  std::map<uint32_t, std::vector<ColorRingRecord>> rings;
};

// 1271 = (4, 247).
struct PCS_ColorRingChange : sox::Marshallable {
  static constexpr uint32_t kUri = 1271;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  ColorRingChange change;
};

// 758 = (2, 246) and 1270 = (4, 246).
struct PCS_WatchUserRes : sox::Marshallable {
  static constexpr uint32_t kSetUri = 758;
  static constexpr uint32_t kCancelUri = 1270;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t watcherId = 0;
  uint32_t uid = 0;
  // Signed in memory but unsigned on the wire; see unmarshal.
  int32_t returnCode = 0;
};

// 6647 = (25, 247) and 6903 = (26, 247).
struct PCS_WatcherListRes : sox::Marshallable {
  static constexpr uint32_t kUri = 6647;
  static constexpr uint32_t kWebUri = 6903;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  // Comes before watchers on the wire, so a body must start with it for the map to be read.
  uint32_t reserved = 0;
  std::map<uint32_t, uint32_t> watchers;
};

}  // namespace vip
}  // namespace protocol
