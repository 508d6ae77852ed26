#pragma once
// The chat's views of the recent contacts and the online privilege: both are
// built below the chat, so the chat cannot name them; the module hands it
// these forwarders.

#include <cstdint>

#include "buddies/recent_conn_list.h"
#include "buddies/vip_online_privilege.h"
#include "chat/chat_peers.h"

namespace protocol {

class ChatRecentContactsAdapter final : public im::ChatRecentContacts {
 public:
  explicit ChatRecentContactsAdapter(im::RecentConnList& list) : list_(list) {}
  void addRecentBuddy(uint32_t uid) override { list_.addRecentBuddy(uid); }

 private:
  im::RecentConnList& list_;
};

class ChatOnlinePrivilegeAdapter final : public im::ChatOnlinePrivilege {
 public:
  explicit ChatOnlinePrivilegeAdapter(const im::CVipOnlinePrivilege& privilege) : privilege_(privilege) {}
  bool IsInBeHideList(uint32_t uid) override { return privilege_.IsInBeHideList(uid); }

 private:
  const im::CVipOnlinePrivilege& privilege_;
};

}  // namespace protocol
