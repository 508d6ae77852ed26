#pragma once
// The text record of a group chat, stored group or topic message; the
// question-and-answer service carries it in its chat messages too. The host
// fills it; the module only copies it and puts it on the wire unchanged:
// the three texts (each with a 16-bit length), then the four values.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protocol {

struct MsgTextRecord {
  std::string text1;
  std::string text2;
  std::string text3;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  bool operator==(const MsgTextRecord&) const = default;
};

// Host interface of the group chat message cache (the module object's
// getGChatMsgCache): a message to a group or folder goes over the TCP link
// and the best UDP link, is re-sent every 10 s until answered and given up
// after 18 re-sends; arriving messages reach the observers once.

// The host's query of a recent-message list, sent unchanged.
struct GChatRecentQuery {
  uint64_t first = 0;
  uint64_t second = 0;
  uint32_t third = 0;
  uint32_t fourth = 0;
};

struct GChatRecentRecord {
  bool flag = false;
  uint32_t senderId = 0;
  uint32_t sendTime = 0;
  uint64_t timestamp = 0;
  MsgTextRecord body;
};

struct GChatRecentResult {
  uint32_t gid = 0;
  uint32_t fid = 0;
  uint32_t resultValue = 0;
  uint64_t lastTs = 0;   // timestamp of the last record, 0 without records
  uint64_t firstTs = 0;  // timestamp of the first record, 0 without records
  std::vector<GChatRecentRecord> records;
};

struct GChatLatestRecord {
  uint32_t senderId = 0;
  uint32_t sendTime = 0;
  uint64_t timestamp = 0;
  MsgTextRecord body;
};

struct GChatLatestResult {
  uint32_t gid = 0;
  uint32_t fid = 0;
  std::vector<GChatLatestRecord> records;
};

struct GChatPopInfo {
  uint32_t sum = 0;
  uint32_t updateTime = 0;
};

class IGChatMsgCacheWatcher {
 public:
  virtual void onGChatMsgRecent(GChatRecentResult& result) = 0;
  virtual void onGChatMsgLatest(GChatLatestResult& result) = 0;
  // A new message of another member.
  virtual void onGChatMsg(uint32_t& senderId, uint32_t& sendTime, uint64_t& timestamp, uint32_t& gid, uint32_t& fid,
                          MsgTextRecord& body) = 0;
  // Given up after its last re-send.
  virtual void onGChatMsgTimeout(uint32_t& gid, uint32_t& fid, uint32_t& seqId, MsgTextRecord& body) = 0;
  // The first answer of the server to a message of ours.
  virtual void onGChatMsgRes(uint32_t& gid, uint32_t& fid, uint32_t& seqId, uint32_t& sendTime,
                             uint64_t& timestamp) = 0;
  virtual void onGChatPopInfo(uint32_t& gid, uint32_t& fid, GChatPopInfo& info) = 0;
  virtual void onGChatBanned(uint32_t& gid, uint32_t& fid) = 0;
  virtual void onGChatAdminMode(uint32_t& gid, uint32_t& fid) = 0;
  virtual void onGChatTempBanned(uint32_t& gid, uint32_t& fid, uint32_t& banValue) = 0;
  virtual void onGrpFldActivityList(uint32_t& gid, uint32_t& fid, std::map<uint32_t, uint32_t>& activity) = 0;

 protected:
  ~IGChatMsgCacheWatcher() = default;
};

class IGChatMsgCacheHost {
 public:
  virtual void addWatcher(IGChatMsgCacheWatcher* watcher) = 0;
  virtual void removeWatcher(IGChatMsgCacheWatcher* watcher) = 0;
  virtual void GetGChatMsgRecent(uint32_t gid, uint32_t fid, const GChatRecentQuery& query) = 0;
  virtual void GetLatestChatMsgList(uint32_t gid, uint32_t fid, uint32_t count) = 0;
  virtual void SendChatMsg(uint32_t gid, uint32_t fid, uint32_t seqId, const MsgTextRecord& body) = 0;
  virtual void GetGChatPopInfo(uint32_t gid, uint32_t fid) = 0;
  virtual void GetGrpFldActivityList(uint32_t gid, uint32_t fid) = 0;
  virtual void SetMyUid(uint32_t uid) = 0;

 protected:
  ~IGChatMsgCacheHost() = default;
};

}  // namespace protocol
