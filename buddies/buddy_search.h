#pragma once
// BuddySearch: looks users up by IM id, asks them to become buddies and asks
// for their add-buddy policy ("CeLue": 1 and 2 plain, 3 points, 4 question),
// and turns every answer into a call on the host's observers. Add requests
// for the user himself or for a buddy are refused locally; one for a user who
// already waits in the pending-verification list accepts that request
// instead. Requests go out once on the front link. Host thread only.

#include <cstdint>
#include <string>

#include "chatcore/buddy_search.h"
#include "engine/error_listener_list.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/req_timeout_holder.h"
#include "engine/watcher_list.h"

namespace protocol {
struct StringPacket;
struct Uint32Packet;
struct Uint32PairRecord;
struct Uint32TripleRecord;
}  // namespace protocol

namespace protocol::im {

class BuddyList;
class CCDoBlackList;
class WaitCheckList;
struct PCS_GetBuddyCeLueRes;
struct PCS_GetBuddyCeLueVerifyTransRes;
struct PCS_ReqAddBuddyVerifyRes;
struct PCS_SearchBuddyRes;
struct PCS_SearchBuddyRes2;
struct PCS_VerifyImageRes;
struct UInfoSimpleRecord;

class BuddySearch final : public IBuddySearchHost {
 public:
  // The policy answer given at once for a user the server marked temporary.
  static constexpr uint32_t kTemporaryRefused = 761;
  static constexpr uint32_t kUriSearchBuddy2 = 23585;  // (92, 29)
  static constexpr uint32_t kSearchBuddy2Seconds = 120;

  static const FormTable<BuddySearch>& GetFormTable();

  BuddySearch(BuddyList* buddyList, WaitCheckList* waitCheck);
  ~BuddySearch() override = default;
  BuddySearch(const BuddySearch&) = delete;
  BuddySearch& operator=(const BuddySearch&) = delete;

  LinkHolder& link() { return link_; }
  ReqTimeoutHolder& reqTimeout() { return reqTimeout_; }
  void SetBlackList(CCDoBlackList* blackList) { blackList_ = blackList; }

  // IBuddySearchHost
  void addWatcher(IBuddySearchWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IBuddySearchWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void searchBuddy(const std::u16string& imid) override;
  void ReqAddBuddy(const std::u16string& userKey, const std::u16string& folderKey,
                   const std::u16string& message) override;
  void Asny_searchBuddy(const std::u16string& imid, const std::u16string& text) override;
  void Asny_ReqAddBuddy_ByJiFen(const std::u16string& userKey, const std::u16string& folderKey) override;
  void Asny_ReqAddBuddy_Question(const std::u16string& userKey, const std::u16string& folderKey, uint32_t number,
                                 const std::u16string& answer) override;
  void Asny_GetBuddyCeLue(const std::u16string& userKey) override;
  void Asny_ReqChannelAddBuudy(const std::u16string& userKey, const std::u16string& key,
                               const std::u16string& value) override;
  void Asny_searchBuddy2(const std::u16string& imid, const std::u16string& key,
                         const std::u16string& value) override;
  void SetAddBuddyInfo(uint32_t uid, uint32_t folderId, const std::u16string& remark) override;
  void GetBuddyCeLueVerify(uint32_t uid) override;
  void ReqAddBuddyVerify(uint32_t uid, uint32_t folderId, const std::u16string& message, const std::u16string& key,
                         const std::u16string& value) override;
  IErrorListenerList& errorListeners() override { return errors_; }

  // Called by the pending-verification list.
  void ReqAddMe(uint32_t uid, const std::u16string& text, const std::u16string& extra);
  void ReportPeerResponse(uint32_t uid, uint8_t op, const std::u16string& message);

  // Handlers.
  void onSvrRet_SearchRes(PCS_SearchBuddyRes& res, uint32_t resCode);
  void onSvrRet_ReqAddBuddyRes(Uint32Packet& res, uint32_t resCode);
  void onSvrRet_PeerResponse(UInfoSimpleRecord& res);
  void OnGetBuddyCeLueRes(PCS_GetBuddyCeLueRes& res, uint32_t resCode);
  void onNeedCode(StringPacket& res);
  void OnReqAddBuddy_ByJiFenRes(Uint32TripleRecord& res, uint32_t resCode);
  void OnReqAddBuddy_QuestionRes(Uint32PairRecord& res, uint32_t resCode);
  void OnReqAddBuddy_ByOpRes(Uint32TripleRecord& res, uint32_t resCode);
  void OnVerifyImageRes(PCS_VerifyImageRes& res, uint32_t resCode);
  void onSearchBuddyRes2(PCS_SearchBuddyRes2& res, uint32_t resCode);
  void OnGetBuddyCeLueVerifyTransRes(PCS_GetBuddyCeLueVerifyTransRes& res, uint32_t resCode);
  void OnReqAddBuddyVerifyRes(PCS_ReqAddBuddyVerifyRes& res, uint32_t resCode);

 private:
  // The refusal of an add request for the user himself or a buddy; true
  // when refused (reported and logged under `op`).
  bool refused(const char* op, uint32_t uid);
  // The folder of an add request: the key's when it is a folder of the
  // buddy list, else the buddy list's default folder.
  uint32_t folderOf(const std::u16string& folderKey);
  bool isTemporary(uint32_t uid) const;
  void notifyCeLue(const std::u16string& key, uint32_t celue, uint32_t value, const std::u16string& question);

  WatcherList<IBuddySearchWatcher> watchers_;
  LinkHolder link_;
  ErrorListenerList errors_;
  ReqTimeoutHolder reqTimeout_;
  BuddyList* buddyList_;
  WaitCheckList* waitCheck_;
  CCDoBlackList* blackList_ = nullptr;
};

}  // namespace protocol::im
