#pragma once
// Packets of the group chat (services 51, 52, 57, 83 and 251): a message to a
// group or folder and its answers, the messages of other members, statistics
// probes, the summary, recent, latest and activity lists, and the typing
// notices of the small group chat. Little-endian, fields in wire order.

#include <cstdint>
#include <map>
#include <vector>

#include "chatcore/gchat_msg_cache.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"

namespace protocol::gmsgcache {

inline constexpr uint32_t kUriGChatMsg = 2361;             // (9, 57)
inline constexpr uint32_t kUriGChatMsgRes = 2617;          // (10, 57)
inline constexpr uint32_t kUriGChatMsgAuthRes = 1337;      // (5, 57)
inline constexpr uint32_t kUriGChatMsgBanRes = 2105;       // (8, 57)
inline constexpr uint32_t kUriGChatMsgNotify = 825;        // (3, 57)
inline constexpr uint32_t kUriGChatStatAck = 1081;         // (4, 57)
inline constexpr uint32_t kUriGChatTimeoutReport = 3835;   // (14, 251)
inline constexpr uint32_t kUriGChatPopInfoReq = 2612;      // (10, 52)
inline constexpr uint32_t kUriGChatPopInfoRes = 2868;      // (11, 52)
inline constexpr uint32_t kUriGChatRecentReq = 3124;       // (12, 52)
inline constexpr uint32_t kUriGChatRecentRes = 3380;       // (13, 52)
inline constexpr uint32_t kUriGChatLatestReq = 5172;       // (20, 52)
inline constexpr uint32_t kUriGChatLatestRes = 4404;       // (17, 52)
inline constexpr uint32_t kUriGChatLatestZipRes = 4916;    // (19, 52)
inline constexpr uint32_t kUriGChatLatestTimeout = 4148;   // the countdown's key
inline constexpr uint32_t kUriGrpFldActivityReq = 1593;    // (6, 57)
inline constexpr uint32_t kUriGrpFldActivityRes = 1849;    // (7, 57)

inline constexpr uint32_t kNewChannelTag = 0x01000000;
inline constexpr uint32_t kMsgExtra = 4008000;
inline constexpr uint32_t kNoExtra = 0xFFFFFFFF;

struct GChatMsgReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  // `extra` reads as 0xFFFFFFFF when no bytes remain for it.
  void unmarshal(const sox::Unpack& up) override;

  uint8_t sendCount() const { return static_cast<uint8_t>(channelTag >> 8); }
  void setSendCount(uint8_t count) { channelTag = (channelTag & 0xFFFF00FFu) | (uint32_t{count} << 8); }

  uint32_t channelTag = kNewChannelTag;
  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t seqId = 0;
  MsgTextRecord body;
  uint32_t extra = kMsgExtra;
};

struct GChatMsgRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t reserved = 0;
  uint32_t channelTag = 0;
  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t seqId = 0;
  uint32_t sendTime = 0;
  uint64_t timestamp = 0;
};

struct GChatMsgAuthRes : sox::Marshallable {
  static constexpr uint8_t kBanned = 0;
  static constexpr uint8_t kAd = 1;
  static constexpr uint8_t kAdminMode = 2;

  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t seqId = 0;
  uint8_t result = 0;
};

struct GChatMsgBanRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t seqId = 0;
  uint32_t banValue = 0;
};

struct GChatMsgNotify : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  // The three trailing fields are read one by one while bytes remain;
  // statTs stays 0 and statRoute becomes 1 when absent.
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t seqId = 0;
  uint32_t reserved = 0;
  uint32_t senderId = 0;
  uint32_t sendTime = 0;
  uint64_t timestamp = 0;
  MsgTextRecord body;
  bool flag = false;
  uint64_t statTs = 0;
  uint8_t statRoute = 1;
  // Whether the trailing fields go out on marshal (a test server's choice).
  bool withStat = false;
};

struct GChatStatAck : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t seqId = 0;
  uint32_t sendTime = 0;
  uint64_t statTs = 0;
};

struct GChatTimeoutReport : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t linkIp = 0;
  uint32_t seqId = 0;
};

// {gid, fid}: the summary and activity requests.
struct GChatIdPair : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
};

struct GChatPopInfoRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t sum = 0;
  uint32_t updateTime = 0;
};

struct GChatRecentReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  GChatRecentQuery query;
};

struct GChatHistoryRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  bool flag = false;
  uint32_t senderId = 0;
  uint32_t sendTime = 0;
  uint64_t timestamp = 0;
  MsgTextRecord body;
};

struct GChatRecentRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t resultValue = 0;
  std::vector<GChatHistoryRecord> records;
};

struct GChatLatestReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t count = 0;
};

struct GChatLatestRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  std::vector<GChatHistoryRecord> records;
};

// The same fields compressed: u32 raw length, varstr32 of the zlib stream.
// Reading inflates within the engine's bound and reads only inflated bytes.
struct GChatLatestZipRes : GChatLatestRes {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct GrpFldActivityRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  std::map<uint32_t, uint32_t> activity;
};

}  // namespace protocol::gmsgcache
