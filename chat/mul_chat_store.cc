/*
 * Keeps each chat's member list with nicks in UTF-8, and converts to or from the system ANSI code
 * page when the callers' flags ask for it. Both public add methods go through add, which seeds a
 * new chat with the own record and skips uids already present, the own uid included. When a chat
 * or member is unknown, queries return the own record or an empty-nick placeholder. RemoveMember
 * erases the whole chat once fewer than kMinMembers remain.
 */
#include "chat/mul_chat_store.h"

#include <algorithm>

#include "engine/text_convert.h"

namespace protocol::im {
namespace {

// For example, a 4-member chat that loses one keeps 3 and stays, while a 3-member chat that loses
// one drops to 2 and is erased.
constexpr size_t kMinMembers = 3;

bool Contains(const MulChatMembers& members, uint32_t uid) {
  return std::any_of(members.begin(), members.end(), [uid](const UintStringPacket& m) { return m.value == uid; });
}

// Stored nicks are already UTF-8, so only the toAnsi direction converts; otherwise the record is
// returned as it is.
UintStringPacket Converted(const UintStringPacket& member, bool toAnsi) {
  return toAnsi ? UintStringPacket(member.value, Utf8ToAnsi(member.text)) : member;
}

}  // namespace

// Both conversions pass through a wide string: they decode with one code page and encode with the
// other.
std::string AnsiToUtf8(const std::string& text) {
  return WStringToString(StringToWString(text, kCodePageSystem), kCodePageUtf8);
}

std::string Utf8ToAnsi(const std::string& text) {
  return WStringToString(StringToWString(text, kCodePageUtf8), kCodePageSystem);
}

UintStringPacket MulChatStore::Me(bool toAnsi) const { return Converted(UintStringPacket(uid_, nick_), toAnsi); }

bool MulChatStore::GetMembers(const std::string& chat, MulChatMembers& out, bool toAnsi) const {
  out.clear();
  auto it = chats_.find(chat);
  if (it == chats_.end()) {
    // Here out still holds the own record; only the false return shows that the chat is unknown.
    out.push_back(Me(false));
    return false;
  }
  for (const UintStringPacket& member : it->second) out.push_back(Converted(member, toAnsi));
  return true;
}

void MulChatStore::AddMembers(const std::string& chat, const MulChatMembers& list, bool fromAnsi) {
  add(chat, list, nullptr, fromAnsi);
}

void MulChatStore::AddMembersReporting(const std::string& chat, const MulChatMembers& list, MulChatMembers& added,
                                       bool fromAnsi) {
  added.clear();
  add(chat, list, &added, fromAnsi);
}

void MulChatStore::add(const std::string& chat, const MulChatMembers& list, MulChatMembers* added, bool fromAnsi) {
  // Returning before chats_[chat] means an empty list never creates a chat entry.
  if (list.empty()) return;
  MulChatMembers& members = chats_[chat];
  // An entry created here starts with the own record, so the own user is its first member.
  if (members.empty()) members.push_back(Me(false));
  for (const UintStringPacket& record : list) {
    // The check runs against the growing list, so duplicates inside list are dropped too: {7, 7}
    // adds 7 once.
    if (Contains(members, record.value)) continue;
    members.emplace_back(record.value, fromAnsi ? AnsiToUtf8(record.text) : record.text);
    // added receives the record as it came in, still in ANSI when fromAnsi is set, not the
    // converted copy.
    if (added) added->push_back(record);
  }
}

void MulChatStore::NewInvitees(const std::string& chat, const MulChatMembers& invitees, MulChatMembers& out) const {
  if (invitees.empty()) return;
  out.clear();
  auto it = chats_.find(chat);
  if (it == chats_.end()) return;
  for (const UintStringPacket& invitee : invitees) {
    // The own uid is excluded even if the chat's list lacks it.
    if (invitee.value != uid_ && !Contains(it->second, invitee.value)) out.push_back(invitee);
  }
}

UintStringPacket MulChatStore::FindMember(const std::string& chat, uint32_t uid, bool toAnsi) const {
  auto it = chats_.find(chat);
  if (it != chats_.end()) {
    for (const UintStringPacket& member : it->second) {
      if (member.value == uid) return Converted(member, toAnsi);
    }
  }
  return UintStringPacket(uid, "");
}

void MulChatStore::RemoveMember(const std::string& chat, uint32_t uid, bool& dissolved, UintStringPacket& remaining,
                                bool toAnsi) {
  dissolved = false;
  remaining = UintStringPacket();
  auto it = chats_.find(chat);
  if (it == chats_.end()) return;
  MulChatMembers& members = it->second;
  auto member =
      std::find_if(members.begin(), members.end(), [uid](const UintStringPacket& m) { return m.value == uid; });
  if (member == members.end()) return;
  members.erase(member);
  if (members.size() >= kMinMembers) return;
  for (const UintStringPacket& left : members) {
    // The own record is skipped, so remaining names another party if one is left.
    if (left.value == uid_) continue;
    remaining = Converted(left, toAnsi);
    break;
  }
  chats_.erase(it);
  dissolved = true;
}

bool MulChatStore::IsMember(const std::string& chat, uint32_t uid) const {
  auto it = chats_.find(chat);
  return it != chats_.end() && Contains(it->second, uid);
}

}  // namespace protocol::im
