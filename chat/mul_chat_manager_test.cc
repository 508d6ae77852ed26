/*
 * Tests of CMulChatManager, driven through a fake sender and a dispatcher filled from the
 * service's form table. Host calls are checked by decoding what the sender captured. Server
 * packets are delivered as marshalled bodies, so the handlers run as they would from the link. A
 * recorder watcher turns each observer call into an event line, and its hook lets a test call back
 * into the service from inside a notification. A manual clock drives the tracker's one-minute
 * expiry, and a log capture checks the lines written for ignored or broken packets.
 */
#include "chat/mul_chat_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "chat/chat_records.h"
#include "chat/mul_chat_test_support.h"
#include "engine/win_data_handler.h"
#include "login/login_test_fakes.h"
#include "login/retry_manager.h"
#include "login/user_list_request.h"
#include "login/wrap_request_packet.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using protocol::testing::Decode;
using protocol::testing::FakeSender;
using protocol::testing::SentPacket;
using testing::Crowd;
using testing::Members;
using testing::MulChatRecorder;
using testing::People;
using Events = std::vector<std::string>;

// kMe is the own uid the fixture sets; kB and kC are the usual other members, and uids from 200 up
// come from Crowd or serve as extra members.
constexpr uint32_t kMe = 100001;
constexpr uint32_t kB = 100002;
constexpr uint32_t kC = 100003;
constexpr char kChat[] = "mc-1";
const std::u16string kChatW = u"mc-1";
// kZhGbk and kZhUtf8 are one text in the version-1 code page and in UTF-8. The code-page test
// pairs both with one host string, so other tests use them to see a conversion happen.
const std::string kZhGbk = "\xD6\xD0\xCE\xC4";
const std::string kZhUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

// Shorthand for a wire member record of uid and nick.
UintStringPacket Rec(uint32_t uid, std::string nick) { return UintStringPacket(uid, std::move(nick)); }

// The time is fixed so that messages differ only in their text, which the undelivered report
// prints.
TextChat Said(const std::u16string& text) {
  TextChat chat;
  chat.text = text;
  chat.time = 5;
  return chat;
}

class MulChatManagerTest : public ::testing::Test {
 protected:
  // The manual clock is installed before anything can arm a timer. The retry manager gets the same
  // fake sender and is made the instance; the wrapped user-list request of ChangeMyStatus shows up
  // among that sender's packets. The uid is set before the nick and the watcher, so the own member
  // is known before any packet arrives.
  MulChatManagerTest() {
    hostloop::UseManualClock(1000, 1700000000000);
    retry.SetRequestSender(&sender);
    CImRetryManager::SetInstance(&retry);
    chat->link().set(&sender);
    chat->SetMyUid(kMe);
    chat->SetMyNick(u"me");
    chat->addWatcher(&seen);
    dispatcher.addForms(CMulChatManager::GetFormTable(), chat.get());
  }
  // Destroys the service before clearing the retry instance it was set up with.
  ~MulChatManagerTest() override {
    chat.reset();
    CImRetryManager::SetInstance(nullptr);
  }

  // Raw bytes are for truncated or hostile bodies that no marshallable type would produce.
  void deliver(uint32_t uri, const sox::Marshallable& body) { protocol::testing::Deliver(dispatcher, uri, body); }
  void deliver(uint32_t uri, const std::string& body) { protocol::testing::Deliver(dispatcher, uri, body); }

  // A chat of the given members, as the creation answer makes it.
  void haveChat(const MulChatMembers& online, uint32_t uri = kUriMulChatCreateRes2, const std::string& id = kChat) {
    // A successful creation answer is how a test gets a stored chat. The stored members then
    // include the own user even though only b and c are online, as "[100001:me,100002:b,100003:c]"
    // shows. Events are cleared so a test sees only its own.
    MulChatCreateRes res;
    res.result = 0;
    res.chatId = id;
    res.online = online;
    deliver(uri, res);
    seen.events.clear();
  }
  // Keeps the captured packets of one uri in their send order.
  std::vector<SentPacket> sent(uint32_t uri) const {
    std::vector<SentPacket> out;
    for (const SentPacket& p : sender.sent) {
      if (p.uri == uri) out.push_back(p);
    }
    return out;
  }
  // Reads kChat's members from the store, formatted by Members as "[uid:nick,...]".
  std::string members() const {
    MulChatMembers list;
    chat->store().GetMembers(kChat, list, false);
    return Members(list);
  }

  FakeSender sender;
  CImRetryManager retry;
  WinDataHandler dispatcher;
  MulChatRecorder seen;
  // Held by pointer so that a test can destroy the service while the clock keeps running.
  std::unique_ptr<CMulChatManager> chat = std::make_unique<CMulChatManager>();
};

// With the creator counted, 1 invitee makes 2 members, below kMinMembers, and is refused with code
// 1 for key 7. 20 invitees make 21, above kMaxMembers, and are refused with code 2. 2 and 19
// invitees make 3 and 20 members, so one create request goes out in either version.
TEST_F(MulChatManagerTest, MemberLimitsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    size_t invitees;
    bool version2;
    Events heard;
    size_t sent;
  } cases[] = {
      {1, false, {"createrefused 7 1"}, 0}, {2, false, {}, 1}, {19, false, {}, 1},
      {20, false, {"createrefused 7 2"}, 0}, {1, true, {"createrefused 7 1"}, 0}, {19, true, {}, 1},
      {20, true, {"createrefused 7 2"}, 0},
  };
  for (const Case& c : cases) {
    // Both recorders are cleared for each case, so counts and events belong to that case alone.
    seen.events.clear();
    sender.sent.clear();
    const std::vector<UidText> invitees = Crowd(200, c.invitees);
    if (c.version2) {
      chat->CreateMulChat2(7, invitees);
    } else {
      chat->CreateMulChat(7, invitees);
    }
    EXPECT_EQ(seen.events, c.heard) << c.invitees;
    ASSERT_EQ(sender.sent.size(), c.sent) << c.invitees;
    // Refused cases stop here; the others check that the request carries the key, the own uid as
    // creator and every invitee.
    if (c.sent == 0) continue;
    EXPECT_EQ(sender.sent[0].uri, c.version2 ? kUriMulChatCreate2 : kUriMulChatCreate);
    const MulChatCreateReq req = Decode<MulChatCreateReq>(sender.sent[0].body);
    EXPECT_EQ(req.key, 7u);
    EXPECT_EQ(req.creator.value, kMe);
    EXPECT_EQ(req.invitees.size(), c.invitees);
  }
}

TEST_F(MulChatManagerTest, InvitationsCountTheKnownMembersAndLeaveOutMembersAndTheOwnUser) {
  haveChat({Rec(kB, "b"), Rec(kC, "c")});
  ASSERT_EQ(members(), "[100001:me,100002:b,100003:c]");
  sender.sent.clear();

  // 3 known members plus 17 new ones make 20, exactly kMaxMembers, so the request goes out with
  // the known members and only the 17 invitees.
  chat->InviteMembers2(kChatW, Crowd(200, 17));  // 20 members
  ASSERT_EQ(sent(kUriMulChatInvite2).size(), 1u);
  const MulChatInviteReq req = Decode<MulChatInviteReq>(sent(kUriMulChatInvite2)[0].body);
  EXPECT_EQ(req.chatId, kChat);
  EXPECT_EQ(req.inviter.value, kMe);
  EXPECT_EQ(Members(req.members), "[100001:me,100002:b,100003:c]");
  EXPECT_EQ(req.invitees.size(), 17u);
  EXPECT_TRUE(seen.events.empty());

  // 18 new ones make 21, so the invite is refused with code 2 for the chat and nothing is sent.
  chat->InviteMembers(kChatW, Crowd(200, 18));  // 21
  EXPECT_EQ(seen.events, Events{"inviterefused mc-1 2"});
  // Only members and the own user, an unknown chat, nobody: nothing at all.
  seen.events.clear();
  // Invitees who are all members or the own user leave nobody to invite; an unknown chat and an
  // empty list likewise produce no event and no request, so only the first invite was ever sent.
  chat->InviteMembers(kChatW, People({{kB, u"b"}, {kMe, u"me"}}));
  chat->InviteMembers2(u"mc-9", Crowd(200, 2));
  chat->InviteMembers(kChatW, {});
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(sender.sent.size(), 1u);
  // The store changes with the answer, not the request.
  EXPECT_EQ(members(), "[100001:me,100002:b,100003:c]");
}

TEST_F(MulChatManagerTest, LeavingSendsForAKnownChatAndForgetsItsDeliveries) {
  // A chat the store doesn't know sends no leave.
  chat->LeaveMulChat(u"mc-9");
  EXPECT_TRUE(sender.sent.empty());
  haveChat({Rec(kB, "b"), Rec(kC, "c")});
  chat->SayToMembers2(kChatW, Said(u"hi"), 1);
  ASSERT_TRUE(chat->tracker().isRunning());
  sender.sent.clear();
  // The leave lists every member, the own user included. The chat is then dropped from the store
  // and its pending delivery forgotten, which stops the tracker.
  chat->LeaveMulChat2(kChatW);
  ASSERT_EQ(sent(kUriMulChatLeave2).size(), 1u);
  const MulChatLeaveReq req = Decode<MulChatLeaveReq>(sent(kUriMulChatLeave2)[0].body);
  EXPECT_EQ(req.member.value, kMe);
  EXPECT_EQ(Members(req.members), "[100001:me,100002:b,100003:c]");
  EXPECT_FALSE(chat->store().HasChat(kChat));
  EXPECT_FALSE(chat->tracker().isRunning());
}

TEST_F(MulChatManagerTest, StatusGoesToTheOtherMembersThroughTheUserListCut8Bits) {
  // An unknown chat, and a chat whose only member is the own user, leave nobody to tell, so
  // neither the status change nor the query sends anything.
  chat->ChangeMyStatus(u"mc-9", 1);
  haveChat({Rec(kMe, "me")});  // the own user alone
  chat->ChangeMyStatus(kChatW, 1);
  chat->GetMemberStatus(kChatW);
  EXPECT_TRUE(sender.sent.empty());

  haveChat({Rec(kB, "b"), Rec(kC, "c")});
  // 0x1FF goes out as 0xFF, because only the low 8 bits are kept. The member-status body sits in a
  // user-list request inside a wrap request, addressed to every member but the own user.
  chat->ChangeMyStatus(kChatW, 0x1FF);
  ASSERT_EQ(sender.sent.size(), 1u);
  const PCS_WrapRequest wrap = Decode<PCS_WrapRequest>(sender.sent[0].body);
  ASSERT_EQ(wrap.uri, UserListRequest::kUri);
  const UserListRequest list = Decode<UserListRequest>(wrap.payload);
  EXPECT_EQ(list.uri, kUriMulChatMemberStatus);
  EXPECT_EQ(list.from, kMe);
  EXPECT_EQ(list.receivers, (std::vector<uint32_t>{kB, kC}));
  const MulChatMemberStatusPacket status = Decode<MulChatMemberStatusPacket>(list.body);
  EXPECT_EQ(status.chatId, kChat);
  EXPECT_EQ(status.uid, kMe);
  EXPECT_EQ(status.status, 0xFF);

  // The query asks for the other members' uids only.
  chat->GetMemberStatus(kChatW);
  ASSERT_EQ(sent(kUriMulChatStatusQuery).size(), 1u);
  EXPECT_EQ(Decode<MulChatStatusQuery>(sent(kUriMulChatStatusQuery)[0].body).uids, (std::vector<uint32_t>{kB, kC}));
}

TEST_F(MulChatManagerTest, Version1CarriesNicksInTheAnsiCodePageVersion2InUtf8AndTheStoreKeepsUtf8) {
  // Nicks are converted per version. In version 1, a character the code page can't hold becomes
  // "?"; version 2 keeps its UTF-8 bytes.
  chat->SetMyNick(u"\u4e2d\u6587");
  chat->CreateMulChat(1, People({{kB, u"\U0001F600"}, {kC, u"c"}}));
  chat->CreateMulChat2(2, People({{kB, u"\U0001F600"}, {kC, u"c"}}));
  ASSERT_EQ(sender.sent.size(), 2u);
  const MulChatCreateReq v1 = Decode<MulChatCreateReq>(sender.sent[0].body);
  const MulChatCreateReq v2 = Decode<MulChatCreateReq>(sender.sent[1].body);
  EXPECT_EQ(v1.creator.text, kZhGbk);
  EXPECT_EQ(v1.invitees[0].text, "?");
  EXPECT_EQ(v2.creator.text, kZhUtf8);
  EXPECT_EQ(v2.invitees[0].text, "\xF0\x9F\x98\x80");

  // A version-1 answer's nicks reach the host and the store converted.
  MulChatCreateRes res;
  res.result = 0;
  res.key = 1;
  res.chatId = kChat;
  res.online = {Rec(kB, kZhGbk), Rec(kC, "c")};
  // The version-1 answer's code-page nick reaches the created event and the store as UTF-8, as
  // does the own nick set above.
  deliver(kUriMulChatCreateRes, res);
  EXPECT_EQ(seen.events, Events{"created 1 0 mc-1 [100002:" + kZhUtf8 + ",100003:c] []"});
  EXPECT_EQ(members(), "[100001:" + kZhUtf8 + ",100002:" + kZhUtf8 + ",100003:c]");
  // And go out again in each version's own form.
  sender.sent.clear();
  // Both topic requests are built from the UTF-8 store: version 1 converts the topic and every
  // member nick to the code page, and version 2 sends them unchanged.
  chat->SetTopic(kChatW, u"\u4e2d\u6587");
  chat->SetTopic2(kChatW, u"\u4e2d\u6587");
  ASSERT_EQ(sender.sent.size(), 2u);
  const MulChatTopicPacket t1 = Decode<MulChatTopicPacket>(sender.sent[0].body);
  const MulChatTopicPacket t2 = Decode<MulChatTopicPacket>(sender.sent[1].body);
  EXPECT_EQ(t1.topic, kZhGbk);
  EXPECT_EQ(Members(t1.members), "[100001:" + kZhGbk + ",100002:" + kZhGbk + ",100003:c]");
  EXPECT_EQ(t2.topic, kZhUtf8);
  EXPECT_EQ(Members(t2.members), "[100001:" + kZhUtf8 + ",100002:" + kZhUtf8 + ",100003:c]");
}

TEST_F(MulChatManagerTest, AnswersWithAResultKeepTheStoreAndAnUnknownChatsInviteAnswerIsOnlyLogged) {
  LogCapture cap;
  MulChatCreateRes failed;
  failed.result = 5;
  failed.key = 3;
  failed.chatId = kChat;
  failed.online = {Rec(kB, "b"), Rec(kC, "c")};
  // A nonzero result is reported along with its members, but no chat is stored.
  deliver(kUriMulChatCreateRes2, failed);
  MulChatCreateRes empty;
  empty.result = 0;
  empty.key = 4;
  empty.chatId = "mc-2";
  empty.offline = {Rec(kB, "b")};
  // A success with nobody online is reported, yet still stores no chat.
  deliver(kUriMulChatCreateRes2, empty);
  MulChatInviteRes invite;
  invite.result = 0;
  invite.chatId = "mc-3";
  invite.online = {Rec(kB, "b")};
  // An invite answer for a chat the store doesn't know produces no event, only the log line.
  deliver(kUriMulChatInviteRes2, invite);
  EXPECT_EQ(seen.events, (Events{"created 3 5 mc-1 [100002:b,100003:c] []", "created 4 0 mc-2 [] [100002:b]"}));
  EXPECT_FALSE(chat->store().HasChat(kChat));
  EXPECT_FALSE(chat->store().HasChat("mc-2"));
  EXPECT_TRUE(cap.has(1, "[CMulChatManager::OnInviteMulChatRes2] Owner:100001 strGuid:mc-3 isnot existing"));

  haveChat({Rec(kB, "b"), Rec(kC, "c")});
  invite.chatId = kChat;
  invite.online = {Rec(kC, "c"), Rec(200, "d")};
  invite.offline = {Rec(201, "e")};
  // For a known chat, only online members that are new (c was already in) are reported, along with
  // the offline ones, and only the new online member joins the store.
  deliver(kUriMulChatInviteRes2, invite);
  EXPECT_EQ(seen.events, Events{"invited mc-1 0 [200:d] [201:e]"});
  EXPECT_EQ(members(), "[100001:me,100002:b,100003:c,200:d]");
}

TEST_F(MulChatManagerTest, AnInvitationOfTheOwnUserOpensTheChatAndARepeatReportsOnlyWhatIsNew) {
  MulChatInviteReq req;
  req.chatId = kChat;
  req.inviter = Rec(kB, "b");
  req.members = {Rec(kB, "b"), Rec(kC, "c")};
  req.invitees = {Rec(kMe, "me"), Rec(200, "d")};
  // With the own user among the invitees, the chat is stored with its members and the other
  // invitees. The user's invitation is reported first, then the other invitees. The trailing flag
  // is 1 where the chat was new to the store and 0 for a known one, as the three deliveries show.
  deliver(kUriMulChatInvited2, req);
  EXPECT_EQ(seen.events, (Events{"invitedto mc-1 100002:b [100002:b,100003:c]",
                                 "membersinvited mc-1 100002:b [200:d] 1"}));
  EXPECT_EQ(members(), "[100001:me,100002:b,100003:c,200:d]");
  seen.events.clear();
  // The same invitation again brings nothing new, so there is no event.
  deliver(kUriMulChatInvited2, req);
  EXPECT_TRUE(seen.events.empty());
  req.members.push_back(Rec(201, "e"));
  req.invitees.push_back(Rec(202, "f"));
  // Only the new member and the new invitee are reported.
  deliver(kUriMulChatInvited2, req);
  EXPECT_EQ(seen.events, (Events{"added mc-1 [201:e]", "membersinvited mc-1 100002:b [202:f] 0"}));

  // Not invited himself: the members are reported as added.
  seen.events.clear();
  req.chatId = "mc-2";
  req.invitees = {Rec(200, "d")};
  // A chat the own user wasn't invited into reports its members as added, then the invitees.
  deliver(kUriMulChatInvited2, req);
  EXPECT_EQ(seen.events, (Events{"added mc-2 [100002:b,100003:c,201:e]", "membersinvited mc-2 100002:b [200:d] 1"}));
}

TEST_F(MulChatManagerTest, LeavingTheChatInsideAnInvitationStopsTheHandler) {
  // Leaving from inside the added notification removes the chat. The handler looks it up again and
  // stops, so the invitees neither store it again nor produce an invited event.
  seen.hook = [&](const std::string& line) {
    if (line.rfind("added", 0) == 0) chat->LeaveMulChat2(kChatW);
  };
  haveChat({Rec(kB, "b"), Rec(kC, "c")});
  MulChatInviteReq req;
  req.chatId = kChat;
  req.inviter = Rec(kB, "b");
  req.members = {Rec(201, "e")};
  req.invitees = {Rec(202, "f")};
  deliver(kUriMulChatInvited2, req);
  EXPECT_EQ(seen.events, Events{"added mc-1 [201:e]"});
  EXPECT_FALSE(chat->store().HasChat(kChat));  // not brought back by the invitees
}

TEST_F(MulChatManagerTest, MembersGoingOfflineDissolveTheChatAndTheRestOfTheListIsSkipped) {
  haveChat({Rec(kB, "b"), Rec(kC, "c")});
  MulChatMemberList list;
  list.chatId = kChat;
  list.members = {Rec(kC, "c"), Rec(kB, "b")};
  // c leaves the three-member chat. Removing b would leave the own user alone, so the chat
  // dissolves, naming b, and nothing after b in the list is handled.
  deliver(kUriMulChatOffline, list);
  EXPECT_EQ(seen.events, (Events{"left mc-1 100003:c", "dissolved mc-1 100002:b"}));
  EXPECT_FALSE(chat->store().HasChat(kChat));

  // The last other member gone: the remaining record is {0, ""}.
  MulChatStore store;
  // On the store directly: removing the last other member dissolves the chat and overwrites the
  // remaining record, here 7 and "x", with uid 0 and an empty nick.
  store.SetMyUid(kMe);
  store.AddMembers(kChat, {Rec(kMe, "me"), Rec(kB, "b")}, false);
  bool dissolved = false;
  UintStringPacket remaining(7, "x");
  store.RemoveMember(kChat, kB, dissolved, remaining, false);
  EXPECT_TRUE(dissolved);
  EXPECT_EQ(remaining.value, 0u);
  EXPECT_EQ(remaining.text, "");
}

TEST_F(MulChatManagerTest, ALeaveNoticeForgetsTheMembersDeliveries) {
  haveChat({Rec(kB, "b"), Rec(kC, "c"), Rec(200, "d")});
  chat->SayToMembers2(kChatW, Said(u"one"), 1);
  MulChatMemberPacket left;
  left.chatId = kChat;
  left.member = Rec(kC, "c");
  // c's leave removes c and forgets the delivery waiting on c, so the message still waits on b and
  // d.
  deliver(kUriMulChatLeft2, left);
  EXPECT_EQ(seen.events, Events{"left mc-1 100003:c"});
  EXPECT_EQ(members(), "[100001:me,100002:b,200:d]");
  // b acks seq 1, which leaves only d pending.
  deliver(kUriMulChatMessageAck, [] {
    StringUintUintPacket ack;
    ack.text = kChat;
    ack.first = kB;
    ack.second = 1;
    return ack;
  }());
  left.member = Rec(200, "d");
  deliver(kUriMulChatLeft2, left);  // c is gone already: d was the last one missing
  // With d gone, only the own user and b remain and the chat dissolves; the last pending member is
  // forgotten, so the tracker stops.
  EXPECT_FALSE(chat->tracker().isRunning());
  EXPECT_EQ(seen.events.back(), "dissolved mc-1 100002:b");
}

TEST_F(MulChatManagerTest, TopicsAndStatuses) {
  MulChatTopicPacket topic;
  topic.chatId = kChat;
  topic.topic = kZhGbk;
  topic.members = {Rec(kMe, "me"), Rec(kB, "b")};
  // A topic listing two members stores no chat, yet the topic still reaches the host, converted to
  // UTF-8.
  deliver(kUriMulChatTopic, topic);
  EXPECT_EQ(seen.events, Events{"topic mc-1 " + kZhUtf8});
  EXPECT_FALSE(chat->store().HasChat(kChat));
  seen.events.clear();
  topic.members.push_back(Rec(kC, "c"));
  topic.topic = kZhUtf8;
  // With three members, the unknown chat is stored and reported as added before the topic.
  deliver(kUriMulChatTopic2, topic);
  EXPECT_EQ(seen.events, (Events{"added mc-1 [100001:me,100002:b,100003:c]", "topic mc-1 " + kZhUtf8}));
  EXPECT_EQ(members(), "[100001:me,100002:b,100003:c]");

  seen.events.clear();
  MulChatMemberStatusPacket notice;
  notice.chatId = kChat;
  notice.uid = kB;
  notice.status = 3;
  // A pushed notice reports the uid with its status.
  deliver(kUriMulChatMemberStatus, notice);
  MulChatStatusRes answer;
  answer.chatId = kChat;
  deliver(kUriMulChatStatusRes, answer);  // an empty map: nobody told
  answer.statuses.statuses[kC].status = 9;
  answer.statuses.statuses[kC].clientType = 1;
  answer.statuses.statuses[kB].clientType = 2;
  // Each entry of the answer's map reports one uid. The event carries the entry's client type, so
  // c reports 1 and not its status 9.
  deliver(kUriMulChatStatusRes, answer);
  EXPECT_EQ(seen.events, (Events{"status mc-1 100002 3", "status mc-1 100002 2", "status mc-1 100003 1"}));
}

TEST_F(MulChatManagerTest, MessagesAreTrackedUntilAckedAndTheMissingMemberIsReportedAfterAMinute) {
  haveChat({Rec(kB, "b"), Rec(kC, "c")});
  sender.sent.clear();
  // The version-1 message carries every member, the guid and the send time. The clock's
  // 1700000000000 ms gives 1700000000 s with sub-second 0, and the body is the text packed as
  // TextChat4Im.
  chat->SayToMembers(kChatW, Said(u"hello"), 9, 1234);
  ASSERT_EQ(sent(kUriMulChatMessage).size(), 1u);
  const MulChatMessage msg = Decode<MulChatMessage>(sent(kUriMulChatMessage)[0].body);
  EXPECT_EQ(msg.chatId, kChat);
  EXPECT_EQ(Members(msg.members), "[100001:me,100002:b,100003:c]");
  EXPECT_EQ(msg.sender.value, kMe);
  EXPECT_EQ(msg.seqId, 9u);
  EXPECT_EQ(msg.sendTime, 1700000000u);
  EXPECT_EQ(msg.subSecond, 0u);
  EXPECT_EQ(msg.clientGuid, 1234u);
  EXPECT_EQ(Decode<TextChat4Im>(msg.body).chat.text, u"hello");
  EXPECT_TRUE(chat->tracker().isRunning());

  StringUintUintPacket ack;
  ack.text = kChat;
  ack.first = kB;
  ack.second = 9;
  // Every ack is reported as delivered, the repeated one included, but only the first changes what
  // is tracked.
  deliver(kUriMulChatMessageAck, ack);
  deliver(kUriMulChatMessageAck, ack);  // told again, changes nothing
  EXPECT_EQ(seen.events, (Events{"delivered mc-1 100002:b 9", "delivered mc-1 100002:b 9"}));
  seen.events.clear();
  // At 50 s nothing has expired. The tick at 60 s reports c, who never acked, and with nothing
  // left the tracker stops.
  hostloop::Advance(50000);
  EXPECT_TRUE(seen.events.empty());
  hostloop::Advance(10000);  // the tick at 60 s
  EXPECT_EQ(seen.events, Events{"undelivered mc-1 100003:c 9 hello"});
  EXPECT_FALSE(chat->tracker().isRunning());

  // Sent where the own user is the only member: not tracked.
  haveChat({Rec(kMe, "me")}, kUriMulChatCreateRes2, "mc-2");
  // The message is still sent, but with no other member there is nothing to track.
  chat->SayToMembers2(u"mc-2", Said(u"alone"), 10);
  EXPECT_EQ(sent(kUriMulChatMessage2).size(), 1u);
  EXPECT_FALSE(chat->tracker().isRunning());
  // To an unknown chat: nothing.
  chat->SayToMembers2(u"mc-9", Said(u"lost"), 11);
  EXPECT_EQ(sent(kUriMulChatMessage2).size(), 1u);
}

TEST_F(MulChatManagerTest, TheHostMayLeaveOrResetFromTheUndeliveredReport) {
  haveChat({Rec(kB, "b"), Rec(kC, "c")});
  chat->SayToMembers2(kChatW, Said(u"one"), 1);
  chat->SayToMembers2(kChatW, Said(u"two"), 2);
  // At the first report the host leaves and resets. Every expired entry is still reported, but
  // after the leave the chat is unknown, so the later reports carry empty nicks.
  seen.hook = [&](const std::string& line) {
    if (line.rfind("undelivered", 0) != 0) return;
    chat->LeaveMulChat2(kChatW);
    chat->Reset();
  };
  hostloop::Advance(60000);
  // Every expired report is made; the members are unknown after the leave.
  EXPECT_EQ(seen.events, (Events{"undelivered mc-1 100002:b 1 one", "undelivered mc-1 100003: 1 one",
                                 "undelivered mc-1 100002: 2 two", "undelivered mc-1 100003: 2 two"}));
  EXPECT_FALSE(chat->tracker().isRunning());
}

TEST_F(MulChatManagerTest, NoTickReachesADestroyedService) {
  haveChat({Rec(kB, "b"), Rec(kC, "c")});
  chat->SayToMembers2(kChatW, Said(u"one"), 1);
  chat->Reset();  // the timer stops at its next tick...
  chat.reset();   // ...which must not come now
  // Seventy seconds pass over the destroyed service without a single event.
  hostloop::Advance(70000);
  EXPECT_TRUE(seen.events.empty());
}

// A version-1 message from b with a code-page nick, sent at 1700000000 s plus sub-second part
// 123456, with guid 77.
MulChatMessage FromB(uint32_t seqId, MulChatMembers members) {
  MulChatMessage msg;
  msg.chatId = kChat;
  msg.members = std::move(members);
  msg.sender = Rec(kB, kZhGbk);
  msg.body = sox::PacketToString(TextChatPacket(Said(u"hey")));
  msg.seqId = seqId;
  msg.sendTime = 1700000000;
  msg.subSecond = 123456;
  msg.clientGuid = 77;
  return msg;
}

TEST_F(MulChatManagerTest, ReceivedMessagesAreAckedFirstThenDelivered) {
  // Version 2: the id from the send time; no membership check.
  MulChatMessage2 v2 = FromB(1, {Rec(kB, "b")});  // without the guid
  v2.sender.text = kZhUtf8;
  deliver(kUriMulChatMessage2, v2);
  // Version 1 from a member of a new chat of three: the chat is stored.
  deliver(kUriMulChatMessage, FromB(2, {Rec(kMe, "me"), Rec(kB, kZhGbk), Rec(kC, "c")}));
  // Version 1 without a guid: id 0.
  const MulChatMessage2 noGuid = FromB(3, {});
  // Built as a MulChatMessage2, this body has no guid, and the version-1 handler reports id 0. Its
  // empty member list changes no members.
  deliver(kUriMulChatMessage, noGuid);
  EXPECT_EQ(seen.events, (Events{"message mc-1 100002:" + kZhUtf8 + " 1700000000 1 1700000000123456 hey",
                                 "added mc-1 [100001:me,100002:" + kZhUtf8 + ",100003:c]",
                                 "message mc-1 100002:" + kZhUtf8 + " 1700000000 2 77 hey",
                                 "message mc-1 100002:" + kZhUtf8 + " 1700000000 3 0 hey"}));
  // Each message is acked with chat, sender and seq, in arrival order.
  const std::vector<SentPacket> acks = sent(kUriMulChatMessageAck);
  ASSERT_EQ(acks.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const StringUintUintPacket ack = Decode<StringUintUintPacket>(acks[i].body);
    EXPECT_EQ(ack.text, kChat);
    EXPECT_EQ(ack.first, kB);
    EXPECT_EQ(ack.second, i + 1);
  }
}

TEST_F(MulChatManagerTest, AVersion1MessageFromANonMemberIsAckedNotDelivered) {
  LogCapture cap;
  haveChat({Rec(kC, "c"), Rec(200, "d")});
  // b is not among the stored members, so the message is acked and logged but never delivered.
  deliver(kUriMulChatMessage, FromB(4, {Rec(kC, "c")}));
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(sent(kUriMulChatMessageAck).size(), 1u);
  EXPECT_TRUE(cap.has(1,
                      "[CMulChatManager::OnMulChatMessage] Owner:100001 strGuid:mc-1 uSenderId:100002 uSeqId:4, but "
                      "not in the mulchat, may SenderId:100002 online statues error!!!!"));
}

TEST_F(MulChatManagerTest, BrokenBodiesAreUnpackErrorsAfterTheAckAndHostileCountsAllocateNothing) {
  LogCapture cap;
  MulChatMessage msg = FromB(5, {});
  // A one-byte body can't be unpacked; the ack still goes out before the error is logged, and
  // nothing is delivered.
  msg.body = "\x01";
  deliver(kUriMulChatMessage, msg);
  EXPECT_EQ(sent(kUriMulChatMessageAck).size(), 1u);
  EXPECT_TRUE(cap.has(1, "Unpack error, uri: 27 - 32"));
  EXPECT_TRUE(seen.events.empty());

  // A member count, and a status map count, far beyond the bytes.
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // The count 0x7FFFFFFF has no bytes after it. Each handler must log one unpack error and report
  // nothing.
  pk << std::string(kChat) << uint32_t{0x7FFFFFFF};
  const std::string huge(pk.data(), pk.size());
  cap.clear();
  deliver(kUriMulChatOffline, huge);
  deliver(kUriMulChatStatusRes, huge);
  EXPECT_EQ(cap.count(1, "Unpack error, uri: 29 - 32"), 1u);
  EXPECT_EQ(cap.count(1, "Unpack error, uri: 34 - 32"), 1u);
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(MulChatManagerTest, TheMessageIdAnswerGivesSecondsTimesAMillionPlusTheSubSecondPart) {
  MulChatMessageIdRes res;
  res.chatId = kChat;
  res.seqId = 4;
  res.seconds = 1700000000;
  res.subSecond = 0;
  // Seconds 1700000000 with sub-second 0 give 1700000000 × 1000000 + 0 = 1700000000000000.
  deliver(kUriMulChatMessageId, res);
  EXPECT_EQ(seen.events, Events{"msgid mc-1 4 1700000000 1700000000000000"});
  EXPECT_EQ(MulChatMessageId(1700000000, 123456), "1700000000123456");
}

}  // namespace
}  // namespace protocol::im
