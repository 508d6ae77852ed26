#pragma once
// What the buddy list asks of the services around it. Each service implements
// its small interface (named in the comment above it) and the assembly hands
// it to the buddy list; until then the buddy list skips the call, and a query
// answers as for an unknown user.

#include <cstdint>
#include <string>
#include <vector>

#include "buddies/buddy_change_info.h"
#include "chatcore/tree_data_source.h"

namespace protocol {
struct UserDetailInfo;
}

namespace protocol::im {

// RecentConnList.
class BuddyRecentContacts {
 public:
  virtual ~BuddyRecentContacts() = default;
  // Loads the list from disk after a login.
  virtual void sync() = 0;
  virtual void addRecentBuddy(uint32_t uid) = 0;
  virtual void removeRecentByKey(const std::u16string& key) = 0;
  // The recent contacts' tree items (its TreeDataSource::fillTreeData).
  virtual void fillTreeData(TreeItems& items) = 0;
};

// CCDoBlackList.
class BuddyBlackList {
 public:
  virtual ~BuddyBlackList() = default;
  // Replaces the list, telling no observer.
  virtual void SetBlackList(const std::vector<uint32_t>& uids) = 0;
  // Asks for the black-listed users' nicknames.
  virtual void SyncUinfo() = 0;
  virtual void Reset() = 0;
  // onRefresh on every observer of the black list.
  virtual void NotifyUIRefresh() = 0;
};

// CCDoBlockList.
class BuddyBlockList {
 public:
  virtual ~BuddyBlockList() = default;
  // Replaces the list, telling no observer.
  virtual void SetShieldList(const std::vector<uint32_t>& uids) = 0;
  // Empties the list.
  virtual void Clear() = 0;
  // onRefresh on every observer of the block list.
  virtual void NotifyUIRefresh() = 0;
};

// CCDoWorkOther: what is known of users who are not buddies.
class BuddyOtherUsers {
 public:
  virtual ~BuddyOtherUsers() = default;
  // The status cached for the user, 2 when none.
  virtual uint32_t GetOtherStatus(uint32_t uid) = 0;
  virtual void NotifyUserInfoChange(uint32_t uid, const BuddyChangeInfo& info, uint32_t kind, bool fromRecord) = 0;
  virtual void UpdateOtherUserInfo(const UserDetailInfo& info) = 0;
  // A buddy's nick, text and flag changed (texts UTF-8 as received).
  virtual void OnOtherInfoChanged(uint32_t uid, const std::string& nick, const std::string& text, uint8_t flag,
                                  uint32_t number) = 0;
  virtual void SetOtherPhotoIndex(uint32_t uid, uint32_t index) = 0;
};

// CImOnline.
class BuddyPresence {
 public:
  virtual ~BuddyPresence() = default;
  // Asks for every buddy's online state; the answer comes back through
  // BuddyList::SetBuddyOnlineStatus.
  virtual void GetBuddyImOnline() = 0;
};

// imChat.
class BuddyChatWindows {
 public:
  virtual ~BuddyChatWindows() = default;
  // Closes the chat window with the user, if one is open.
  virtual void CloseWindow(uint32_t uid) = 0;
};

// CImVipInfo.
class BuddyVipInfo {
 public:
  virtual ~BuddyVipInfo() = default;
  virtual void ReqVipInfo(const std::vector<uint32_t>& uids) = 0;
  virtual void GetWatcherList() = 0;
};

// CVipOnlinePrivilege.
class BuddyOnlinePrivilege {
 public:
  virtual ~BuddyOnlinePrivilege() = default;
  virtual void getOnlinePrivilege() = 0;
  // The status the privileges let the user see for `uid`.
  virtual uint32_t GetShownStatus(uint32_t uid, const uint32_t& status) = 0;
  // A deleted buddy leaves the privilege lists.
  virtual void ClearPrivilegesFor(uint32_t bid) = 0;
};

}  // namespace protocol::im
