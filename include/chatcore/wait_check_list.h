#pragma once
// Host interface of the pending verifications (the module object's
// getWaitCheckList): other users' requests to add the user, which wait for
// his answer. It is a tree source of the buddy-list shape whose items are the
// requesters' user keys with an empty parent key; getName gives the nick.
// Every call and callback is on the host thread.

#include <cstdint>
#include <string>

#include "chatcore/tree_data_source.h"

namespace protocol {

struct WaitCheckItem {
  uint32_t uid = 0;
  // In the list: the requester's nick and what he wrote. Told to the tree
  // observers' onWaitCheckItems: the message part and the part after its
  // first NUL.
  std::u16string nick;
  std::u16string leftMsg;
};

class IWaitCheckListHost : public TreeDataSource {
 public:
  // Empty for a key that names no pending request; the first one wins.
  virtual std::u16string getNick(const std::u16string& key) = 0;
  virtual std::u16string get_Left_Msg(const std::u16string& key) = 0;
  // Answers the request into the default folder; the second argument is not
  // used.
  virtual void OpWCBuddy(const std::u16string& key, const std::u16string& unused, int op,
                         const std::u16string& text) = 0;
  // Answers with the folder `bgid` that receives the requester.
  virtual void OpWCBuddy2(uint32_t bid, uint32_t bgid, const std::u16string& text1, int op,
                          const std::u16string& text2) = 0;
  virtual void OpWCBuddyEx(uint32_t bid, uint32_t bgid, const std::u16string& text1, int op,
                           const std::u16string& text2, const std::u16string& text3) = 0;
  // Adds the requester back directly.
  virtual void AddBuddyForce(uint32_t bid, uint32_t bgid, const std::u16string& text1, const std::u16string& text2,
                             const std::u16string& text3) = 0;

 protected:
  ~IWaitCheckListHost() override = default;
};

}  // namespace protocol
