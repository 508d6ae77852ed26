#pragma once
// RecentConnList: the logged-in user's recent contacts, buddies and group
// folders, newest last and at most 200 after any insertion. The buddy list
// loads it at login (sync) from the per-user "RecentContact.json", which the
// older binary "<uid>_rc.dat" is carried into once; it is written 30 s after
// the load when it changed meanwhile, at shutdown, and, when it changed, as
// the user changes or the list is destroyed. A list is only ever written for
// the user it was loaded for. Host thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "buddies/buddy_list_peers.h"
#include "chatcore/ginfo.h"
#include "chatcore/recent_conn_list.h"
#include "engine/timer_sense.h"
#include "engine/watcher_list.h"

namespace protocol::im {

class BuddyList;

struct RecentEntry {
  static constexpr uint32_t CONTACT_TYPE_BUDDY = 0;
  static constexpr uint32_t CONTACT_TYPE_FOLDER = 1;

  uint32_t type = CONTACT_TYPE_BUDDY;
  uint32_t id = 0;   // the buddy's uid, or the folder's group id
  uint32_t fid = 0;  // a folder's id

  // Buddies by uid, folders by folder id; other types equal nothing.
  bool operator==(const RecentEntry& other) const;
  std::u16string key() const;
  std::u16string parentKey() const;
};

class CRecentContactList {
 public:
  std::vector<RecentEntry> entries;

  // False for a missing, unreadable or oversized file, or one that is no JSON
  // array; such a file, when there, is kept aside at the next save
  // (CCommonFun). An entry that does not read is skipped.
  bool UnserializeFromJson(const std::u16string& path);
  // The legacy binary file; false when missing, short or of an unknown type.
  bool UnserializeFromBinary(const std::u16string& path);
  // The compact JSON text; false for an entry of an unknown type.
  bool Serialize(std::string& text) const;
};

class RecentConnList final : public IRecentConnListHost, public BuddyRecentContacts, public IGInfoWatcher {
 public:
  static constexpr size_t kMaxEntries = 200;
  static constexpr uint32_t kSaveDelayMs = 30000;
  // The own user left a group's top level for one of its folders.
  static constexpr uint32_t kMovedIntoFolderReason = 26;
  static constexpr const char16_t* kFileName = u"RecentContact.json";

  explicit RecentConnList(BuddyList* buddyList);
  ~RecentConnList() override;
  RecentConnList(const RecentConnList&) = delete;
  RecentConnList& operator=(const RecentConnList&) = delete;

  // Another user: what the last one added is saved for him first, and the
  // list is forgotten (the next user's comes with his own load).
  void SetUid(uint32_t uid);

  // TreeDataSource.
  void addWatcher(TreeDataWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(TreeDataWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  bool isFolder(const std::u16string&) override { return false; }
  std::u16string getName(const std::u16string&) override { return {}; }
  void getParent(const std::u16string&, std::vector<std::u16string>&) override {}
  TreeItems getTreeData() override;
  void fillTreeData(TreeItems& items) override;
  bool isChildOf(const std::u16string&, const std::u16string&) override { return true; }
  void getFolderOrder(std::vector<uint32_t>&) override {}
  void setFolderOrder(const std::vector<uint32_t>&, bool) override {}

  // IRecentConnListHost.
  void removeRecentByKey(const std::u16string& key) override;
  void delAllRecConnBuddy() override;
  void addRecentByKey(const std::u16string& key, uint32_t& position) override;

  // BuddyRecentContacts, and for the chat and call services.
  void sync() override;
  void addRecentBuddy(uint32_t uid) override;
  void addRecentFolder(uint32_t gid, uint32_t fid);

  // The module's reset: saves, stops the timer and forgets the list.
  void shutdown();
  bool SaveToFile();

  // IGInfoWatcher: a folder the own user is no longer in leaves the list,
  // and a group he left, was removed from or that was dismissed leaves it
  // with all its folders; the file is written at once. Another member's
  // departure changes nothing.
  void OnGInfoAdd(const std::vector<FQID>&, uint32_t&) override {}
  void OnGInfoRemove(const std::vector<FQID>& vecFQIDs, uint32_t& reason) override;

  const std::vector<RecentEntry>& entries() const { return list_.entries; }
  bool dirty() const { return dirty_; }

 private:
  void Insert(const RecentEntry& entry);
  // Erases the folder entries `gone` picks; true when any went.
  template <class Pred>
  bool RemoveFolders(Pred gone);
  // The probe a key names: (folder, 0, id) for "_@F", (buddy, id) for "_@U".
  static bool Probe(const std::u16string& key, RecentEntry& probe);
  void OnSaveTimer();
  std::u16string JsonPath() const;
  std::u16string LegacyPath() const;

  WatcherList<TreeDataWatcher> watchers_;
  BuddyList* buddyList_;
  uint32_t ownUid_ = 0;
  uint32_t loadedUid_ = 0;  // the user the list belongs to; 0 before a load
  CRecentContactList list_;
  TimerSense timer_;
  bool dirty_ = false;
};

}  // namespace protocol::im
