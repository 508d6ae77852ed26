#pragma once
// CGChatMsgManager: the group messages received and the send answers seen in
// the last twenty minutes, so each reaches the host once however many links
// and copies bring it. A 60 s sweep ages every record and forgets it after
// its 21st sweep; the sweep runs only while records are kept. Host thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "engine/timer_sense.h"

namespace protocol::gmsgcache {

class CGChatMsgManager {
 public:
  static constexpr uint32_t kMaxAge = 20;

  CGChatMsgManager();
  ~CGChatMsgManager();
  CGChatMsgManager(const CGChatMsgManager&) = delete;
  CGChatMsgManager& operator=(const CGChatMsgManager&) = delete;

  // True the first time (fid, sender, seqId) is seen.
  bool IsNewGroupMsg(uint32_t fid, uint32_t senderId, uint32_t seqId);
  // True the first time an answer for (fid, seqId) is seen.
  bool IsNewSendRes(uint32_t fid, uint32_t seqId);
  void TimeArrive();
  void Reset();

  bool idle() const { return idle_; }
  size_t recvSize() const { return recvSeen_.size(); }
  size_t respSize() const { return respSeen_.size(); }

 private:
  void wake();

  std::map<std::string, uint32_t> recvSeen_;
  std::map<uint64_t, uint32_t> respSeen_;
  bool idle_ = true;
  TimerSense timer_;
};

}  // namespace protocol::gmsgcache
