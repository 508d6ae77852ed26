#pragma once
// Host interface of the member-topic clean-up (the module object's
// getGTopicMsgManager): asks the server to delete every topic and message one
// member posted in a group or in some of its folders. The user must outrank
// that member there, or the request is refused at once with 405.

#include <cstdint>
#include <vector>

#include "chatcore/gchat_msg_cache.h"

namespace protocol {

class CGTopicMsgManagerWatcher {
 public:
  // An answer to a pending request, or a local refusal (405).
  virtual void onUpdateGMemberMsgs(uint32_t& resCode, uint32_t& uid, uint32_t& gid, std::vector<uint32_t>& fids) = 0;
  // No answer within 15 s.
  virtual void onUpdateGMemberMsgsTimeout(uint32_t& uid, uint32_t& gid, std::vector<uint32_t>& fids) = 0;

 protected:
  ~CGTopicMsgManagerWatcher() = default;
};

class IGTopicMsgHost {
 public:
  virtual void addWatcher(CGTopicMsgManagerWatcher* watcher) = 0;
  virtual void removeWatcher(CGTopicMsgManagerWatcher* watcher) = 0;
  // No fids: the whole group; one fid: that folder; several: judged in the
  // group as a whole.
  virtual void UpdateGMemberMsgs(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& fids,
                                 const MsgTextRecord& text) = 0;

 protected:
  ~IGTopicMsgHost() = default;
};

}  // namespace protocol
