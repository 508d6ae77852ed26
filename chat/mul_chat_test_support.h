/*
 * Turns every MulChatWatcher callback into one space-separated line in events, so tests can
 * compare callback order and arguments as strings. U8 and the two Members overloads render texts
 * and member lists as UTF-8, shown as [uid:nick,...]. When a hook is set, it runs after each line
 * is stored. People and Crowd build UidText lists to use as test input.
 */
#pragma once
// Test helpers of the multi-person chat: an observer that records each
// callback as one line (UTF-8), member records, and a hook run inside the
// callbacks.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chat/mul_chat_packets.h"
#include "chatcore/mul_chat.h"
#include "engine/text_convert.h"

namespace protocol::im::testing {

// Every UTF-16 text in a recorded line passes through here.
inline std::string U8(const std::u16string& text) { return WStringToString(text); }

// Renders one record as uid:nick; for example, {7, "ann"} becomes 7:ann.
inline std::string Member(const UidText& m) { return std::to_string(m.uid) + ":" + U8(m.text); }

inline std::string Members(const std::vector<UidText>& list) {
  std::string text = "[";
  // A comma goes before every element except the first, so {1,a},{2,b} prints [1:a,2:b] and an
  // empty list prints [].
  for (size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + Member(list[i]);
  return text + "]";
}

// Packet member lists print their text bytes unconverted, so an ANSI nick appears as its raw
// bytes.
inline std::string Members(const MulChatMembers& list) {
  std::string text = "[";
  for (size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + std::to_string(list[i].value) + ":" + list[i].text;
  return text + "]";
}

// Each override writes a one-word tag followed by its arguments in parameter order, then hands the
// line to add.
class MulChatRecorder final : public MulChatWatcher {
 public:
  void onCreateMulChatRes(const uint64_t& key, const uint32_t& result, const std::u16string& chat,
                          const std::vector<UidText>& online, const std::vector<UidText>& offline) override {
    // Key and result print as decimals; for example, "created 5 0 c1 [1:a] []".
    add("created " + std::to_string(key) + " " + std::to_string(result) + " " + U8(chat) + " " + Members(online) +
        " " + Members(offline));
  }
  void onCreateMulChatRefused(const uint64_t& key, const uint32_t& reason) override {
    add("createrefused " + std::to_string(key) + " " + std::to_string(reason));
  }
  void onInviteMembersRes(const std::u16string& chat, const uint32_t& result, const std::vector<UidText>& invitees,
                          const std::vector<UidText>& offline) override {
    add("invited " + U8(chat) + " " + std::to_string(result) + " " + Members(invitees) + " " + Members(offline));
  }
  void onInviteMembersRefused(const std::u16string& chat, const uint32_t& reason) override {
    add("inviterefused " + U8(chat) + " " + std::to_string(reason));
  }
  void onInvitedToMulChat(const std::u16string& chat, const UidText& inviter,
                          const std::vector<UidText>& members) override {
    add("invitedto " + U8(chat) + " " + Member(inviter) + " " + Members(members));
  }
  void onMembersInvited(const std::u16string& chat, const UidText& inviter, const std::vector<UidText>& invitees,
                        const uint8_t& newChat) override {
    // newChat is a uint8_t, so std::to_string promotes it and prints a decimal number, not a
    // character.
    add("membersinvited " + U8(chat) + " " + Member(inviter) + " " + Members(invitees) + " " +
        std::to_string(newChat));
  }
  void onMemberLeft(const std::u16string& chat, const UidText& member) override {
    add("left " + U8(chat) + " " + Member(member));
  }
  void onMulChatDissolved(const std::u16string& chat, const UidText& remaining) override {
    add("dissolved " + U8(chat) + " " + Member(remaining));
  }
  void onMembersAdded(const std::u16string& chat, const std::vector<UidText>& members) override {
    add("added " + U8(chat) + " " + Members(members));
  }
  void onMulChatMessage(const std::u16string& chat, const UidText& sender, const TextChat& text,
                        const uint32_t& sendTime, const uint32_t& seqId, const std::u16string& msgId) override {
    // The message text is printed last, after msgId, so spaces inside the body do not shift the
    // earlier fields.
    add("message " + U8(chat) + " " + Member(sender) + " " + std::to_string(sendTime) + " " + std::to_string(seqId) +
        " " + U8(msgId) + " " + U8(text.text));
  }
  void onMessageDelivered(const std::u16string& chat, const UidText& member, const uint32_t& seqId) override {
    add("delivered " + U8(chat) + " " + Member(member) + " " + std::to_string(seqId));
  }
  void onMessageIdAssigned(const std::u16string& chat, const uint32_t& seqId, const uint32_t& seconds,
                           const std::u16string& msgId) override {
    add("msgid " + U8(chat) + " " + std::to_string(seqId) + " " + std::to_string(seconds) + " " + U8(msgId));
  }
  void onTopicChanged(const std::u16string& chat, const std::u16string& topic) override {
    add("topic " + U8(chat) + " " + U8(topic));
  }
  void onMemberStatus(const std::u16string& chat, const uint32_t& uid, const uint8_t& status) override {
    // status is a uint8_t, so it prints as a decimal.
    add("status " + U8(chat) + " " + std::to_string(uid) + " " + std::to_string(status));
  }
  void onMessageUndelivered(const std::u16string& chat, const UidText& member, const TextChat& text,
                            const uint32_t& seqId) override {
    add("undelivered " + U8(chat) + " " + Member(member) + " " + std::to_string(seqId) + " " + U8(text.text));
  }

  // Grows by one line per callback, in call order.
  std::vector<std::string> events;
  // Runs after each line is recorded, with the line.
  std::function<void(const std::string&)> hook;

 private:
  // The line is stored before the hook runs. A hook that triggers further callbacks therefore
  // finds its own line already in events, with the nested lines following it.
  void add(std::string line) {
    events.push_back(line);
    if (hook) hook(line);
  }
};

// Keeps the given order; for example, People({{1, u"a"}}) gives one record with uid 1.
inline std::vector<UidText> People(std::initializer_list<std::pair<uint32_t, std::u16string>> list) {
  std::vector<UidText> people;
  for (const auto& [uid, nick] : list) people.push_back({uid, nick});
  return people;
}

// `count` members numbered from `first`, nicked "u<uid>".
inline std::vector<UidText> Crowd(uint32_t first, size_t count) {
  // For example, Crowd(10, 3) gives uids 10, 11 and 12, nicked u10, u11 and u12.
  std::vector<UidText> people;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t uid = first + static_cast<uint32_t>(i);
    // The nick is built as a narrow string and converted to UTF-16 to match UidText's text.
    people.push_back({uid, StringToWString("u" + std::to_string(uid))});
  }
  return people;
}

}  // namespace protocol::im::testing
