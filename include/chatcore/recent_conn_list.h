#pragma once
// Host interface of the recent contacts (the module object's
// getRecentConnList): buddies the user lately talked to and group folders he
// lately wrote in, newest last, as a tree source of the buddy list's shape.
// Buddy keys are "<uid>_@U" without a parent; folder keys "<fid>_@F" with the
// parent "<gid>_@G" (none for group 0), both printed signed.

#include <cstdint>
#include <string>

#include "chatcore/tree_data_source.h"

namespace protocol {

class IRecentConnListHost : public TreeDataSource {
 public:
  // Removes the oldest entry with this key ("_@U" or "_@F").
  virtual void removeRecentByKey(const std::u16string& key) = 0;
  virtual void delAllRecConnBuddy() = 0;
  // Puts the key's entry `position` entries from the newest end (0: newest).
  virtual void addRecentByKey(const std::u16string& key, uint32_t& position) = 0;

 protected:
  ~IRecentConnListHost() override = default;
};

}  // namespace protocol
