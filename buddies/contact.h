#pragma once
// CImContact: the client of the contact service (service 150). The user adds
// another user as a contact without verification (AddFans) or removes him,
// fetches the slim contact lists by type and the contacts' information, which
// it caches so that repeated requests cost nothing. When the server confirms
// an added contact, the added user's client is told through the forwarder
// (41878), and on that side the new fan is reported. Host thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "buddies/contact_packets.h"
#include "chatcore/contact.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol {

class CImForwardToPeer;

namespace im {

class CImContact final : public IContactHost {
 public:
  static constexpr uint32_t kNoUid = 0xFFFFFFFF;
  static constexpr uint32_t kFansList = 0;   // users who added the logged-in user
  static constexpr uint32_t kAddedList = 1;  // users the logged-in user added
  static constexpr uint32_t kForwardSvid = 36;
  // "读取中..." in the GBK code page: the name shown until the fan's information is read.
  static constexpr char kReadingName[] = "\xB6\xC1\xC8\xA1\xD6\xD0...";

  static const FormTable<CImContact>& GetFormTable();

  CImContact() = default;
  ~CImContact() = default;
  CImContact(const CImContact&) = delete;
  CImContact& operator=(const CImContact&) = delete;

  LinkHolder& link() { return link_; }
  // Peers may send us 41878 through it.
  void SetForwardToPeer(CImForwardToPeer* forwarder);
  // A new account's contacts are not the previous account's.
  void SetMyUid(uint32_t uid);
  uint32_t myUid() const { return myUid_; }

  // IContactHost.
  void addWatcher(IContactWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IContactWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetSlimContactList(uint32_t property) override;
  void GetContactInfo(const std::vector<uint32_t>& uids) override;
  void AddFans(uint32_t peerId, const std::string& name) override;
  void DelFans(uint32_t peerId) override;
  bool IsInSlimContactList(uint32_t uid, uint32_t type) override;

  // Handlers.
  void OnGetSlimContactList(PCS_GetSlimContactListRes& res);
  void OnGetContactInfoList(PCS_GetContactInfoRes& res);
  void OnAddContactRes(PCS_AddContactRes& res);
  void OnDeleteContactRes(PCS_DeleteContactRes& res);
  void OnFansAdded(PCS_ContactPair& res);

  const std::map<uint32_t, ContactRecord>& cache() const { return cache_; }

 private:
  // A record holding only a name.
  void StorePlaceholder(uint32_t uid, const std::string& name);

  WatcherList<IContactWatcher> watchers_;
  LinkHolder link_;
  CImForwardToPeer* forwarder_ = nullptr;
  uint32_t myUid_ = kNoUid;
  std::map<uint32_t, ContactRecord> cache_;
  std::map<uint32_t, std::set<uint32_t>> slimLists_;
};

}  // namespace im
}  // namespace protocol
