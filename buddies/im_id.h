#pragma once
// CImId: fetches the IM ids of all buddies once after every login, as a
// paced background job: the request pacing calls it a second after the login
// work starts, the uid batcher cuts the buddy list into chunks, and each
// chunk goes to the server through the retry manager until its answers,
// which may come in several packets, cover every uid of the chunk. The ids
// go to the buddy list. Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "login/batch_key_target.h"
#include "login/request_level_callback.h"

namespace protocol::im {

class BuddyList;
struct PCS_GetBuddyImIdRes;

class CImId final : public RequestLevelCallback, public BatchKeyTarget {
 public:
  static constexpr const char* kTagImId = "buddyimid";
  static constexpr uint32_t kGetBuddyImIdUri = 51741;  // (202, 29) inside the buddy cache envelope

  CImId() = default;
  CImId(const CImId&) = delete;
  CImId& operator=(const CImId&) = delete;

  static const FormTable<CImId>& GetFormTable();

  // Set by the assembly; the requests go through the retry manager.
  LinkHolder& link() { return link_; }
  void SetBuddyList(BuddyList* buddyList) { buddyList_ = buddyList; }
  void SetUid(uint32_t uid) { ownUid_ = uid; }

  // Registers the buddy IM-id request with the pacer.
  void Register() override;
  // Whatever the id: fetches the buddies' IM ids.
  void OnCall(const uint32_t& reqId) override;
  void GetBuddyImid();
  void OnBatchKey(const std::string& strTag, const std::vector<uint32_t>& uids) override;

  void OnGetBuddyImid(uint32_t uid, const PCS_GetBuddyImIdRes& res);

 private:
  LinkHolder link_;
  uint32_t ownUid_ = 0;
  BuddyList* buddyList_ = nullptr;
};

}  // namespace protocol::im
