#pragma once
// Host interface of the block list, which the host calls the shield list (the
// module object's getBlockList). Its observers are tree observers
// (TreeDataWatcher): they hear onRefresh, onNodeAdded and onNodeRemoved,
// always with an empty parent key. Keys are user node keys ("<uid>_@U").
// Every call and callback is on the host thread.

#include <string>
#include <vector>

#include "chatcore/error_listener.h"

namespace protocol {

class TreeDataWatcher;

class IBlockListHost {
 public:
  virtual void addWatcher(TreeDataWatcher* watcher) = 0;
  virtual void removeWatcher(TreeDataWatcher* watcher) = 0;
  // Ask the server to add or remove the user; nothing is sent when the user
  // is already in (add) or not in (remove) the list.
  virtual void Ansy_MoveToShield(const std::u16string& key) = 0;
  virtual void Ansy_DeleteFromShield(const std::u16string& key) = 0;
  // Sends nothing: tells every observer onRefresh.
  virtual void Ansy_GetShield() = 0;
  // Replaces `keys` with the user key of every member, in list order.
  virtual void GetShieldKeys(std::vector<std::u16string>& keys) = 0;
  virtual bool isInShield(const std::u16string& key) = 0;
  // Failed answers, as (kind, code): kinds 1 sync, 3 remove, 5 add.
  virtual IErrorListenerList& errorListeners() = 0;

 protected:
  ~IBlockListHost() = default;
};

}  // namespace protocol
