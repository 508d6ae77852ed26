#pragma once
// CGmemberInfo: member information per group and member for the host. Reads
// answer from the simple and detail caches and ask the member information
// server (service 63 through the retry manager) for the rest, the first
// group's members in requests of at most kChunk; a partial answer narrows the
// pending request so that a retry asks only for the members still missing.
// Members the server holds nothing for are kept per group and not asked for
// again by simple reads. Changes go out signed. The caches have no bound or
// expiry until Reset; observers get pointers valid during the call only.
// Module thread only.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "chatcore/ginfo.h"
#include "chatcore/gmember_info.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/req_timeout_holder.h"
#include "engine/watcher_list.h"
#include "groups/gmember_packets.h"

namespace protocol::gcheck {
class CGroupGetSign;
}

namespace protocol::gmemberinfo {

class CGmemberInfo : public IGmemberInfoHost, public IGInfoWatcher {
 public:
  static constexpr uint32_t kService = 63;
  static constexpr size_t kChunk = 128;
  static constexpr uint32_t kSimpleTimeoutSeconds = 60;

  static const FormTable<CGmemberInfo>& GetFormTable();

  void addWatcher(IGMemberInfoWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGMemberInfoWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetGMemberInfoSimple(const std::map<uint32_t, std::vector<uint32_t>>& members) override;
  void GetGMemberInfoDetail(const std::map<uint32_t, std::vector<uint32_t>>& members) override;
  void SetGMemberInfo(const GMemberInfoDetail& record) override;

  void OnGInfoAdd(const std::vector<FQID>& records, uint32_t& reason) override;
  void OnGInfoRemove(const std::vector<FQID>& records, uint32_t& reason) override;

  void OnGetGMemberInfoSimpleRes(uint32_t uid, const gmember::PCS_GetGMemberInfoSimpleRes& res, uint16_t code);
  void OnGetGMemberInfoDetailRes(uint32_t uid, const gmember::PCS_GetGMemberInfoDetailRes& res, uint16_t code);
  void OnSetGMemberInfoRes(uint32_t uid, const gmember::PCS_SetGMemberInfoRes& res, uint16_t code);
  void OnGMemberInfoChange(uint32_t uid, const gmember::PCS_GMemberInfoChange& res, uint16_t code);
  void OnGetGMemberInfoSimpleResZip(uint32_t uid, const gmember::PCS_GetGMemberInfoSimpleResZip& res, uint16_t code);
  void OnGetGMemberInfoSimpleResV3Zip(uint32_t uid, const gmember::PCS_GetGMemberInfoSimpleResV3Zip& res,
                                      uint16_t code);

  void DelGMemberInfoBuffer(uint32_t uid, uint32_t gid);
  void DelGMemberInfoBufferByGid(uint32_t gid);
  void Reset();

  void SetGroupGetSign(gcheck::CGroupGetSign* sign) { sign_ = sign; }
  void SetMyUid(uint32_t uid) { ownUid_ = uid; }
  ReqTimeoutHolder& reqTimeout() { return reqTimeout_; }
  LinkHolder& link() { return link_; }
  bool HasNoInfo(uint32_t gid, uint32_t uid) const;

 private:
  void SendRequest(const gmember::PCS_GetGMemberInfo& request);
  void SendOnce(const gmember::PCS_GetGMemberInfo& request);
  // False when the stored request does not read; `records` keeps only the
  // members asked for.
  template <class Record>
  bool Narrow(const char* name, const char* shortName, uint32_t gid, std::vector<Record>& records);

  WatcherList<IGMemberInfoWatcher> watchers_;
  ReqTimeoutHolder reqTimeout_;
  LinkHolder link_;
  std::map<uint32_t, std::map<uint32_t, GMemberInfoDetail>> detail_;
  std::map<uint32_t, std::map<uint32_t, GMemberInfoSimple>> simple_;
  std::map<uint32_t, std::set<uint32_t>> noInfo_;
  gcheck::CGroupGetSign* sign_ = nullptr;
  uint32_t ownUid_ = 0;
};

}  // namespace protocol::gmemberinfo
