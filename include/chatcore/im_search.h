#pragma once
// Host interface of the chat-history search (the module object's
// getIMSearch) and the observer interface the host implements for it.
//
// The store server keeps the user's one-to-one chat history: the host asks
// for a page of one conversation, or for single messages to be deleted, and
// matches the answers to its requests by the request id it chose. A search
// is retried until the server answers; the service keeps nothing between
// requests. Peers are named by user node keys ("<uid>_@U"). Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/im_chat.h"

namespace protocol {

// One message of a history page; the numbered values are the server's,
// passed on unchanged.
struct ChatHistoryItem {
  uint32_t value1 = 0;
  uint32_t spare = 0;
  std::u16string userA;
  std::u16string userB;
  TextChat text;
  uint64_t value2 = 0;
  uint64_t value3 = 0;
  uint32_t imid = 0;
  uint32_t value4 = 0;
  uint32_t value5 = 0;
};

// Slot 0 is never called.
class IMSearchWatcher {
 public:
  virtual void onReserved0() {}
  virtual void onImChatMsgs(const uint32_t& /*msgSum*/, const std::vector<ChatHistoryItem>& /*items*/,
                            const uint32_t& /*reqId*/) {}
  virtual void onImChatMsgsNeedVerify(const uint32_t& /*reqId*/) {}
  virtual void onImChatMsgsNeedConfig(const uint32_t& /*reqId*/) {}
  virtual void onDelFriendMsg(const uint32_t& /*reqValue*/, const bool& /*success*/) {}
  virtual void onCmdXml(const std::string& /*xml*/) {}

 protected:
  ~IMSearchWatcher() = default;
};

class IImSearchHost {
 public:
  virtual void addWatcher(IMSearchWatcher* watcher) = 0;
  virtual void removeWatcher(IMSearchWatcher* watcher) = 0;
  // A page of the conversation between the two users; an empty verify code
  // is sent as "NULL".
  virtual void GetImChatMsgs(const std::u16string& userKey, const std::u16string& buddyKey, uint32_t pageId,
                             uint32_t pageLen, uint32_t reqId, const std::string& verifyCode) = 0;
  virtual void DelFriendMsg(const std::u16string& userKey, const std::u16string& buddyKey,
                            const std::vector<std::u16string>& msgIds, uint32_t reqValue) = 0;

 protected:
  // The module owns the service.
  virtual ~IImSearchHost() = default;
};

}  // namespace protocol
