/*
 * Turns the host's mc* command lines into calls on an IMulChatHost, and prints one line for each
 * watcher callback it receives. run picks the command by its first word and checks the arguments
 * against the usage in kMcCommands. It then prints what it sends and calls the service. attach
 * must come first, because every command errors while no service is set. chats_ is the only shared
 * state: creation results, incoming invitations, additions and messages add a chat, while leaving
 * or dissolution drop it. Every command naming a CHAT is refused unless that chat is in chats_;
 * detach stops watching and forgets every chat.
 */
#include "host/mul_chat_commands.h"

#include "host/host_text.h"
#include "host/parse_number.h"

namespace chatcore_host {
namespace {

// One row per command: the word run matches, the usage whose tail after the name becomes the
// argument part of error lines, and the help text.
struct McHelp {
  const char* name;
  const char* usage;
  const char* text;
};

constexpr McHelp kMcCommands[] = {
    {"mcnick", "mcnick NICK", "set the own nick the multi-person chats show"},
    {"mccreate", "mccreate KEY UID:NICK...", "create a multi-person chat with these users (version 1)"},
    {"mccreate2", "mccreate2 KEY UID:NICK...", "the same in version 2 (UTF-8 nicks)"},
    {"mcinvite", "mcinvite CHAT UID:NICK...", "invite these users into the chat (version 1)"},
    {"mcinvite2", "mcinvite2 CHAT UID:NICK...", "the same in version 2"},
    {"mcleave", "mcleave CHAT", "leave the chat (version 1)"},
    {"mcleave2", "mcleave2 CHAT", "the same in version 2"},
    {"mcsay", "mcsay CHAT SEQ GUID TEXT...", "say TEXT in the chat (version 1, client guid GUID)"},
    {"mcsay2", "mcsay2 CHAT SEQ TEXT...", "say TEXT in the chat (version 2)"},
    {"mctopic", "mctopic CHAT TEXT...", "set the chat's topic (version 1)"},
    {"mctopic2", "mctopic2 CHAT TEXT...", "the same in version 2"},
    {"mcstatus", "mcstatus CHAT STATUS", "tell the other members the own status (its low 8 bits)"},
    {"mcquery", "mcquery CHAT", "ask the other members' statuses; a memberstatus line per member"},
};

// F, S, M and L each build one " key=value" field with its leading space, so fields can be
// appended straight after a line's name; F("key", 7) gives " key=7", and a uint8_t status passed
// to F prints as a number rather than as a character.
std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }
std::string S(const char* key, const std::u16string& value) {
  return std::string(" ") + key + "=" + Utf16ToUtf8(value);
}
std::string M(const char* key, const protocol::UidText& m) {
  return std::string(" ") + key + "=" + std::to_string(m.uid) + ":" + Utf16ToUtf8(m.text);
}
// Members are joined with commas and no spaces, e.g. {100002 bob, 100003 carol} gives "
// invitees=100002:bob,100003:carol"; an empty list leaves " invitees=".
std::string L(const char* key, const std::vector<protocol::UidText>& list) {
  std::string text = std::string(" ") + key + "=";
  for (size_t i = 0; i < list.size(); ++i) {
    text.append(i ? "," : "").append(std::to_string(list[i].uid) + ":" + Utf16ToUtf8(list[i].text));
  }
  return text;
}

// "UID:NICK" words from `first` on; false at the first that is none.
bool People(const std::vector<std::string>& words, size_t first, std::vector<protocol::UidText>& people) {
  // Splits at the first colon, so a nick may itself hold colons: "100002:b:x" gives uid 100002 and
  // nick "b:x". With no words from `first` on it returns true and adds nothing, so "mccreate KEY"
  // alone is accepted; on false, members pushed before the bad word stay in `people`, and the
  // callers drop the list.
  for (size_t i = first; i < words.size(); ++i) {
    const size_t colon = words[i].find(':');
    protocol::UidText person;
    if (colon == std::string::npos || !ParseNumber(words[i].substr(0, colon), person.uid)) return false;
    person.text = Utf8ToUtf16(words[i].substr(colon + 1));
    people.push_back(std::move(person));
  }
  return true;
}

// Linear scan of the command table; nullptr for any other word.
const McHelp* Find(const std::string& name) {
  for (const McHelp& c : kMcCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

}  // namespace

// Registers this object as a watcher so the on* callbacks below start printing; a null service
// only clears chat_, which makes run answer every command with an error.
void MulChatCommands::attach(protocol::IMulChatHost* chat) {
  chat_ = chat;
  if (chat_) chat_->addWatcher(this);
}

// Stops watching and empties chats_, so after a later attach every CHAT is unknown until a
// callback or a creation result names it again.
void MulChatCommands::detach() {
  if (chat_) chat_->removeWatcher(this);
  chat_ = nullptr;
  chats_.clear();
}

void MulChatCommands::help() const {
  // Each line reads "help USAGE: TEXT", e.g. "help mcleave CHAT: leave the chat (version 1)".
  for (const McHelp& c : kMcCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

bool MulChatCommands::Handles(const std::string& name) { return Find(name) != nullptr; }

void MulChatCommands::run(const std::vector<std::string>& words, const std::string& line) {
  // words must be non-empty and words[0] a name Handles accepts, since the table row Find returns
  // is used below without a check.
  const std::string& name = words[0];
  const McHelp* command = Find(name);
  // The error line repeats the usage past the name and its space: for mcsay, "mcsay CHAT SEQ GUID
  // TEXT..." gives "error mcsay needs CHAT SEQ GUID TEXT...".
  const std::string bad = "error " + name + " needs " + std::string(command->usage).substr(name.size() + 1);
  if (!chat_) return out_("error this module has no multi-person chat");
  // Every name ending in 2 picks the version-2 call; mcstatus and mcquery have no second version.
  const bool v2 = name.back() == '2';
  const size_t args = words.size() - 1;
  if (name == "mcnick") {
    if (args < 1) return out_(bad);
    // The nick comes from the raw line via TextAfter rather than from words, so it keeps its
    // spaces.
    const std::string nick = TextAfter(line, 1);
    out_("mcnick nick=" + nick);
    return chat_->SetMyNick(Utf8ToUtf16(nick));
  }
  if (name == "mccreate" || name == "mccreate2") {
    uint64_t key = 0;
    std::vector<protocol::UidText> people;
    // KEY is words[1] and every later word must be UID:NICK, e.g. "mccreate 7 100002:bob".
    if (args < 1 || !ParseNumber(words[1], key) || !People(words, 2, people)) return out_(bad);
    out_(name + F("key", key) + L("invitees", people));
    // The chat is not added to chats_ here; it becomes known only when onCreateMulChatRes brings a
    // non-empty chat id.
    return v2 ? chat_->CreateMulChat2(key, people) : chat_->CreateMulChat(key, people);
  }
  // Every command from here on names CHAT as words[1], converted to UTF-16 to match the ids held
  // in chats_.
  if (args < 1) return out_(bad);
  const std::u16string chat = Utf8ToUtf16(words[1]);
  if (name == "mcinvite" || name == "mcinvite2") {
    std::vector<protocol::UidText> people;
    if (!People(words, 2, people)) return out_(bad);
    // known prints its own error line, so a refused command just returns.
    if (!known(chat)) return;
    out_(name + S("chat", chat) + L("invitees", people));
    return v2 ? chat_->InviteMembers2(chat, people) : chat_->InviteMembers(chat, people);
  }
  if (name == "mcleave" || name == "mcleave2" || name == "mcquery") {
    if (args != 1) return out_(bad);
    if (!known(chat)) return;
    out_(name + S("chat", chat));
    // mcquery shares the one-argument check but keeps the chat; the answers come back as
    // memberstatus lines.
    if (name == "mcquery") return chat_->GetMemberStatus(chat);
    // Forgotten before the service is called, so later commands naming this chat are refused from
    // here on.
    chats_.erase(chat);
    return v2 ? chat_->LeaveMulChat2(chat) : chat_->LeaveMulChat(chat);
  }
  if (name == "mctopic" || name == "mctopic2") {
    if (args < 2) return out_(bad);
    if (!known(chat)) return;
    // The topic runs from the third word to the end of the line, which is why at least one word
    // after CHAT is required.
    const std::string topic = TextAfter(line, 2);
    out_(name + S("chat", chat) + " topic=" + topic);
    return v2 ? chat_->SetTopic2(chat, Utf8ToUtf16(topic)) : chat_->SetTopic(chat, Utf8ToUtf16(topic));
  }
  // number is shared by mcstatus, as the status, and by both say commands, as the sequence number.
  uint32_t number = 0;
  if (name == "mcstatus") {
    if (args != 2 || !ParseNumber(words[2], number)) return out_(bad);
    if (!known(chat)) return;
    out_(name + S("chat", chat) + F("status", number));
    return chat_->ChangeMyStatus(chat, number);
  }
  if (name == "mcsay2") {
    if (args < 3 || !ParseNumber(words[2], number)) return out_(bad);
    if (!known(chat)) return;
    out_(name + S("chat", chat) + F("seq", number));
    return chat_->SayToMembers2(chat, NowText(TextAfter(line, 3)), number);
  }
  // Only mcsay reaches here, being the one table name not handled above: CHAT, SEQ, GUID, then the
  // text from the fifth word on.
  uint64_t guid = 0;
  if (args < 4 || !ParseNumber(words[2], number) || !ParseNumber(words[3], guid)) return out_(bad);
  if (!known(chat)) return;
  out_(name + S("chat", chat) + F("seq", number) + F("guid", guid));
  chat_->SayToMembers(chat, NowText(TextAfter(line, 4)), number, guid);
}

// A membership test on chats_ alone; the service is not asked.
bool MulChatCommands::known(const std::u16string& chat) {
  if (chats_.count(chat)) return true;
  out_("error no chat " + Utf16ToUtf8(chat) + ": none was created or joined by this host");
  return false;
}

void MulChatCommands::onCreateMulChatRes(const uint64_t& key, const uint32_t& result, const std::u16string& chat,
                                         const std::vector<protocol::UidText>& online,
                                         const std::vector<protocol::UidText>& offline) {
  // An empty chat id is not stored, so such a result leaves chats_ unchanged while its line is
  // still printed.
  if (!chat.empty()) chats_.insert(chat);
  out_("createmulchatres" + F("key", key) + F("result", result) + S("chat", chat) + L("online", online) +
       L("offline", offline));
}

void MulChatCommands::onCreateMulChatRefused(const uint64_t& key, const uint32_t& reason) {
  out_("createmulchatrefused" + F("key", key) + F("reason", reason));
}

void MulChatCommands::onInviteMembersRes(const std::u16string& chat, const uint32_t& result,
                                         const std::vector<protocol::UidText>& invitees,
                                         const std::vector<protocol::UidText>& offline) {
  out_("invitemembersres" + S("chat", chat) + F("result", result) + L("invitees", invitees) + L("offline", offline));
}

void MulChatCommands::onInviteMembersRefused(const std::u16string& chat, const uint32_t& reason) {
  out_("invitemembersrefused" + S("chat", chat) + F("reason", reason));
}

void MulChatCommands::onInvitedToMulChat(const std::u16string& chat, const protocol::UidText& inviter,
                                         const std::vector<protocol::UidText>& members) {
  // Being invited, being named in an invitation, having members added or receiving a message each
  // make the chat usable by commands, even one this host never created.
  chats_.insert(chat);
  out_("invitedtomulchat" + S("chat", chat) + M("inviter", inviter) + L("members", members));
}

void MulChatCommands::onMembersInvited(const std::u16string& chat, const protocol::UidText& inviter,
                                       const std::vector<protocol::UidText>& invitees, const uint8_t& newChat) {
  chats_.insert(chat);
  out_("membersinvited" + S("chat", chat) + M("inviter", inviter) + F("new", newChat) + L("invitees", invitees));
}

void MulChatCommands::onMemberLeft(const std::u16string& chat, const protocol::UidText& member) {
  // Another member leaving keeps the chat in chats_; only dissolution or the host's own mcleave
  // drop it.
  out_("memberleft" + S("chat", chat) + M("member", member));
}

void MulChatCommands::onMulChatDissolved(const std::u16string& chat, const protocol::UidText& remaining) {
  chats_.erase(chat);
  out_("mulchatdissolved" + S("chat", chat) + M("remaining", remaining));
}

void MulChatCommands::onMembersAdded(const std::u16string& chat, const std::vector<protocol::UidText>& members) {
  chats_.insert(chat);
  out_("membersadded" + S("chat", chat) + L("members", members));
}

void MulChatCommands::onMulChatMessage(const std::u16string& chat, const protocol::UidText& sender,
                                       const protocol::TextChat& text, const uint32_t& sendTime,
                                       const uint32_t& seqId, const std::u16string& msgId) {
  chats_.insert(chat);
  out_("mulchatmessage" + S("chat", chat) + M("sender", sender) + F("time", sendTime) + F("seq", seqId) +
       S("id", msgId) + S("text", text.text));
}

void MulChatCommands::onMessageDelivered(const std::u16string& chat, const protocol::UidText& member,
                                         const uint32_t& seqId) {
  out_("messagedelivered" + S("chat", chat) + M("member", member) + F("seq", seqId));
}

void MulChatCommands::onMessageIdAssigned(const std::u16string& chat, const uint32_t& seqId, const uint32_t& seconds,
                                          const std::u16string& msgId) {
  out_("messageidassigned" + S("chat", chat) + F("seq", seqId) + F("seconds", seconds) + S("id", msgId));
}

void MulChatCommands::onTopicChanged(const std::u16string& chat, const std::u16string& topic) {
  out_("topicchanged" + S("chat", chat) + S("topic", topic));
}

void MulChatCommands::onMemberStatus(const std::u16string& chat, const uint32_t& uid, const uint8_t& status) {
  out_("memberstatus" + S("chat", chat) + F("uid", uid) + F("status", status));
}

void MulChatCommands::onMessageUndelivered(const std::u16string& chat, const protocol::UidText& member,
                                           const protocol::TextChat& text, const uint32_t& seqId) {
  out_("messageundelivered" + S("chat", chat) + M("member", member) + F("seq", seqId) + S("text", text.text));
}

}  // namespace chatcore_host
