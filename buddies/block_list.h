#pragma once
// CCDoBlockList: the client's copy of the user's block list (the shield list)
// on the server; other services refuse messages and offers of its members.
// Host thread only.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "buddies/buddy_list_peers.h"
#include "chatcore/block_list.h"
#include "engine/error_listener_list.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol::im {

struct PCS_UidListRes;
struct PCS_UidOpRes;

class CCDoBlockList final : public IBlockListHost, public BuddyBlockList {
 public:
  // Error listener kinds of the block list.
  static constexpr uint32_t kErrSync = 1;
  static constexpr uint32_t kErrRemove = 3;
  static constexpr uint32_t kErrAdd = 5;

  static const FormTable<CCDoBlockList>& GetFormTable();

  CCDoBlockList() = default;
  CCDoBlockList(const CCDoBlockList&) = delete;
  CCDoBlockList& operator=(const CCDoBlockList&) = delete;

  LinkHolder& link() { return link_; }

  // IBlockListHost
  void addWatcher(TreeDataWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(TreeDataWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void Ansy_MoveToShield(const std::u16string& key) override;
  void Ansy_DeleteFromShield(const std::u16string& key) override;
  void Ansy_GetShield() override;
  void GetShieldKeys(std::vector<std::u16string>& keys) override;
  bool isInShield(const std::u16string& key) override;
  IErrorListenerList& errorListeners() override { return errors_; }

  // For the other services.
  void SetMyUid(uint32_t uid) { m_uMyUid = uid; }
  bool IsInShield(uint32_t uid) const;
  // The list of the prepared buddy list; observers are not told.
  void SetShieldList(const std::vector<uint32_t>& uids) override;
  // onRefresh on every observer.
  void NotifyUIRefresh() override;
  // Logout: empties the list.
  void Clear() override { m_listShield.clear(); }

  // Handlers.
  void onAddToBlockListRes(uint32_t uid, PCS_UidOpRes& res, uint32_t resCode);
  void onDelFrBlockListRes(uint32_t uid, PCS_UidOpRes& res, uint32_t resCode);
  void onSyncBlockList(uint32_t uid, PCS_UidListRes& res, uint32_t resCode);

 private:
  WatcherList<TreeDataWatcher> watchers_;
  LinkHolder link_;
  ErrorListenerList errors_;
  std::list<uint32_t> m_listShield;
  uint32_t m_uMyUid = 0;
};

}  // namespace protocol::im
