#pragma once
// Host interface of the app-message service (the module object's
// getIMAppChat), the app handler the host registers with it, and the app-18
// client (getApp18Client) with its observer.
//
// An app is named by its app id; the host registers one handler object per
// app and everything for that app id reaches every handler registered for it,
// in the order of registration (a handler registered twice is called twice).
// Text messages travel inside IM chat with the app id as their type byte, so
// only app ids 17 to 255 can be sent that way. Byte messages go to the peer
// through the server's forwarding; actions go to the server, which hands them
// on or keeps them for an offline peer when asked to. Every call and callback
// is on the host thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chatcore/im_chat.h"

namespace protocol {

class IAppHandler {
 public:
  virtual ~IAppHandler() = default;
  // The app this handler serves.
  virtual uint32_t appId() const = 0;
  // A text app message.
  virtual void onAppMessage(uint32_t /*sender*/, const TextChat& /*text*/, uint32_t /*time*/, uint32_t /*seqId*/,
                            uint32_t /*imId*/) {}
  // Offline message counts.
  virtual void onOfflineMsgCount(const std::map<uint32_t, uint32_t>& /*counts*/) {}
  // One offline text message: the record's third word comes before its second.
  virtual void onOfflineMsg(uint32_t /*sender*/, uint32_t /*appId*/, uint32_t /*third*/, uint32_t /*second*/,
                            const TextChat& /*text*/) {}
  // Kept for the handler's slot layout; the module never calls it.
  virtual void onReserved3() {}
  // A byte message or an offline action: its first word is the value the
  // sender gave, or the action's inner URI.
  virtual void onAppBin(uint32_t /*sender*/, uint32_t /*first*/, const std::string& /*body*/) {}
  // Offline action counts, asked for or notified by the server.
  virtual void onOfflineActionCount(const std::map<uint32_t, uint32_t>& /*counts*/) {}
  virtual void onOfflineActionCountNotify(const std::map<uint32_t, uint32_t>& /*counts*/) {}
  // Kept for the handler's slot layout; the module never calls it.
  virtual void onReserved7() {}
};

class IAppChatHost {
 public:
  virtual ~IAppChatHost() = default;
  virtual void RegisterHandler(IAppHandler* handler) = 0;
  // Removes every registration of this handler; others of its app stay.
  virtual void UnregisterHandler(IAppHandler* handler) = 0;
  // Sends the text as an IM chat message of the handler's app; the message's
  // seqId, 0 when nothing was sent (an app id outside 17..255).
  virtual uint32_t SayToPeer(IAppHandler* handler, uint32_t peer, const TextChat& text) = 0;
  // Deletes stored chat messages with the buddy; the answer reaches the chat
  // history search's observers. Keys that do not parse send nothing.
  virtual void DelFriendMsg(uint32_t unused, const std::u16string& userKey, const std::u16string& buddyKey,
                            const std::vector<std::u16string>& msgIds, const uint32_t* value) = 0;
  virtual void GetOfflineMsgCount(IAppHandler* handler) = 0;
  virtual void GetOfflineMsg(IAppHandler* handler) = 0;
  // Bytes straight to the peer (forwarded by the server).
  virtual void SayBinToPeer(IAppHandler* handler, const uint32_t* peer, uint32_t value, const std::string& body) = 0;
  // An action for the peer through the server: `message` is the action's
  // marshalled body, `save` keeps it for a peer who is offline. False when
  // nothing was sent.
  virtual bool AppAction(IAppHandler* handler, uint32_t peer, uint32_t uri, const std::string& message,
                         uint8_t save) = 0;
  virtual void GetOfflineActionCount(IAppHandler* handler) = 0;
  virtual void GetOfflineAction(IAppHandler* handler, const std::vector<uint32_t>& ids) = 0;
  virtual void SetTextService(IImChatHost* text) = 0;
};

class IApp18Watcher {
 public:
  virtual ~IApp18Watcher() = default;
  virtual void onApp18Value(uint32_t sender, uint32_t value) = 0;
};

// Sends one number to a peer as an app-18 action and reports numbers that arrive.
class IApp18ClientHost {
 public:
  virtual ~IApp18ClientHost() = default;
  virtual void addWatcher(IApp18Watcher* watcher) = 0;
  virtual void removeWatcher(IApp18Watcher* watcher) = 0;
  virtual bool Send(uint32_t peer, uint32_t value) = 0;
};

}  // namespace protocol
