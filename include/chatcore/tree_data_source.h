#pragma once
// The host interface of the tree-shaped services (buddy list, recent contacts,
// pending verifications) and the observer interface the host implements for
// them and for the black and block lists. A tree item is the pair (node key,
// parent key) of wide strings; a folder's parent key is empty. Every call and
// callback is on the host thread; a key or text passed to an observer is valid
// during the callback only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace protocol {

// One pending verification; defined with the pending-verification list.
struct WaitCheckItem;

using TreeItem = std::pair<std::u16string, std::u16string>;  // (key, parent key)
using TreeItems = std::vector<TreeItem>;

// Every operation does nothing unless the host overrides it.
class TreeDataWatcher {
 public:
  // The whole tree changed.
  virtual void onTreeReset() {}
  // The login asks the host to show everything again.
  virtual void onRefresh() {}
  // Every head photo may have changed.
  virtual void onHeadPhotosReset() {}
  virtual void onHeadPhotoChanged(const std::u16string& /*key*/, const std::u16string& /*parent*/,
                                  const std::u16string& /*photo*/) {}
  // `kind`: NodeChangeKind (chatcore/buddy_list.h).
  virtual void onNodeChanged(const std::u16string& /*key*/, const std::u16string& /*parent*/, int /*kind*/) {}
  virtual void onNodeMoved(const std::u16string& /*key*/, const std::u16string& /*oldParent*/,
                           const std::u16string& /*newParent*/) {}
  virtual void onNodeAdded(const std::u16string& /*key*/, const std::u16string& /*parent*/) {}
  virtual void onNodeRemoved(const std::u16string& /*key*/, const std::u16string& /*parent*/) {}
  // `kind`: NodeBatchKind (chatcore/buddy_list.h).
  virtual void onNodesChanged(const std::vector<std::u16string>& /*keys*/, int /*kind*/) {}
  // The users of an add-buddy result list.
  virtual void onShenQinResult(const std::vector<std::u16string>& /*keys*/) {}
  // The pending verifications a sync brought.
  virtual void onWaitCheckItems(const std::vector<WaitCheckItem>& /*items*/) {}

 protected:
  ~TreeDataWatcher() = default;
};

class TreeDataSource {
 public:
  // An observer is stored once; a full table or null is ignored.
  virtual void addWatcher(TreeDataWatcher* watcher) = 0;
  virtual void removeWatcher(TreeDataWatcher* watcher) = 0;
  virtual bool isFolder(const std::u16string& key) = 0;
  virtual std::u16string getName(const std::u16string& key) = 0;
  // Appends the key's parent keys, if any.
  virtual void getParent(const std::u16string& key, std::vector<std::u16string>& parents) = 0;
  virtual std::u16string getSubText(const std::u16string& /*key*/) { return {}; }
  // A new list filled by fillTreeData.
  virtual TreeItems getTreeData() = 0;
  virtual void fillTreeData(TreeItems& items) = 0;
  virtual bool isChildOf(const std::u16string& key, const std::u16string& parent) = 0;
  virtual void getFolderOrder(std::vector<uint32_t>& order) = 0;
  virtual void setFolderOrder(const std::vector<uint32_t>& order, bool notify) = 0;

 protected:
  virtual ~TreeDataSource() = default;
};

}  // namespace protocol
