#pragma once
// Host interface of the small group chat (the module object's getGChat): a
// text to one receiver inside a group through the backend service route, and
// typing notices. No answer is handled: every message sent is reported as
// timed out about three minutes later.

#include <cstdint>
#include <string>

#include "chatcore/im_chat.h"

namespace protocol {

// A group chat text: its texts come before the font on the wire.
struct GChatText {
  std::u16string text;
  std::u16string extraText;
  uint32_t extraValue = 0;
  ChatFont font;
  uint32_t imId = 0;
};

class IGChatWatcher {
 public:
  // Slots 0, 1 and 3 are never called.
  virtual void onGChatReserved0() {}
  virtual void onGChatReserved1() {}
  virtual void onGChatSendTimeout(uint32_t& gid, uint32_t& receiverId, uint32_t& msgId, GChatText& text) = 0;
  virtual void onGChatReserved3() {}
  virtual void onGChatInputStatus(uint32_t& id) = 0;

 protected:
  ~IGChatWatcher() = default;
};

class IGChatHost {
 public:
  virtual void addWatcher(IGChatWatcher* watcher) = 0;
  virtual void removeWatcher(IGChatWatcher* watcher) = 0;
  virtual void SendMessage(uint32_t gid, uint32_t receiverId, uint32_t msgId, const GChatText& text) = 0;
  virtual void SendInputStatus(uint32_t receiverId) = 0;

 protected:
  ~IGChatHost() = default;
};

}  // namespace protocol
