#pragma once
// The example host's multi-person chat commands and the lines its observer
// prints: one line per callback, named after it without "on" and in lower
// case, its arguments as fields; a member is UID:NICK, a list of members is
// comma-separated; text= and topic= come last and run to the end of the line.
//
//   createmulchatres key= result= chat= online=... offline=...
//   createmulchatrefused key= reason=
//   invitemembersres chat= result= invitees=... offline=...
//   invitemembersrefused chat= reason=
//   invitedtomulchat chat= inviter=UID:NICK members=...
//   membersinvited chat= inviter=UID:NICK new=<0|1> invitees=...
//   memberleft chat= member=UID:NICK
//   mulchatdissolved chat= remaining=UID:NICK
//   membersadded chat= members=...
//   mulchatmessage chat= sender=UID:NICK time= seq= id= text=
//   messagedelivered chat= member=UID:NICK seq=
//   messageidassigned chat= seq= seconds= id=
//   topicchanged chat= topic=
//   memberstatus chat= uid= status=
//   messageundelivered chat= member=UID:NICK seq= text=
// A command handed to the module prints its own name and what it sends; one
// naming a CHAT this host has not created, joined or heard from prints
// "error no chat CHAT: ..." instead.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "chatcore/mul_chat.h"

namespace chatcore_host {

class MulChatCommands final : public protocol::MulChatWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit MulChatCommands(Output output) : out_(std::move(output)) {}
  MulChatCommands(const MulChatCommands&) = delete;
  MulChatCommands& operator=(const MulChatCommands&) = delete;

  // Observes the service (null: the module has none) until detach.
  void attach(protocol::IMulChatHost* chat);
  void detach();
  // One `help` line per command.
  void help() const;
  // Whether `name` is one of these commands.
  static bool Handles(const std::string& name);
  // `line` is the whole command line; texts run to its end.
  void run(const std::vector<std::string>& words, const std::string& line);

  void onCreateMulChatRes(const uint64_t& key, const uint32_t& result, const std::u16string& chat,
                          const std::vector<protocol::UidText>& online,
                          const std::vector<protocol::UidText>& offline) override;
  void onCreateMulChatRefused(const uint64_t& key, const uint32_t& reason) override;
  void onInviteMembersRes(const std::u16string& chat, const uint32_t& result,
                          const std::vector<protocol::UidText>& invitees,
                          const std::vector<protocol::UidText>& offline) override;
  void onInviteMembersRefused(const std::u16string& chat, const uint32_t& reason) override;
  void onInvitedToMulChat(const std::u16string& chat, const protocol::UidText& inviter,
                          const std::vector<protocol::UidText>& members) override;
  void onMembersInvited(const std::u16string& chat, const protocol::UidText& inviter,
                        const std::vector<protocol::UidText>& invitees, const uint8_t& newChat) override;
  void onMemberLeft(const std::u16string& chat, const protocol::UidText& member) override;
  void onMulChatDissolved(const std::u16string& chat, const protocol::UidText& remaining) override;
  void onMembersAdded(const std::u16string& chat, const std::vector<protocol::UidText>& members) override;
  void onMulChatMessage(const std::u16string& chat, const protocol::UidText& sender, const protocol::TextChat& text,
                        const uint32_t& sendTime, const uint32_t& seqId, const std::u16string& msgId) override;
  void onMessageDelivered(const std::u16string& chat, const protocol::UidText& member,
                          const uint32_t& seqId) override;
  void onMessageIdAssigned(const std::u16string& chat, const uint32_t& seqId, const uint32_t& seconds,
                           const std::u16string& msgId) override;
  void onTopicChanged(const std::u16string& chat, const std::u16string& topic) override;
  void onMemberStatus(const std::u16string& chat, const uint32_t& uid, const uint8_t& status) override;
  void onMessageUndelivered(const std::u16string& chat, const protocol::UidText& member,
                            const protocol::TextChat& text, const uint32_t& seqId) override;

 private:
  // False, with an error line, for a chat this host has not created or joined.
  bool known(const std::u16string& chat);

  protocol::IMulChatHost* chat_ = nullptr;
  std::set<std::u16string> chats_;  // created, joined or heard from, and not left
  Output out_;
};

}  // namespace chatcore_host
