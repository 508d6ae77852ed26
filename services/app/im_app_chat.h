#pragma once
// CIMAppChat: carries the messages of the host's apps between users and
// routes everything for an app id to the handlers registered for it. Text
// messages travel inside IM chat (the chat hands them over), byte messages
// through the server's forwarding, actions and offline fetches on the link.
// A byte message forwarded by another user must name him as its sender.
// Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "chat/chat_peers.h"
#include "chatcore/app_chat.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/shared_packets.h"
#include "services/app/app_handler_map.h"
#include "services/app/app_packets.h"

namespace protocol {
class CImForwardToPeer;
}

namespace protocol::app {

class CIMAppChat final : public IAppChatHost, public im::ChatAppMessages {
 public:
  // IM chat carries the app id in its type byte; below 17 the peer would
  // take the message for plain chat.
  static constexpr uint32_t kFirstTextAppId = 17;
  static constexpr uint32_t kLastTextAppId = 255;

  static const FormTable<CIMAppChat>& GetFormTable();

  CIMAppChat() = default;
  CIMAppChat(const CIMAppChat&) = delete;
  CIMAppChat& operator=(const CIMAppChat&) = delete;

  LinkHolder& link() { return link_; }
  // Byte messages go out through it; it names the sender of what it hands in.
  void SetForwardToPeer(CImForwardToPeer* forwarder) { forwarder_ = forwarder; }
  void SetMyUid(uint32_t uid) { myUid_ = uid; }
  uint32_t GetMyUid() const { return myUid_; }

  // IAppChatHost.
  void RegisterHandler(IAppHandler* handler) override;
  void UnregisterHandler(IAppHandler* handler) override;
  uint32_t SayToPeer(IAppHandler* handler, uint32_t peer, const TextChat& text) override;
  void DelFriendMsg(uint32_t unused, const std::u16string& userKey, const std::u16string& buddyKey,
                    const std::vector<std::u16string>& msgIds, const uint32_t* value) override;
  void GetOfflineMsgCount(IAppHandler* handler) override;
  void GetOfflineMsg(IAppHandler* handler) override;
  void SayBinToPeer(IAppHandler* handler, const uint32_t* peer, uint32_t value, const std::string& body) override;
  bool AppAction(IAppHandler* handler, uint32_t peer, uint32_t uri, const std::string& message,
                 uint8_t save) override;
  void GetOfflineActionCount(IAppHandler* handler) override;
  void GetOfflineAction(IAppHandler* handler, const std::vector<uint32_t>& ids) override;
  void SetTextService(IImChatHost* text) override { text_ = text; }

  // From the chat.
  void OnAppMessageArrive(uint32_t appId, uint32_t sender, const TextChat& text, uint32_t sendTime, uint32_t seqId,
                          uint32_t imId) override;

  // Handlers.
  void OnOfflineMsgRes(const AppOfflineMsgList& res);
  void OnOfflineMsgCountRes(const Uint32WithMapPacket& res);
  void OnRecvBin(const AppChatBinPacket& bin);
  void OnOfflineActionCountRes(const Uint32WithMapPacket& res);
  void OnOfflineActionCountNotify(const Uint32WithMapPacket& res);
  void OnOfflineActionRes(const AppOfflineActionList& res);

 private:
  // False (logged) for a null handler.
  static bool Known(const IAppHandler* handler, const char* operation);
  bool SendAppId(uint32_t uri, uint32_t appId);

  LinkHolder link_;
  CImForwardToPeer* forwarder_ = nullptr;
  uint32_t myUid_ = 0;
  AppHandlerMap<IAppHandler> handlers_;
  IImChatHost* text_ = nullptr;
};

}  // namespace protocol::app
