#pragma once
// MulChatStore: the members of every multi-person chat the user is in, per
// chat id, in the order they were added. Nicks are kept in UTF-8; the flags
// convert them from or to the ANSI code page for the version-1 packets. A
// chat's first member is always the own user.

#include <cstdint>
#include <map>
#include <string>

#include "chat/mul_chat_packets.h"

namespace protocol::im {

// Nick conversions between UTF-8 and the ANSI code page.
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

class MulChatStore {
 public:
  void SetMyUid(uint32_t uid) { uid_ = uid; }
  void SetMyNick(std::string utf8Nick) { nick_ = std::move(utf8Nick); }
  uint32_t myUid() const { return uid_; }
  // {own uid, own nick}, the nick in ANSI when `toAnsi`.
  UintStringPacket Me(bool toAnsi) const;

  // The chat's members into `out`; for an unknown chat the own record alone,
  // and false.
  bool GetMembers(const std::string& chat, MulChatMembers& out, bool toAnsi) const;
  void AddMembers(const std::string& chat, const MulChatMembers& list, bool fromAnsi);
  // As AddMembers; `added` gets the records that were new, as they came.
  void AddMembersReporting(const std::string& chat, const MulChatMembers& list, MulChatMembers& added,
                           bool fromAnsi);
  // The invitees who are neither members nor the own user; none for an
  // unknown chat. An empty invitee list leaves `out` as it is.
  void NewInvitees(const std::string& chat, const MulChatMembers& invitees, MulChatMembers& out) const;
  // {uid, ""} when the chat or the member is unknown.
  UintStringPacket FindMember(const std::string& chat, uint32_t uid, bool toAnsi) const;
  // Erases a known member; when fewer than 3 are left the chat is erased,
  // `dissolved` set and `remaining` is the first other member left ({0, ""}
  // when there is none).
  void RemoveMember(const std::string& chat, uint32_t uid, bool& dissolved, UintStringPacket& remaining,
                    bool toAnsi);
  void RemoveChat(const std::string& chat) { chats_.erase(chat); }
  void Clear() { chats_.clear(); }

  bool HasChat(const std::string& chat) const { return chats_.count(chat) != 0; }
  bool IsMember(const std::string& chat, uint32_t uid) const;

 private:
  void add(const std::string& chat, const MulChatMembers& list, MulChatMembers* added, bool fromAnsi);

  uint32_t uid_ = 0;
  std::string nick_;
  std::map<std::string, MulChatMembers> chats_;
};

}  // namespace protocol::im
