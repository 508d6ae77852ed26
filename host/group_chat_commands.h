#pragma once
// The example host's group chat commands, and one line per callback of the
// group chat message cache and the small group chat, in the group lines'
// form: the callback's name in lower case, key=value fields, the text last,
// e.g.
//
//   gchatmsg sender=100001 sendtime=1700000000 ts=1700000000123 gid=5 fid=5 text=hello
//   gchatres gid=5 fid=5 seq=1 sendtime=1700000000 ts=1700000000123
//
// `gtyping`, `gofflinemsgs` and `gofflineactions` print a line naming what was
// handed to the module (`gtyping uid=100002`, `gofflinemsgs`, `gofflineactions`).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chatcore/gchat.h"
#include "chatcore/gchat_msg_cache.h"
#include "chatcore/goffline_action.h"
#include "chatcore/goffline_msg.h"
#include "chatcore/gsearch_action.h"
#include "chatcore/im_module.h"

namespace chatcore_host {

class GroupChatCommands final : public protocol::IGChatMsgCacheWatcher,
                                public protocol::IGChatWatcher,
                                public protocol::IGOfflineMsgWatcher,
                                public protocol::CGSearchActionWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit GroupChatCommands(Output output) : out_(std::move(output)) {}
  GroupChatCommands(const GroupChatCommands&) = delete;
  GroupChatCommands& operator=(const GroupChatCommands&) = delete;

  void attach(protocol::ImModule* module);
  void detach();
  void help() const;
  static bool Handles(const std::string& name);
  void run(const std::vector<std::string>& words, const std::string& line);

  // IGChatMsgCacheWatcher.
  void onGChatMsgRecent(protocol::GChatRecentResult& result) override;
  void onGChatMsgLatest(protocol::GChatLatestResult& result) override;
  void onGChatMsg(uint32_t& senderId, uint32_t& sendTime, uint64_t& timestamp, uint32_t& gid, uint32_t& fid,
                  protocol::MsgTextRecord& body) override;
  void onGChatMsgTimeout(uint32_t& gid, uint32_t& fid, uint32_t& seqId, protocol::MsgTextRecord& body) override;
  void onGChatMsgRes(uint32_t& gid, uint32_t& fid, uint32_t& seqId, uint32_t& sendTime, uint64_t& timestamp) override;
  void onGChatPopInfo(uint32_t& gid, uint32_t& fid, protocol::GChatPopInfo& info) override;
  void onGChatBanned(uint32_t& gid, uint32_t& fid) override;
  void onGChatAdminMode(uint32_t& gid, uint32_t& fid) override;
  void onGChatTempBanned(uint32_t& gid, uint32_t& fid, uint32_t& banValue) override;
  void onGrpFldActivityList(uint32_t& gid, uint32_t& fid, std::map<uint32_t, uint32_t>& activity) override;

  // IGChatWatcher.
  void onGChatSendTimeout(uint32_t& gid, uint32_t& receiverId, uint32_t& msgId, protocol::GChatText& text) override;
  void onGChatInputStatus(uint32_t& id) override;

  // IGOfflineMsgWatcher.
  void onGOfflineMsgSaved(uint32_t& contextId, uint32_t& peerUid, uint32_t& seqId, uint32_t& result) override;

  // CGSearchActionWatcher.
  void onGrpById(uint32_t& result, protocol::GroupSearchItem& item) override;
  void onGrpByName(uint32_t& result, std::vector<protocol::GroupSearchItem>& items) override;

 private:
  Output out_;
  protocol::IGChatMsgCacheHost* cache_ = nullptr;
  protocol::IGChatHost* chat_ = nullptr;
  protocol::IGofflineActionHost* offlineActions_ = nullptr;
  protocol::IGofflineMsgHost* offlineMsgs_ = nullptr;
  protocol::IGSearchActionHost* search_ = nullptr;
};

}  // namespace chatcore_host
