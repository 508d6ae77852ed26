#pragma once
// The buddy list as the host sees it (the module object's getBuddyList): the
// tree of folders and buddies with the buddies' remarks, presence, games,
// channels and head photos, and the requests that change it. Requests change
// nothing by themselves: the list changes when the server's answer arrives and
// the host's TreeDataWatchers hear it. Keys are node keys: "<uid>_@U" for a
// buddy, "<id>_@F" for a folder. The same object is an IErrorListenerList
// (chatcore/error_listener.h) for failed answers, reached with dynamic_cast.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/tree_data_source.h"

namespace protocol {

// What onNodeChanged reports.
enum NodeChangeKind : int {
  kNodeRemark = 0,
  kNodeFolderName = 1,
  kNodeUserInfo = 2,
  kNodeStatus = 3,
  kNodeHeadPhoto = 4,
  kNodeGame = 5,
  kNodeChannel = 6,
  kNodeAddedAgain = 7,  // a buddy added while already in the list: all fields
};

// What onNodesChanged reports for a batch of buddies.
enum NodeBatchKind : int {
  kBatchChannels = 1,
  kBatchGames = 2,
  kBatchPhotoNumbers = 3,
  kBatchCustomPhotos = 4,
  kBatchImIds = 5,
  kBatchOnlineStates = 6,
  kBatchRemarks = 7,
  kBatchUserInfo = 8,
};

// The buddy list's record of one buddy.
struct BuddyRecord {
  uint32_t uid = 0;
  uint32_t folderId = 1;
  std::u16string nick;
  uint32_t infoNumber = 0;
  std::u16string infoText;
  std::u16string remark;
  uint32_t infoFlag = 0;
  uint32_t status = 2;  // 2 is offline
  uint32_t infoStamp = 0xFFFFFFFF;
  uint32_t imId = 0;
  // Low byte 0 PC, other values mobile; bits 8 to 11 a sub-kind.
  uint32_t clientType = 0;
};

// One buddy to move with moveBuddies.
struct BuddyMove {
  uint32_t uid = 0;
  uint32_t oldFolderId = 0;
  uint32_t newFolderId = 0;
};

class IBuddyListHost : public TreeDataSource {
 public:
  // The key of folder 1, where buddies of unlisted folders go.
  virtual std::u16string getDefaultFolderKey() = 0;
  // Absent keys read 0 or empty.
  virtual uint32_t getBuddyInfoNumber(const std::u16string& key) = 0;
  virtual std::u16string getBuddyInfoText(const std::u16string& key) = 0;
  virtual uint32_t getBuddyInfoFlag(const std::u16string& key) = 0;
  virtual std::u16string getBuddyRemark(const std::u16string& key) = 0;
  // The status to show: 0 while the user was just active towards us, else
  // the buddy's (or another user's) status as the online privilege lets it show.
  virtual uint32_t getShownStatus(const std::u16string& key) = 0;
  virtual void addFolder(const std::u16string& name) = 0;
  virtual void removeFolder(const std::u16string& folderKey) = 0;
  virtual bool isLeaf(const std::u16string& key) = 0;
  virtual bool isNotDefaultFolder(const std::u16string& key) = 0;
  virtual void moveBuddy(const std::u16string& key, const std::u16string& oldFolderKey,
                         const std::u16string& newFolderKey) = 0;
  virtual void deleteBuddy(const std::u16string& key, const std::u16string& folderKey) = 0;
  virtual void deleteBuddyEx(const std::u16string& key, const std::u16string& folderKey, bool flag) = 0;
  // Only the low byte is sent.
  virtual void setOwnStatus(uint32_t status) = 0;
  virtual void setBuddyRemark(const std::u16string& key, const std::u16string& remark) = 0;
  virtual void renameFolder(const std::u16string& folderKey, const std::u16string& name) = 0;
  virtual bool isDefaultFolder(const std::u16string& key) = 0;
  virtual bool isBuddyNode(const std::u16string& key) = 0;
  virtual std::u16string getBuddyImIdText(const std::u16string& key) = 0;
  // The game id (0xFFFFFFFF when none is known; `name` then stays as it was).
  virtual uint32_t getBuddyGame(const std::u16string& key, std::u16string& name) = 0;
  // All three empty when no channel is known.
  virtual void getBuddyChannel(const std::u16string& key, std::u16string& channelKey, std::u16string& name,
                               std::u16string& subName) = 0;
  // A system photo number; or 0 with the custom photo text in `text`; or
  // 0xFFFFFFFF when the buddy has no known photo.
  virtual uint32_t getBuddyHeadPhoto(const std::u16string& key, std::u16string& text) = 0;
  // The users of the add-buddy result list being reported (empty otherwise).
  virtual void getShenQinKeys(std::vector<std::u16string>& keys) = 0;
  virtual uint32_t getFolderCount() = 0;
  virtual uint32_t getBuddyClientType(const std::u16string& key) = 0;
  virtual uint32_t getBuddyClientSubType(const std::u16string& key) = 0;
  // Moves of uids that are not buddies are left out.
  virtual void moveBuddies(const std::vector<BuddyMove>& moves) = 0;
  virtual uint32_t getFolderBuddyCount(uint32_t folderId) = 0;

 protected:
  ~IBuddyListHost() override = default;
};

}  // namespace protocol
