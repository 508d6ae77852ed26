#pragma once
// CImUInfo: the simple and the detailed information of users (the module
// object's getUInfo). Two caches answer at once where they can; simple
// requests go through the retry manager to the user-information service and
// are sent again for the uids an answer left out, detailed ones go out once on
// the front link. The server's change notices keep both caches current and
// reach the buddy list. The caches live until Reset. Host thread only.

#include <cstdint>
#include <map>
#include <vector>

#include "buddies/uinfo_packets.h"
#include "chatcore/uinfo.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol::im {

class BuddyList;

class CImUInfo final : public IUInfoHost {
 public:
  static constexpr uint32_t kRetryUri = 68631;   // (268, 23): the compressed envelope
  static constexpr uint32_t kUInfoService = 56;

  static const FormTable<CImUInfo>& GetFormTable();

  CImUInfo() = default;
  CImUInfo(const CImUInfo&) = delete;
  CImUInfo& operator=(const CImUInfo&) = delete;

  LinkHolder& link() { return link_; }
  void SetBuddyList(BuddyList* buddyList) { buddyList_ = buddyList; }
  void SetUid(uint32_t uid) { ownUid_ = uid; }
  // Forgets both caches.
  void Reset();

  // IUInfoHost.
  void addWatcher(IUInfoWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IUInfoWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetSimpleImUInfo(const std::vector<uint32_t>& uids) override;
  void GetDetailImUInfo(const std::vector<uint32_t>& uids) override;

  // Handlers. A change notice's uid argument is not read: the record names
  // its user (the own profile broadcaster calls it with one it built).
  void OnGetDetailImUInfoRes(uint32_t uid, const PCS_GetImUInfoDetailRes& res, uint16_t resCode);
  void OnGetSimpleImUInfoRes(uint32_t uid, const PCS_GetImUInfoSimpleRes& res, uint16_t resCode);
  void OnGetZipSimpleImUInfoRes(uint32_t uid, const PCS_GetImUInfoSimpleZipRes& res, uint16_t resCode);
  void OnImUInfoBeChanged(uint32_t uid, const PCS_ImUInfoChange& change);

  const std::map<uint32_t, UserDetailInfo>& detailCache() const { return detail_; }
  const std::map<uint32_t, UserSimpleInfo>& simpleCache() const { return simple_; }

 private:
  WatcherList<IUInfoWatcher> watchers_;
  LinkHolder link_;
  BuddyList* buddyList_ = nullptr;
  uint32_t ownUid_ = 0;
  std::map<uint32_t, UserDetailInfo> detail_;
  std::map<uint32_t, UserSimpleInfo> simple_;
};

}  // namespace protocol::im
