#pragma once
// CImOnline: asks the presence service for the online state of every buddy
// and hands the answer to the buddy list, which stores it and tells its
// observers. The buddy list decides when to ask (the paced request after
// login). Host thread only.

#include <cstdint>

#include "buddies/buddy_list_peers.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"

namespace protocol::im {

class BuddyList;
struct UserStatusMapPacket;

class CImOnline final : public BuddyPresence {
 public:
  static constexpr uint32_t kGetBuddyOnlineUri = 1828;  // (7, 36)
  static constexpr uint32_t kBuddyOnlineResUri = 2084;  // (8, 36)
  static constexpr uint32_t kPresenceService = 36;

  CImOnline() = default;
  CImOnline(const CImOnline&) = delete;
  CImOnline& operator=(const CImOnline&) = delete;

  static const FormTable<CImOnline>& GetFormTable();

  // Set by the assembly; the request goes through the retry manager.
  LinkHolder& link() { return link_; }
  void SetBuddyList(BuddyList* buddyList) { buddyList_ = buddyList; }
  void SetUid(uint32_t uid) { ownUid_ = uid; }

  // Every buddy's state; an empty buddy list asks nothing.
  void GetBuddyImOnline() override;
  void OnGetBuddyImOnline(uint32_t uid, const UserStatusMapPacket& res);

 private:
  LinkHolder link_;
  BuddyList* buddyList_ = nullptr;
  uint32_t ownUid_ = 0;
};

}  // namespace protocol::im
