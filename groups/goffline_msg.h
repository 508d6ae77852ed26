#pragma once
// CGofflineMsg: the group offline store's own service (the module object's
// getGofflineMsg). Asks for the stored group messages, which the one-to-one
// chat receives, and hears when a group-temporary message was saved offline:
// the host hears of it, the chat treats it as acknowledged and drops it from
// its resend timer, so "failed" never follows "arrived". Host thread only.

#include <cstdint>

#include "chat/goffline_msg_packets.h"
#include "chatcore/goffline_msg.h"
#include "engine/form_table.h"
#include "engine/watcher_list.h"
#include "groups/gchat_routes.h"

namespace protocol::im {
class imChat;
}

namespace protocol::gofflinemsg {

class CGofflineMsg final : public IGofflineMsgHost {
 public:
  CGofflineMsg() = default;
  CGofflineMsg(const CGofflineMsg&) = delete;
  CGofflineMsg& operator=(const CGofflineMsg&) = delete;

  static const FormTable<CGofflineMsg>& GetFormTable();
  void SetRoutes(IGChatRoutes* routes) { routes_ = routes; }
  void SetImChat(im::imChat* chat) { imChat_ = chat; }
  void SetMyUid(uint32_t uid) { myUid_ = uid; }
  uint32_t myUid() const { return myUid_; }

  // IGofflineMsgHost.
  void addWatcher(IGOfflineMsgWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGOfflineMsgWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void Get() override;

  void OnSaveGOffLineMsgRes(uint32_t uid, const im::GOfflineMsgSaved& saved, uint16_t resCode);

 private:
  WatcherList<IGOfflineMsgWatcher> watchers_;
  IGChatRoutes* routes_ = nullptr;
  im::imChat* imChat_ = nullptr;
  uint32_t myUid_ = 0;
};

}  // namespace protocol::gofflinemsg
