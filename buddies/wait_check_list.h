#pragma once
// WaitCheckList: other users' requests to add the user that wait for his
// answer. Fetched from the server when IM starts after a login, shown to the
// host as a flat tree, answered through the server; new requests and peers'
// answers to the user's own requests are handed to the user search service.
// Nothing is stored on disk. Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/wait_check_list.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol {
struct Uint32Packet;
struct UintStringPacket;
}  // namespace protocol

namespace protocol::im {

class BuddySearch;
struct PCS_PeerResponseList;
struct PCS_WaitCheckListRes;

class WaitCheckList final : public IWaitCheckListHost {
 public:
  static const FormTable<WaitCheckList>& GetFormTable();

  WaitCheckList() = default;
  ~WaitCheckList() override = default;
  WaitCheckList(const WaitCheckList&) = delete;
  WaitCheckList& operator=(const WaitCheckList&) = delete;

  LinkHolder& link() { return link_; }
  void SetBuddySearch(BuddySearch* search) { search_ = search; }

  // TreeDataSource
  void addWatcher(TreeDataWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(TreeDataWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  bool isFolder(const std::u16string&) override { return false; }
  std::u16string getName(const std::u16string& key) override { return getNick(key); }
  void getParent(const std::u16string&, std::vector<std::u16string>&) override {}
  std::u16string getSubText(const std::u16string&) override { return {}; }
  TreeItems getTreeData() override;
  // Appends (key, empty parent) per request; what `items` held stays.
  void fillTreeData(TreeItems& items) override;
  bool isChildOf(const std::u16string&, const std::u16string&) override { return true; }
  void getFolderOrder(std::vector<uint32_t>&) override {}
  void setFolderOrder(const std::vector<uint32_t>&, bool) override {}

  // IWaitCheckListHost
  std::u16string getNick(const std::u16string& key) override;
  std::u16string get_Left_Msg(const std::u16string& key) override;
  void OpWCBuddy(const std::u16string& key, const std::u16string& unused, int op,
                 const std::u16string& text) override;
  void OpWCBuddy2(uint32_t bid, uint32_t bgid, const std::u16string& text1, int op,
                  const std::u16string& text2) override;
  void OpWCBuddyEx(uint32_t bid, uint32_t bgid, const std::u16string& text1, int op, const std::u16string& text2,
                   const std::u16string& text3) override;
  void AddBuddyForce(uint32_t bid, uint32_t bgid, const std::u16string& text1, const std::u16string& text2,
                     const std::u16string& text3) override;

  // For the other services.
  void sync();
  bool is_in_wclist(uint32_t bid) const { return find(bid) != nullptr; }
  // Accepts the pending request of `bid` into folder `pid`.
  void OpWCBuddyToFolder(uint32_t bid, uint32_t pid);
  void Reset() { items_.clear(); }
  const std::vector<WaitCheckItem>& items() const { return items_; }

  // Handlers.
  void onSync(PCS_WaitCheckListRes& res, uint32_t resCode);
  void onOpWCBuddy(Uint32Packet& res, uint32_t resCode);
  void onReqAddMe(UintStringPacket& res);
  void onPeerResponses(PCS_PeerResponseList& res, uint32_t resCode);

 private:
  const WaitCheckItem* find(uint32_t uid) const;
  const WaitCheckItem* find(const std::u16string& key) const;
  void sendAnswer(uint32_t uid, uint32_t folderId, const std::u16string& text, int op);
  void sendAnswer2(uint32_t bid, uint32_t bgid, std::string first, const std::u16string& second, int op);

  WatcherList<TreeDataWatcher> watchers_;
  LinkHolder link_;
  std::vector<WaitCheckItem> items_;
  BuddySearch* search_ = nullptr;
};

}  // namespace protocol::im
