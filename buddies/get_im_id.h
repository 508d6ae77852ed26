#pragma once
// CImGetImId: the IM ids of the users the host asks about (the module
// object's getGetImId). Known ids are answered from its cache at once; the
// rest go to the server through the retry manager, and the request is sent
// again for the uids an answer left out until every one is answered or the
// retry manager gives up. The cache lives until Reset. Host thread only.

#include <cstdint>
#include <map>
#include <vector>

#include "buddies/im_id_packets.h"
#include "chatcore/get_im_id.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol::im {

class CImGetImId final : public IGetImIdHost {
 public:
  static constexpr uint32_t kGetImIdUri = 807;  // (3, 39) inside the buddy cache envelope

  CImGetImId() = default;
  CImGetImId(const CImGetImId&) = delete;
  CImGetImId& operator=(const CImGetImId&) = delete;

  static const FormTable<CImGetImId>& GetFormTable();

  // Set by the assembly; the requests go through the retry manager.
  LinkHolder& link() { return link_; }
  void SetUid(uint32_t uid) { ownUid_ = uid; }
  // Forgets every cached id.
  void Reset() { cache_.clear(); }

  // IGetImIdHost.
  void addWatcher(IGetImIdWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGetImIdWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetImIdInfo(const std::vector<uint32_t>& uids) override;

  void GetImIdInfoRes(uint32_t uid, const PCS_GetImIdRes& res, uint16_t resCode);

  const ImIdMap& cache() const { return cache_; }

 private:
  WatcherList<IGetImIdWatcher> watchers_;
  LinkHolder link_;
  uint32_t ownUid_ = 0;
  ImIdMap cache_;
};

}  // namespace protocol::im
