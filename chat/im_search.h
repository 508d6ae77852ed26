#pragma once
// IMSearch: pages of the one-to-one chat history kept by the store server
// (service 55) and deletion of single messages there. A search goes through
// the retry manager and is watched by the request time-out monitor under its
// request id; every answer is handed to the observers at once, nothing is
// kept. Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "chat/im_search_packets.h"
#include "chatcore/im_search.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/req_timeout_holder.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"

namespace protocol::im {

class IMSearch final : public IImSearchHost {
 public:
  static constexpr uint32_t kStoreService = 55;
  static constexpr uint32_t kTimeoutKind = 7;
  static constexpr uint32_t kTimeoutMs = 5000;
  static constexpr uint32_t kNoUid = 0xFFFFFFFF;

  static const FormTable<IMSearch>& GetFormTable();

  IMSearch() = default;
  ~IMSearch() override = default;
  IMSearch(const IMSearch&) = delete;
  IMSearch& operator=(const IMSearch&) = delete;

  LinkHolder& link() { return link_; }
  ReqTimeoutHolder& reqTimeout() { return monitor_; }
  void SetMyUid(uint32_t uid) { uid_ = uid; }
  uint32_t GetMyUid() const { return uid_; }

  // IImSearchHost.
  void addWatcher(IMSearchWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IMSearchWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetImChatMsgs(const std::u16string& userKey, const std::u16string& buddyKey, uint32_t pageId, uint32_t pageLen,
                     uint32_t reqId, const std::string& verifyCode) override;
  void DelFriendMsg(const std::u16string& userKey, const std::u16string& buddyKey,
                    const std::vector<std::u16string>& msgIds, uint32_t reqValue) override;

  // Handlers.
  void OnGetImChatMsgsRes(const PCS_ChatMsgSearchRes& res);
  void OnDelFriendMsgRes(const PSS_DelMsgRes& res);
  void OnCmdXml(const StringPacket& packet);

 private:
  WatcherList<IMSearchWatcher> watchers_;
  LinkHolder link_;
  ReqTimeoutHolder monitor_;
  uint32_t uid_ = kNoUid;
};

}  // namespace protocol::im
