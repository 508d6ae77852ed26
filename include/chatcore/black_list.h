#pragma once
// Host interfaces of the black list (the module object's getBlackList) and of
// its nickname cache of black-listed users (getBlackListUinfo), with the
// observer the host implements for the cache. Black-list observers are tree
// observers (TreeDataWatcher): they hear onRefresh, onNodeAdded and
// onNodeRemoved, always with an empty parent key. Keys are user node keys
// ("<uid>_@U"). Every call and callback is on the host thread.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/error_listener.h"
#include "chatcore/uinfo.h"

namespace protocol {

class TreeDataWatcher;

class IBlackListHost {
 public:
  virtual void addWatcher(TreeDataWatcher* watcher) = 0;
  virtual void removeWatcher(TreeDataWatcher* watcher) = 0;
  // Ask the server to add or remove the user; nothing is sent when the user
  // is already in (add) or not in (remove) the list. The answer changes the
  // list and tells the observers.
  virtual void Ansy_MoveToBlackList(const std::u16string& key) = 0;
  virtual void Ansy_DeleteFromBlackList(const std::u16string& key) = 0;
  // Asks the server for the whole list.
  virtual void Ansy_GetBackList() = 0;
  // Replaces `keys` with the user key of every member, in list order.
  virtual void GetBlackListKeys(std::vector<std::u16string>& keys) = 0;
  virtual void GetBlackListUids(std::vector<uint32_t>& uids) = 0;
  virtual bool isInBlackList(const std::u16string& key) = 0;
  // Sent whatever the list holds; this module handles no answer to them.
  virtual void MoveToBlackList(uint32_t bid) = 0;
  virtual void DeleteFromBlackList(uint32_t bid, uint8_t flag) = 0;
  // Failed answers, as (kind, code): kinds 0 black list sync, 2 remove, 4 add.
  virtual IErrorListenerList& errorListeners() = 0;

 protected:
  ~IBlackListHost() = default;
};

class IBlackUInfoWatcher {
 public:
  // Nicknames of black-listed users, fresh or on request.
  virtual void onBlackUInfo(std::vector<UserSimpleInfo>& infos) = 0;

 protected:
  ~IBlackUInfoWatcher() = default;
};

class IBlackUInfoHost {
 public:
  virtual void addWatcher(IBlackUInfoWatcher* watcher) = 0;
  virtual void removeWatcher(IBlackUInfoWatcher* watcher) = 0;
  // Tells the observers every cached entry, in uid order (nothing when empty).
  virtual void GetUinfo() = 0;

 protected:
  ~IBlackUInfoHost() = default;
};

}  // namespace protocol
