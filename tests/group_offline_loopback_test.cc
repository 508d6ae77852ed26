// What a group member misses while offline, through the whole module (A)
// against the group servers and the offline store on loopback, with another
// member as a plain wire client (B): a small group chat message sent while A
// was offline is served to A after his login and deleted there; a group
// notification broadcast while A was offline is served after his login,
// replayed and deleted; a group-temporary message the chat relay cannot
// deliver is saved for its peer, A hears that it arrived and never that it
// failed.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "chat/chat_records.h"
#include "chatcore/gchat.h"
#include "chatcore/goffline_action.h"
#include "chatcore/goffline_msg.h"
#include "chatcore/im_chat.h"
#include "chatcore/module_msg.h"
#include "groups/group_list.h"
#include "login/im_login.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/group_rig.h"
#include "tests/support/link_harness.h"
#include "tests/support/strand_settle.h"
#include "testserver/chat_relay.h"
#include "testserver/front_server.h"
#include "testserver/group_manage_server.h"
#include "testserver/group_offline_server.h"
#include "testserver/group_server.h"
#include "testserver/im_wire.h"
#include "testserver/wire.h"

namespace {

using grouptest::kUserA;
using grouptest::kUserB;
using grouptest::SavedNotices;
using linktest::Until;
using Strings = std::vector<std::string>;

constexpr uint32_t kGid = 5;
constexpr uint32_t kFolder = 51;

class ChatSeen final : public protocol::IChatWatcher {
 public:
  void onArriveGOfflineMsg(const std::vector<protocol::GOfflineMsgItem>& items) override {
    for (const auto& i : items) {
      lines.push_back("stored " + std::to_string(i.senderUid) + " " + std::to_string(i.text.contextId) + " " +
                      protocol::im::testing::Utf8(i.text.text));
    }
  }
  void onArriveMsg4GrpRes(const std::u16string& peer, const uint32_t& seqId, const std::u16string& context) override {
    lines.push_back("arrived " + protocol::im::testing::Utf8(peer) + " " + std::to_string(seqId) + " " +
                    protocol::im::testing::Utf8(context));
  }
  void onSendMsgFail(const std::u16string& peer, const protocol::TextChat&, const uint32_t& code) override {
    lines.push_back("fail " + protocol::im::testing::Utf8(peer) + " " + std::to_string(code));
  }
  std::vector<std::string> lines;
};

// A small group chat message as the group chat service sends it.
std::string GroupMessage(uint32_t receiver, uint32_t msgId, const std::u16string& text) {
  protocol::im::ImTextChat chat;
  chat.text = text;
  protocol::im::GChatMsgEnvelope envelope;
  envelope.groupId = kGid;
  envelope.receiverId = receiver;
  envelope.msgId = msgId;
  envelope.body = sox::PacketToString(chat);
  return sox::PacketToString(envelope);
}

// The service envelope a client sends: uids, service ids, URI, body.
std::string ServiceEnvelope(uint32_t uid, uint32_t service, uint32_t uri, const std::string& body) {
  testserver::WireWriter w;
  w.u32(1).u32(uid).u32(1).u32(service).u32(uri).varstr32(body);
  return w.bytes();
}

class GroupOfflineLoopbackTest : public grouptest::GroupRig {
 protected:
  GroupOfflineLoopbackTest() {
    rosters.befriend(kUserA, kUserB);
    groups.setGroup({kGid, kUserB, {kUserA, kUserB}, {}, {{kFolder, {kUserB}}}, {}});
    makeModule(host);
    module->getImChat()->addWatcher(&chatSeen);
    module->getGofflineMsg()->addWatcher(&saved);
  }
  ~GroupOfflineLoopbackTest() override {
    module->getImChat()->removeWatcher(&chatSeen);
    module->getGofflineMsg()->removeWatcher(&saved);
    stop();
  }

  testserver::GroupManageServices manage{front, groups};
  testserver::ChatRelay chatRelay{front, &udp};
  testserver::GroupOfflineServices offline{front, groups};
  testhost::NullHost host;
  ChatSeen chatSeen;
  SavedNotices saved;
};

TEST_F(GroupOfflineLoopbackTest, AMessageSentWhileTheMemberWasOfflineArrivesAfterHisLoginAndIsDeleted) {
  loginB();
  peer->send(testserver::kUriServiceEnvelope,
             ServiceEnvelope(kGid, 51, testserver::kUriGChatEnvelopeMsg,
                             GroupMessage(kUserA, 77, u"while you were away")));
  ASSERT_TRUE(Until([&] { return offline.keptMessages(kUserA).size() == 1; }));
  loginA();
  module->getGofflineMsg()->Get();
  ASSERT_TRUE(Until([&] { return !chatSeen.lines.empty(); }));
  EXPECT_EQ(chatSeen.lines, (Strings{"stored 100002 77 while you were away"}));
  // The module's delete reached the store.
  ASSERT_TRUE(Until([&] { return offline.keptMessages(kUserA).empty(); }));
  EXPECT_EQ(front.script().count(testserver::kUriDelGOfflineMsg), 1u);
  // Nothing is left: the next fetch shows nothing and deletes nothing.
  module->getImChat()->GetGOfflineMsg();
  ASSERT_TRUE(Until([&] { return cap.count(1, "[imChat::OnGetGOfflineMsgRes] ok") == 2; }));
  EXPECT_EQ(chatSeen.lines.size(), 1u);
  EXPECT_EQ(front.script().count(testserver::kUriDelGOfflineMsg), 1u);
}

TEST_F(GroupOfflineLoopbackTest, TheModulesMessageToAnOfflineMemberIsKeptForHim) {
  loginA();
  protocol::GChatText text;
  text.text = u"see you later";
  module->getGChat()->SendMessage(kGid, kUserB, 12, text);
  ASSERT_TRUE(Until([&] { return offline.keptMessages(kUserB).size() == 1; }));
  const testserver::GroupOfflineServices::KeptMsg kept = offline.keptMessages(kUserB)[0];
  EXPECT_EQ(kept.sender, kUserA);
  EXPECT_EQ(kept.contextId, 12u);
  protocol::im::GChatMsgEnvelope envelope;
  ASSERT_TRUE(sox::StringToPacket(kept.envelope, envelope));
  EXPECT_EQ(envelope.groupId, kGid);
  EXPECT_EQ(envelope.receiverId, kUserB);
  protocol::im::ImTextChat chat;
  ASSERT_TRUE(sox::StringToPacket(envelope.body, chat));
  EXPECT_EQ(chat.text, u"see you later");
  // B picks it up with his own login.
  loginB();
  peer->send(testserver::kUriGetGOfflineMsg, "");
  ASSERT_TRUE(Until([&] { return !peer->bodies(testserver::kUriGOfflineMsgList).empty(); }));
  const std::string list = peer->bodies(testserver::kUriGOfflineMsgList)[0];
  testserver::WireReader r(list);
  EXPECT_EQ(r.u32(), 200u);
  EXPECT_EQ(r.u32(), 1u);
  EXPECT_EQ(r.u32(), kUserA);
}

TEST_F(GroupOfflineLoopbackTest, AGroupNotificationMissedWhileOfflineIsReplayedAfterLoginAndDeleted) {
  loginB();
  // B adds A to a folder while A is away: the broadcast finds no session of A.
  testserver::WireWriter add;
  add.u32(kGid).u32(kUserA).u32(kFolder).u8(2);
  peer->send(14662, add.bytes());
  ASSERT_TRUE(Until([&] { return offline.keptActions(kUserA).size() == 1; }));
  EXPECT_EQ(offline.keptActions(kUserA)[0].uri, 40006u);
  loginA();
  const std::string replayed =
      "[protocol::ginfo::CGInfoManager::OnAddUserToFolderNotify] Response (RC=200,GID=5,FID=51,ReqUID=100002,"
      "NewUID=100001,Type=2)";
  EXPECT_EQ(cap.count(1, replayed), 0u);
  module->getGofflineAction()->Get();
  ASSERT_TRUE(Until([&] { return cap.count(1, replayed) == 1; }));
  ASSERT_TRUE(Until([&] { return offline.keptActions(kUserA).empty(); }));
  EXPECT_EQ(front.script().count(testserver::kUriDelOfflineActions), 1u);
  // An empty answer deletes nothing.
  module->getGofflineAction()->Get();
  ASSERT_TRUE(Until([&] {
    return cap.count(1, "[CGofflineAction::protocol::goffline::CGofflineAction::OnGetOfflineActionRes] ok") == 2;
  }));
  EXPECT_EQ(front.script().count(testserver::kUriDelOfflineActions), 1u);
  EXPECT_EQ(cap.count(1, replayed), 1u);
}

TEST_F(GroupOfflineLoopbackTest, AGroupTemporaryMessageForAnOfflinePeerIsSavedAndNeverReportedFailed) {
  loginA();
  protocol::TextChat4Grp text;
  text.contextId = kGid;
  text.text = u"are you there";
  module->getImChat()->SayToGrpPeer(u"100002_@U", 9, 0, text);
  ASSERT_TRUE(Until([&] { return !saved.lines.empty(); }));
  EXPECT_EQ(saved.lines, (Strings{"5 100002 9 200"}));
  ASSERT_TRUE(Until([&] { return !chatSeen.lines.empty(); }));
  EXPECT_EQ(chatSeen.lines, (Strings{"arrived 100002_@U 9 5_@U"}));
  // Well past the resend schedule's give-up.
  for (int tick = 0; tick < 25; ++tick) {
    strandtest::AdvanceSettled(10000);
    strandtest::Settle();
  }
  EXPECT_EQ(chatSeen.lines, (Strings{"arrived 100002_@U 9 5_@U"}));
  // Both links' copies were saved once, for the peer.
  EXPECT_EQ(offline.savedNotices(), 1u);
  ASSERT_EQ(offline.keptMessages(kUserB).size(), 1u);
  EXPECT_EQ(offline.keptMessages(kUserB)[0].sender, kUserA);
  EXPECT_EQ(offline.keptMessages(kUserB)[0].contextId, kGid);
}

}  // namespace
