#pragma once
// Host interface of the contact service (the module object's getContact) and
// the observer interface the host implements for it. A contact is a one-way
// relation next to the buddy list: the user adds another user as a contact
// (he becomes that user's fan) without verification. Host thread only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace protocol {

// One contact as the service keeps it.
struct ContactRecord {
  uint32_t uid = 0;
  std::string name;  // bytes as received (UTF-8 from the server)
  uint32_t value = 0;
  uint8_t flag = 0;
  // 1 when the record came from a contact-information answer, 0 for a
  // placeholder that holds only a name.
  uint8_t infoComplete = 0;
};

class IContactWatcher {
 public:
  // A slim list of one type, as (uid, name) pairs.
  virtual void onSlimContactList(const uint32_t& type,
                                 const std::vector<std::pair<uint32_t, std::string>>& contacts) = 0;
  virtual void onContactInfo(const std::vector<ContactRecord>& contacts) = 0;
  virtual void onAddContact(const uint32_t& bid, const uint32_t& result) = 0;
  virtual void onDeleteContact(const uint32_t& bid, const uint32_t& result) = 0;
  // User `bid` added the logged-in user as a contact.
  virtual void onFansAdded(const uint32_t& bid) = 0;

 protected:
  ~IContactWatcher() = default;
};

class IContactHost {
 public:
  virtual void addWatcher(IContactWatcher* watcher) = 0;
  virtual void removeWatcher(IContactWatcher* watcher) = 0;
  virtual void GetSlimContactList(uint32_t property) = 0;
  // Cached contacts are reported at once, inside the call; only the others are asked for.
  virtual void GetContactInfo(const std::vector<uint32_t>& uids) = 0;
  virtual void AddFans(uint32_t peerId, const std::string& name) = 0;
  virtual void DelFans(uint32_t peerId) = 0;
  // Type 1: users the logged-in user added; type 0: users who added him.
  virtual bool IsInSlimContactList(uint32_t uid, uint32_t type) = 0;

 protected:
  ~IContactHost() = default;
};

}  // namespace protocol
