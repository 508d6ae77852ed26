#pragma once
// CMulChatManager: the multi-person chat (service 32). Host calls become
// requests on the service's link in protocol version 1 (ANSI nicks and
// topics) or 2 (UTF-8); the server's answers and notifications of both
// versions update the member store and reach the observers. Messages sent
// are tracked until every other member acknowledged them. Observers may call
// back into the service (leave, reset, send): the handlers look the chat up
// again after every observer call. Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "chat/mul_chat_delivery_tracker.h"
#include "chat/mul_chat_packets.h"
#include "chat/mul_chat_store.h"
#include "chatcore/mul_chat.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol::im {

class CMulChatManager final : public IMulChatHost {
 public:
  static constexpr uint32_t kMinMembers = 3;
  static constexpr uint32_t kMaxMembers = 20;

  static const FormTable<CMulChatManager>& GetFormTable();

  CMulChatManager();
  ~CMulChatManager() override = default;
  CMulChatManager(const CMulChatManager&) = delete;
  CMulChatManager& operator=(const CMulChatManager&) = delete;

  LinkHolder& link() { return link_; }
  // Both own-uid fields: the service's and the store's.
  void SetMyUid(uint32_t uid);
  // Logout: forgets every chat and every pending delivery.
  void Reset();

  // IMulChatHost.
  void addWatcher(MulChatWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(MulChatWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void SetMyNick(const std::u16string& nick) override;
  void CreateMulChat(uint64_t key, const std::vector<UidText>& invitees) override;
  void InviteMembers(const std::u16string& chat, const std::vector<UidText>& invitees) override;
  void LeaveMulChat(const std::u16string& chat) override;
  void SayToMembers(const std::u16string& chat, const TextChat& text, uint32_t seqId, uint64_t guid) override;
  void SetTopic(const std::u16string& chat, const std::u16string& topic) override;
  void ChangeMyStatus(const std::u16string& chat, uint32_t status) override;
  void GetMemberStatus(const std::u16string& chat) override;
  void CreateMulChat2(uint64_t key, const std::vector<UidText>& invitees) override;
  void InviteMembers2(const std::u16string& chat, const std::vector<UidText>& invitees) override;
  void LeaveMulChat2(const std::u16string& chat) override;
  void SayToMembers2(const std::u16string& chat, const TextChat& text, uint32_t seqId) override;
  void SetTopic2(const std::u16string& chat, const std::u16string& topic) override;

  // Handlers.
  void OnCreateMulChatRes(MulChatCreateRes& res);
  void OnInviteMulChatRes(MulChatInviteRes& res);
  void OnInviteMulChat(MulChatInviteReq& req);
  void OnLeaveMulChatToClient(MulChatMemberPacket& packet);
  void OnMulChatMessage(MulChatMessage& msg);
  void OnMulChatMessageMemberRes(StringUintUintPacket& ack);
  void OnMulChatMemberOffline(MulChatMemberList& list);
  void OnSetMulChatTopic(MulChatTopicPacket& packet);
  void OnMulChatMessageGuidRes(MulChatMessageIdRes& res);
  void OnMulChatMemberStatusNotify(MulChatMemberStatusPacket& packet);
  void OnMulChatMemberStatus(MulChatStatusRes& res);
  void OnCreateMulChatRes2(MulChatCreateRes& res);
  void OnInviteMulChatRes2(MulChatInviteRes& res);
  void OnInviteMulChat2(MulChatInviteReq& req);
  void OnLeaveMulChatToClient2(MulChatMemberPacket& packet);
  void OnMulChatMessage2(MulChatMessage2& msg);
  void OnMulChatMemberOffline2(MulChatMemberList& list);
  void OnSetMulChatTopic2(MulChatTopicPacket& packet);

  const MulChatStore& store() const { return store_; }
  const MulChatDeliveryTracker& tracker() const { return tracker_; }

 private:
  // The two versions differ in their names and in the nicks' code page.
  struct Version {
    bool ansi;
    const char* suffix;  // "" or "2"
  };
  static constexpr Version kV1{true, ""};
  static constexpr Version kV2{false, "2"};

  void createMulChat(const Version& v, uint32_t uri, uint64_t key, const std::vector<UidText>& invitees);
  void inviteMembers(const Version& v, uint32_t uri, const std::u16string& chat, const std::vector<UidText>& invitees);
  void leaveMulChat(const Version& v, uint32_t uri, const std::u16string& chat);
  void setTopic(const Version& v, uint32_t uri, const std::u16string& chat, const std::u16string& topic);
  // The member update and delivery of a received message, after its ack.
  void onMessage(const Version& v, const MulChatMessage2& msg, const std::string& msgId);
  void onCreateMulChatRes(const Version& v, const MulChatCreateRes& res);
  void onInviteMulChatRes(const Version& v, const MulChatInviteRes& res);
  void onInviteMulChat(const Version& v, const MulChatInviteReq& req);
  void onLeaveMulChatToClient(const Version& v, const MulChatMemberPacket& packet);
  void onMulChatMemberOffline(const Version& v, const MulChatMemberList& list);
  void onSetMulChatTopic(const Version& v, const MulChatTopicPacket& packet);
  // A message's or topic's member list: a new chat of 3 or more is stored,
  // a known one takes the members it lacks; slot 10 tells what was added.
  void updateMembers(const Version& v, const std::string& chatId, const MulChatMembers& members);
  void onUndelivered(const std::string& chat, uint32_t uid, const TextChat& text, uint32_t seqId);

  // Host records into wire records and back, in the version's code page.
  MulChatMembers toWire(const Version& v, const std::vector<UidText>& list) const;
  UidText toHost(const Version& v, const UintStringPacket& member) const;
  std::vector<UidText> toHost(const Version& v, const MulChatMembers& list) const;
  bool send(uint32_t uri, const sox::Marshallable& body);

  WatcherList<MulChatWatcher> watchers_;
  LinkHolder link_;
  uint32_t uid_ = 0;
  std::string nick_;  // UTF-8
  MulChatStore store_;
  MulChatDeliveryTracker tracker_;
};

// A host chat id on the wire and back (chat ids are ASCII).
std::string ChatIdToWire(const std::u16string& chat);
std::u16string ChatIdToHost(const std::string& chat);
// The message id text of a version-2 message and of 7968: seconds × 1000000
// plus the sub-second part.
std::string MulChatMessageId(uint32_t seconds, uint32_t subSecond);

}  // namespace protocol::im
