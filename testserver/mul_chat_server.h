#pragma once
// The link server's multi-person chat (service 32) on loopback. Chats are
// named "mc-<n>"; the server keeps each chat's members and copies nicks,
// topics and texts as bytes; each protocol version is answered on its own
// URIs (version 1 first below). "Logged in" means the user's last login
// session still lasts.
// - create (5152/25888): the creator gets 5408/26144 {0, key, chat, online
//   invitees, offline invitees}; the members are the creator and the online
//   invitees, and each online invitee gets the request as 6176/26912 {chat,
//   creator, members, online invitees};
// - invite (5664/26400): the inviter gets 5920/26656 {0, chat, online,
//   offline}; the other members and the online invitees get 6176/26912
//   {chat, inviter, members before, online invitees};
// - leave (6432/27168): the others get 6688/27424 {chat, member};
// - a message (6944/27680) goes to the other logged-in members, version 2
//   with the sub-second part the test set; the sender gets 7968 {chat, seq,
//   send time, sub-second part};
// - an acknowledgement (7200 {chat, sender, seq}) goes to that sender with the
//   acknowledging member's uid, unless the test drops that member's acks;
// - a topic (7712/28192) is relayed to the other logged-in members;
// - a status query (8480) is answered with 8736: per asked uid {0, status},
//   the user's presence, 0 when logged in without one, 2 when not logged in;
// - a member whose session ends: 7456/27936 {chat, [member]} to the rest.
// The wrapped user-list fan-out (548) is installed with it. Safe to set up
// and read from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testserver {

class FrontServer;
class Session;
struct Arrival;

class MulChatServer {
 public:
  using Member = std::pair<uint32_t, std::string>;  // (uid, nick bytes)

  explicit MulChatServer(FrontServer& front);
  // Stops the server: its callbacks reach this object.
  ~MulChatServer();
  MulChatServer(const MulChatServer&) = delete;
  MulChatServer& operator=(const MulChatServer&) = delete;

  // A chat the server keeps without any member having been told; its id.
  std::string openChat(bool v2, std::vector<Member> members);
  void dropAcksFrom(uint32_t uid);
  void setSubSecond(uint32_t part);
  std::vector<Member> members(const std::string& chat) const;
  // How many packets of `uri` the server received.
  size_t received(uint32_t uri) const;

 private:
  struct Chat {
    bool v2 = false;
    std::vector<Member> members;
  };

  void onCreate(bool v2, uint32_t from, const std::string& body);
  void onInvite(bool v2, uint32_t from, const std::string& body);
  void onLeave(bool v2, uint32_t from, const std::string& body);
  void onMessage(bool v2, Session& session, uint32_t from, const std::string& body);
  void onAck(uint32_t from, const std::string& body);
  void onTopic(bool v2, uint32_t from, const std::string& body);
  void onStatusQuery(Session& session, const std::string& body);
  void onSessionEnd(uint32_t uid, uint32_t session);
  bool loggedIn(uint32_t uid) const;
  // Sends to every logged-in member of `chat` but `except`.
  void toOthers(const std::string& chat, uint32_t except, uint32_t uri, const std::string& body);

  FrontServer& front_;
  mutable std::mutex lock_;
  std::map<std::string, Chat> chats_;
  uint32_t nextChat_ = 1;
  std::set<uint32_t> dropAcks_;
  uint32_t subSecond_ = 1;
  std::map<uint32_t, uint32_t> endedSession_;  // uid -> his last login session, ended
  std::map<uint32_t, size_t> received_;
};

}  // namespace testserver
