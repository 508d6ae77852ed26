#pragma once
// Host interface of the multi-person chat (the module object's
// getMulChatManager) and the observer interface the host implements for it.
//
// A chat has 3 to 20 members, the own user included; the server names it with
// a chat id and relays its messages and changes. The service keeps each
// chat's members in memory only (a reset forgets them) and reports a member
// who has not acknowledged a message within 60 to 70 seconds. Two protocol
// versions are chosen per call: the methods without suffix (version 1) carry
// names and topics in the ANSI code page (CHATCORE_ANSI_CHARSET, GBK by
// default), those ending in 2 in UTF-8. Towards the host every text is UTF-16.
// No answer is waited for with a time-out. Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/im_chat.h"

namespace protocol {

// A member as the host sees it.
struct UidText {
  uint32_t uid = 0;
  std::u16string text;  // the nick
  bool operator==(const UidText&) const = default;
};

// Refusal reasons of onCreateMulChatRefused and onInviteMembersRefused.
inline constexpr uint32_t ENUM_MULCHAT_MEMBER_LESS = 1;   // fewer than 3 members would take part
inline constexpr uint32_t ENUM_MULCHAT_MEMBER_LIMIT = 2;  // more than 20 members

// Every argument is passed by reference. A host overrides the callbacks it
// wants; slot 9 is never called. The destructor is slot 0.
class MulChatWatcher {
 protected:
  virtual ~MulChatWatcher() = default;

 public:
  // Result 0: created; anything else is the server's own code.
  virtual void onCreateMulChatRes(const uint64_t& /*key*/, const uint32_t& /*result*/, const std::u16string& /*chat*/,
                                  const std::vector<UidText>& /*online*/, const std::vector<UidText>& /*offline*/) {}
  virtual void onCreateMulChatRefused(const uint64_t& /*key*/, const uint32_t& /*reason*/) {}
  virtual void onInviteMembersRes(const std::u16string& /*chat*/, const uint32_t& /*result*/,
                                  const std::vector<UidText>& /*invitees*/, const std::vector<UidText>& /*offline*/) {}
  virtual void onInviteMembersRefused(const std::u16string& /*chat*/, const uint32_t& /*reason*/) {}
  virtual void onInvitedToMulChat(const std::u16string& /*chat*/, const UidText& /*inviter*/,
                                  const std::vector<UidText>& /*members*/) {}
  virtual void onMembersInvited(const std::u16string& /*chat*/, const UidText& /*inviter*/,
                                const std::vector<UidText>& /*invitees*/, const uint8_t& /*newChat*/) {}
  virtual void onMemberLeft(const std::u16string& /*chat*/, const UidText& /*member*/) {}
  // Fewer than 3 members were left; `remaining` is the other one ({0, ""}
  // when nobody else is left).
  virtual void onMulChatDissolved(const std::u16string& /*chat*/, const UidText& /*remaining*/) {}
  virtual void onReserved9() {}
  virtual void onMembersAdded(const std::u16string& /*chat*/, const std::vector<UidText>& /*members*/) {}
  virtual void onMulChatMessage(const std::u16string& /*chat*/, const UidText& /*sender*/, const TextChat& /*text*/,
                                const uint32_t& /*sendTime*/, const uint32_t& /*seqId*/,
                                const std::u16string& /*msgId*/) {}
  virtual void onMessageDelivered(const std::u16string& /*chat*/, const UidText& /*member*/,
                                  const uint32_t& /*seqId*/) {}
  virtual void onMessageIdAssigned(const std::u16string& /*chat*/, const uint32_t& /*seqId*/,
                                   const uint32_t& /*serverSeconds*/, const std::u16string& /*msgId*/) {}
  virtual void onTopicChanged(const std::u16string& /*chat*/, const std::u16string& /*topic*/) {}
  virtual void onMemberStatus(const std::u16string& /*chat*/, const uint32_t& /*uid*/, const uint8_t& /*status*/) {}
  virtual void onMessageUndelivered(const std::u16string& /*chat*/, const UidText& /*member*/,
                                    const TextChat& /*text*/, const uint32_t& /*seqId*/) {}
};

class IMulChatHost {
 protected:
  virtual ~IMulChatHost() = default;

 public:
  virtual void addWatcher(MulChatWatcher* watcher) = 0;
  virtual void removeWatcher(MulChatWatcher* watcher) = 0;
  virtual void SetMyNick(const std::u16string& nick) = 0;
  // The answer comes with `key` to onCreateMulChatRes.
  virtual void CreateMulChat(uint64_t key, const std::vector<UidText>& invitees) = 0;
  // Invitees already members, or the own user, are left out.
  virtual void InviteMembers(const std::u16string& chat, const std::vector<UidText>& invitees) = 0;
  virtual void LeaveMulChat(const std::u16string& chat) = 0;
  virtual void SayToMembers(const std::u16string& chat, const TextChat& text, uint32_t seqId, uint64_t guid) = 0;
  virtual void SetTopic(const std::u16string& chat, const std::u16string& topic) = 0;
  // The other members hear of it; only the low 8 bits are sent.
  virtual void ChangeMyStatus(const std::u16string& chat, uint32_t status) = 0;
  virtual void GetMemberStatus(const std::u16string& chat) = 0;
  virtual void CreateMulChat2(uint64_t key, const std::vector<UidText>& invitees) = 0;
  virtual void InviteMembers2(const std::u16string& chat, const std::vector<UidText>& invitees) = 0;
  virtual void LeaveMulChat2(const std::u16string& chat) = 0;
  virtual void SayToMembers2(const std::u16string& chat, const TextChat& text, uint32_t seqId) = 0;
  virtual void SetTopic2(const std::u16string& chat, const std::u16string& topic) = 0;
};

}  // namespace protocol
