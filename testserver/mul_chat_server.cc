/*
 * Implements the multi-person chat responders on the front server's script. Each request kind is
 * registered under both its version 1 and version 2 URI, counted, mapped to the sender's uid
 * through the front server, parsed and passed to an on* handler with the version as a flag.
 * Handlers and the test-facing setters share chats_, dropAcks_, subSecond_, endedSession_ and
 * received_ under lock_. They keep holding it while sending, so loggedIn and toOthers expect it
 * held. Session-end events from the front server remove the departed member from each chat and
 * tell the rest.
 */
#include "testserver/mul_chat_server.h"

#include <algorithm>
#include <functional>

#include "testserver/front_server.h"
#include "testserver/wire.h"
#include "testserver/wrapped_user_list_relay.h"

namespace testserver {
namespace {

// Version 1 and version 2 URIs of each kind.
struct Uris {
  // Pairs a version 1 URI with its version 2 counterpart; of(true) picks v2, so kCreate.of(true)
  // is 25888.
  uint32_t v1;
  uint32_t v2;
  uint32_t of(bool v2Chat) const { return v2Chat ? v2 : v1; }
};

constexpr Uris kCreate{5152, 25888};
constexpr Uris kCreateRes{5408, 26144};
constexpr Uris kInvite{5664, 26400};
constexpr Uris kInviteRes{5920, 26656};
constexpr Uris kInvited{6176, 26912};
constexpr Uris kLeave{6432, 27168};
constexpr Uris kLeft{6688, 27424};
constexpr Uris kMessage{6944, 27680};
constexpr Uris kMembersOffline{7456, 27936};
constexpr Uris kTopic{7712, 28192};
constexpr uint32_t kAck = 7200;
constexpr uint32_t kMessageId = 7968;
constexpr uint32_t kStatusQuery = 8480;
constexpr uint32_t kStatusRes = 8736;
// Status byte onStatusQuery reports for a uid without a live login session.
constexpr uint32_t kNotLoggedIn = 2;

using Member = MulChatServer::Member;

// One member on the wire is a u32 uid followed by a varstr nick, kept as raw bytes.
Member ReadMember(WireReader& r) {
  const uint32_t uid = r.u32();
  return {uid, r.varstr()};
}

std::vector<Member> ReadMembers(WireReader& r) {
  const uint32_t count = r.u32();
  // Rejects a count larger than the remaining byte count before looping, so a corrupt count fails
  // at once with WireError; a short member still throws inside the loop.
  if (count > r.left()) throw WireError("member count beyond the bytes");
  std::vector<Member> members;
  for (uint32_t i = 0; i < count; ++i) members.push_back(ReadMember(r));
  return members;
}

void WriteMember(WireWriter& w, const Member& m) { w.u32(m.first).varstr(m.second); }

// Writes a u32 count and then each member, the layout ReadMembers reads.
void WriteMembers(WireWriter& w, const std::vector<Member>& list) {
  w.u32(static_cast<uint32_t>(list.size()));
  for (const Member& m : list) WriteMember(w, m);
}

bool Has(const std::vector<Member>& list, uint32_t uid) {
  return std::any_of(list.begin(), list.end(), [uid](const Member& m) { return m.first == uid; });
}

}  // namespace

MulChatServer::MulChatServer(FrontServer& front) : front_(front) {
  Script& s = front_.script();
  using Handler = void (MulChatServer::*)(bool, uint32_t, const std::string&);
  const std::pair<Uris, Handler> plain[] = {
      {kCreate, &MulChatServer::onCreate},
      {kInvite, &MulChatServer::onInvite},
      {kLeave, &MulChatServer::onLeave},
      {kTopic, &MulChatServer::onTopic},
  };
  // Each responder takes the sender's uid and the body, and drops what it
  // cannot read.
  auto install = [this, &s](uint32_t uri, std::function<void(Session&, uint32_t, const std::string&)> handle) {
    // Counting happens before the sender and framing checks, so received() also includes packets
    // that are dropped just below.
    s.on(uri, [this, uri, handle](Session& from, const Arrival& packet) {
      std::optional<uint32_t> sender = front_.uidOf(from.id());
      std::optional<PacketView> view = ReadPacket(packet.bytes);
      {
        std::lock_guard<std::mutex> guard(lock_);
        ++received_[uri];
      }
      if (!sender || !view) return;
      // Every handler parses its whole body before taking lock_, so a WireError leaves chats
      // untouched and only this packet is ignored.
      try {
        handle(from, *sender, std::string(view->body));
      } catch (const WireError&) {
      }
    });
  };
  // Registers create, invite, leave and topic under both URIs; the member-function pointer is
  // captured by value, so each lambda calls its own handler with its version flag.
  for (const auto& [uris, handler] : plain) {
    for (bool v2 : {false, true}) {
      install(uris.of(v2), [this, v2, handler = handler](Session&, uint32_t from, const std::string& body) {
        (this->*handler)(v2, from, body);
      });
    }
  }
  // Messages need the session to reply with the message id, so they get their own adapter.
  for (bool v2 : {false, true}) {
    install(kMessage.of(v2), [this, v2](Session& session, uint32_t from, const std::string& body) {
      onMessage(v2, session, from, body);
    });
  }
  // Acks and status queries have a single URI shared by both versions.
  install(kAck, [this](Session&, uint32_t from, const std::string& body) { onAck(from, body); });
  install(kStatusQuery, [this](Session& session, uint32_t, const std::string& body) { onStatusQuery(session, body); });
  front_.addSessionEndListener([this](uint32_t uid, uint32_t session) { onSessionEnd(uid, session); });
  RelayWrappedUserLists(front_);
}

MulChatServer::~MulChatServer() { front_.stop(); }

// Shares nextChat_ with onCreate, so ids never repeat: the first chat is mc-1, the next mc-2,
// whichever path made it.
std::string MulChatServer::openChat(bool v2, std::vector<Member> members) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string chat = "mc-" + std::to_string(nextChat_++);
  chats_[chat] = Chat{v2, std::move(members)};
  return chat;
}

void MulChatServer::dropAcksFrom(uint32_t uid) {
  std::lock_guard<std::mutex> guard(lock_);
  dropAcks_.insert(uid);
}

void MulChatServer::setSubSecond(uint32_t part) {
  std::lock_guard<std::mutex> guard(lock_);
  subSecond_ = part;
}

// Returns a copy; an unknown chat yields an empty list.
std::vector<MulChatServer::Member> MulChatServer::members(const std::string& chat) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = chats_.find(chat);
  return it == chats_.end() ? std::vector<Member>() : it->second.members;
}

size_t MulChatServer::received(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = received_.find(uri);
  return it == received_.end() ? 0 : it->second;
}

// Caller holds lock_, since endedSession_ is read here. A uid is logged in when the front server
// has a session for it that is not the one recorded as ended: after session 5 ends, a new login
// with session 6 counts again.
bool MulChatServer::loggedIn(uint32_t uid) const {
  std::optional<uint32_t> session = front_.sessionOf(uid);
  if (!session) return false;
  auto ended = endedSession_.find(uid);
  return ended == endedSession_.end() || ended->second != *session;
}

// Caller holds lock_. Members who are not logged in are skipped, and nothing is queued for them.
void MulChatServer::toOthers(const std::string& chat, uint32_t except, uint32_t uri, const std::string& body) {
  auto it = chats_.find(chat);
  if (it == chats_.end()) return;
  for (const Member& m : it->second.members) {
    if (m.first != except && loggedIn(m.first)) front_.sendToUser(m.first, MakePacket(uri, body));
  }
}

// The creator's uid comes from the session, not the body. Only online invitees become members;
// offline ones are merely reported back.
void MulChatServer::onCreate(bool v2, uint32_t from, const std::string& body) {
  WireReader r(body);
  const uint64_t key = r.u64();
  Member creator = ReadMember(r);
  creator.first = from;
  const std::vector<Member> invitees = ReadMembers(r);
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<Member> online;
  std::vector<Member> offline;
  // Invitees 7 and 8 with only 7 logged in give members [creator, 7], while 8 goes to the offline
  // list.
  for (const Member& m : invitees) (loggedIn(m.first) ? online : offline).push_back(m);
  const std::string chat = "mc-" + std::to_string(nextChat_++);
  Chat& entry = chats_[chat];
  entry.v2 = v2;
  entry.members.push_back(creator);
  entry.members.insert(entry.members.end(), online.begin(), online.end());

  WireWriter answer;
  // A fixed 0 precedes the request's key, echoed so the creator can match the answer.
  answer.u32(0).u64(key).varstr(chat);
  WriteMembers(answer, online);
  WriteMembers(answer, offline);
  front_.sendToUser(from, MakePacket(kCreateRes.of(v2), answer.bytes()));
  WireWriter invitation;
  invitation.varstr(chat);
  WriteMember(invitation, creator);
  WriteMembers(invitation, entry.members);
  WriteMembers(invitation, online);
  // Only online invitees are told; the creator gets the answer above instead.
  for (const Member& m : online) front_.sendToUser(m.first, MakePacket(kInvited.of(v2), invitation.bytes()));
}

void MulChatServer::onInvite(bool v2, uint32_t from, const std::string& body) {
  WireReader r(body);
  const std::string chat = r.varstr();
  Member inviter = ReadMember(r);
  inviter.first = from;
  // The client's own member list is read only to step past it; the server's list is what gets
  // sent.
  ReadMembers(r);  // the inviter's view of the members
  const std::vector<Member> invitees = ReadMembers(r);
  std::lock_guard<std::mutex> guard(lock_);
  auto it = chats_.find(chat);
  if (it == chats_.end()) return;
  // Copy taken before adding, so the invitation shows the members as they were.
  const std::vector<Member> before = it->second.members;
  std::vector<Member> online;
  std::vector<Member> offline;
  for (const Member& m : invitees) {
    // Existing members are skipped, so re-inviting one neither duplicates them nor reports them.
    if (Has(before, m.first)) continue;
    (loggedIn(m.first) ? online : offline).push_back(m);
  }
  it->second.members.insert(it->second.members.end(), online.begin(), online.end());

  WireWriter answer;
  answer.u32(0).varstr(chat);
  WriteMembers(answer, online);
  WriteMembers(answer, offline);
  front_.sendToUser(from, MakePacket(kInviteRes.of(v2), answer.bytes()));
  WireWriter invitation;
  invitation.varstr(chat);
  WriteMember(invitation, inviter);
  WriteMembers(invitation, before);
  WriteMembers(invitation, online);
  // Sent after the online invitees were added, so it reaches the previous members and the new
  // online ones, but not the inviter.
  toOthers(chat, from, kInvited.of(v2), invitation.bytes());
}

void MulChatServer::onLeave(bool v2, uint32_t from, const std::string& body) {
  WireReader r(body);
  const std::string chat = r.varstr();
  Member member = ReadMember(r);
  member.first = from;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = chats_.find(chat);
  if (it == chats_.end()) return;
  // Removal comes before notifying; a sender who was not a member still causes the notice.
  std::erase_if(it->second.members, [from](const Member& m) { return m.first == from; });
  WireWriter notice;
  notice.varstr(chat);
  WriteMember(notice, member);
  toOthers(chat, from, kLeft.of(v2), notice.bytes());
}

void MulChatServer::onMessage(bool v2, Session& session, uint32_t from, const std::string& body) {
  WireReader r(body);
  const std::string chat = r.varstr();
  const std::vector<Member> members = ReadMembers(r);
  const uint32_t reserved = r.u32();
  Member sender = ReadMember(r);
  sender.first = from;
  const std::string text = r.varstr();
  const uint32_t seq = r.u32();
  const uint32_t sendTime = r.u32();
  uint32_t subSecond = r.u32();
  // The 8-byte guid is optional; with fewer than 8 bytes left it is relayed as nothing.
  const std::string guid = r.left() >= 8 ? r.raw(8) : std::string();
  std::lock_guard<std::mutex> guard(lock_);
  // Version 2 relays the test's sub-second value in place of the client's; version 1 keeps the
  // client's.
  if (v2) subSecond = subSecond_;
  WireWriter relayed;
  relayed.varstr(chat);
  WriteMembers(relayed, members);
  relayed.u32(reserved);
  WriteMember(relayed, sender);
  relayed.varstr(text).u32(seq).u32(sendTime).u32(subSecond).raw(guid);
  toOthers(chat, from, kMessage.of(v2), relayed.bytes());
  // The sender's reply carries subSecond_ in both versions, whatever the client sent.
  session.reply(kMessageId, WireWriter().varstr(chat).u32(seq).u32(sendTime).u32(subSecond_).bytes());
}

void MulChatServer::onAck(uint32_t from, const std::string& body) {
  WireReader r(body);
  const std::string chat = r.varstr();
  const uint32_t sender = r.u32();
  const uint32_t seq = r.u32();
  std::lock_guard<std::mutex> guard(lock_);
  // Acks from uids given to dropAcksFrom vanish, so the message's sender never sees them.
  if (dropAcks_.count(from)) return;
  // Goes to the uid named in the body, with the acknowledging member's uid in its place.
  front_.sendToUser(sender, MakePacket(kAck, WireWriter().varstr(chat).u32(from).u32(seq).bytes()));
}

void MulChatServer::onTopic(bool v2, uint32_t from, const std::string& body) {
  WireReader r(body);
  const std::string chat = r.varstr();
  std::lock_guard<std::mutex> guard(lock_);
  // The chat id is parsed only to pick recipients; the body is relayed byte for byte.
  toOthers(chat, from, kTopic.of(v2), body);
}

void MulChatServer::onStatusQuery(Session& session, const std::string& body) {
  WireReader r(body);
  const std::string chat = r.varstr();
  std::vector<uint32_t> uids = ReadUids(r);
  // Sorting and unique drop duplicate uids, so asking for 9, 3, 9 answers for 3 and 9, in that
  // order.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::lock_guard<std::mutex> guard(lock_);
  WireWriter answer;
  answer.varstr(chat).u32(static_cast<uint32_t>(uids.size()));
  for (uint32_t uid : uids) {
    uint32_t status = kNotLoggedIn;
    // A logged-in user without a presence value reports 0.
    if (loggedIn(uid)) status = front_.presenceOf(uid).value_or(0);
    answer.u32(uid).u32(0).u8(static_cast<uint8_t>(status));
  }
  session.reply(kStatusRes, answer.bytes());
}

void MulChatServer::onSessionEnd(uint32_t uid, uint32_t session) {
  std::lock_guard<std::mutex> guard(lock_);
  // Recording the ended session makes loggedIn false for this uid until it logs in with a
  // different session id.
  endedSession_[uid] = session;
  for (auto& [chat, entry] : chats_) {
    auto member = std::find_if(entry.members.begin(), entry.members.end(),
                               [uid](const Member& m) { return m.first == uid; });
    if (member == entry.members.end()) continue;
    WireWriter notice;
    notice.varstr(chat);
    // The notice is built before the erase, which invalidates the iterator.
    WriteMembers(notice, {*member});
    entry.members.erase(member);
    toOthers(chat, uid, kMembersOffline.of(entry.v2), notice.bytes());
  }
}

}  // namespace testserver
