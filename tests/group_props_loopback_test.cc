// Group properties through the whole module after a login (A), with another
// member as a plain wire client (B), against the group, property and signing
// servers on loopback with the manual clock. The test answers the module's
// channel questions as the host would.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "chatcore/ginfo.h"
#include "chatcore/gmember_info.h"
#include "chatcore/gproperty.h"
#include "chatcore/module_msg.h"
#include "engine/packet.h"
#include "engine/text_convert.h"
#include "groups/ginfo.h"
#include "groups/ginfo_test_recorder.h"
#include "groups/gprops_packets.h"
#include "groups/gprops_test_recorder.h"
#include "groups/group_list.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/group_rig.h"
#include "tests/support/link_harness.h"
#include "tests/support/null_host.h"
#include "tests/support/strand_settle.h"
#include "testserver/front_server.h"
#include "testserver/group_manage_server.h"
#include "testserver/group_server.h"
#include "testserver/member_info_server.h"
#include "testserver/property_server.h"
#include "testserver/wire.h"

namespace {

using grouptest::kUserA;
using grouptest::kUserB;
using linktest::Until;
using Strings = std::vector<std::string>;

constexpr uint32_t kClub = 30;

// Keeps the channel questions the module posts.
class Host final : public testhost::NullHost {
 public:
  // Wraps `msg` in a unique_ptr first, so every posted message is deleted when this returns, even
  // one of another type that is ignored. On channel 1 it counts the my-channels questions and
  // keeps each decoded ChannelRealIdPacket question in arrival order; a body that does not decode
  // is dropped without a trace.
  void onModuleMsg(uint32_t, uint32_t channel, protocol::ModuleMsg* msg) override {
    std::unique_ptr<protocol::ModuleMsg> owned(msg);
    if (msg->type != protocol::ChannelQuestionMsg::kType) return;
    // The static_cast relies on the type check just above; any other message type has already
    // returned.
    const auto& question = static_cast<const protocol::ChannelQuestionMsg&>(*msg);
    if (channel == 1 && question.uri == protocol::gprops::kMyChannelsQuestionUri) ++channelListQuestions;
    if (channel != 1 || question.uri != protocol::gprops::ChannelRealIdPacket::uri) return;
    protocol::gprops::ChannelRealIdPacket packet;
    if (sox::StringToPacket(question.body, packet)) questions.push_back(packet);
  }
  // Open questions, oldest first; AnswerAsHost takes them from the front, so two open questions
  // are answered in the order the module asked them.
  std::vector<protocol::gprops::ChannelRealIdPacket> questions;
  int channelListQuestions = 0;
};

// Counts the member records reported, by kind.
class MemberCounter final : public protocol::IGMemberInfoWatcher {
 public:
  void OnGMemberInfoSimple(const std::vector<const protocol::GMemberInfoSimple*>& records) override {
    simple += records.size();
  }
  // Besides the count, keeps each detail record's group nickname as a narrow string, which
  // AMemberSetsHisNicknameSigned compares.
  void OnGMemberInfoDetail(const std::vector<const protocol::GMemberInfoDetail*>& records) override {
    detail += records.size();
    for (const auto* r : records) nicks.push_back(protocol::WStringToString(r->gnick));
  }
  size_t simple = 0;
  size_t detail = 0;
  std::vector<std::string> nicks;
};

// Serializes roles the way the module stores them in group properties, so the test compares
// creation properties byte for byte against this packet.
std::string ChannelBytes(const protocol::ChannelRoles& roles) {
  protocol::gprops::ChannelRoleMap map;
  map.roles = roles;
  return sox::PacketToString(map);
}

class GroupPropsLoopbackTest : public grouptest::GroupRig {
 protected:
  // Group 30 is owned by B, with A and B both members; the Host subclass replaces the plain null
  // host so channel questions can be seen and answered.
  GroupPropsLoopbackTest() {
    rosters.befriend(kUserA, kUserB);
    testserver::TestGroup club;
    club.gid = kClub;
    club.owner = kUserB;
    club.members = {kUserA, kUserB};
    groups.setGroup(club);
    makeModule(host);
    ginfo = dynamic_cast<protocol::ginfo::GInfo*>(module->getGInfo());
    props = module->getGProperty();
    ginfo->addWatcher(&results);
    props->addWatcher(&seen);
    module->getGmemberInfo()->addWatcher(&counted);
  }
  // Watchers come off in the reverse order they went on, and before stop().
  ~GroupPropsLoopbackTest() override {
    module->getGmemberInfo()->removeWatcher(&counted);
    props->removeWatcher(&seen);
    ginfo->removeWatcher(&results);
    stop();
  }

  // A logs in and gets his credit before B logs in, so B's client is connected when A's requests
  // reach the servers.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(loginA());
    giveCredit();
    ASSERT_NO_FATAL_FAILURE(loginB());
  }

  void Hear(const Strings& lines) { grouptest::HearNext(seen.lines, lines); }

  // Answers the oldest open question as the host does, through a host message.
  void AnswerAsHost(uint32_t resolved) {
    // Copies the oldest question and only sets resolvedId, so every other field goes back
    // unchanged; the module can then match the answer to its open question. The answer goes in
    // through handleMessage with result 200, as a host message would.
    ASSERT_TRUE(Until([&] { return !host.questions.empty(); }));
    protocol::gprops::ChannelRealIdPacket answer = host.questions.front();
    host.questions.erase(host.questions.begin());
    answer.resolvedId = resolved;
    protocol::ChannelAnswerMsg msg;
    msg.code = protocol::gprops::ChannelRealIdPacket::kAnswerUri;
    msg.result = 200;
    msg.packet = sox::PacketToString(answer);
    module->handleMessage(&msg);
  }

  testserver::GroupManageServices manage{front, groups};
  // Declared after `manage` because it is given &manage; members are built in declaration order,
  // so moving this line up would hand it an unbuilt object.
  testserver::PropertyServices properties{front, groups, &manage};
  testserver::MemberInfoServices members{front, groups};
  Host host;
  protocol::ginfo::GInfoRecorder results;
  protocol::gprops::GPropsRecorder seen;
  MemberCounter counted;
  protocol::ginfo::GInfo* ginfo = nullptr;
  protocol::IGPropertyHost* props = nullptr;
};

// Creation waits for the host to resolve short channel 31. An answer naming channel 32 matches no
// open question and is logged and dropped. The real answer 7 then goes into the creation
// properties, next to the original 31. Reading the properties back asks the host for the long id
// of 7, and the answer 31 is shown.
TEST_F(GroupPropsLoopbackTest, AChannelModeGroupIsCreatedWithTheIdTheHostGives) {
  protocol::GroupProps voice;
  voice.name = u"Voice";
  voice.authMode = 3;
  voice.channels = {{31, 1}};
  ginfo->NewGroup(voice);
  ASSERT_TRUE(Until([&] { return !host.questions.empty(); }));
  EXPECT_EQ(host.questions.front().channelId, 31u);
  EXPECT_TRUE(host.questions.front().isShort);
  // Nothing reaches the manage server while the channel question is still open.
  EXPECT_FALSE(manage.creationProps(testserver::GroupManageServices::kFirstGid).has_value());

  // A forged answer for another channel is not taken.
  protocol::gprops::ChannelRealIdPacket forged = host.questions.front();
  forged.channelId = 32;
  forged.resolvedId = 99;
  protocol::ChannelAnswerMsg msg;
  msg.code = 55047;
  msg.packet = sox::PacketToString(forged);
  module->handleMessage(&msg);

  AnswerAsHost(7);
  ASSERT_TRUE(Until([&] { return results.lines.size() >= 1; }));
  EXPECT_EQ(results.lines.front(), "newgroupres 200 1000");
  std::optional<std::string> created = manage.creationProps(testserver::GroupManageServices::kFirstGid);
  ASSERT_TRUE(created.has_value());
  testserver::WireReader r(*created);
  std::map<uint16_t, std::string> map;
  // Creation properties are a u32 count followed by that many pairs, each a u16 key and a varstr
  // value.
  for (uint32_t n = r.u32(); n > 0; --n) {
    const uint16_t key = r.u16();
    map[key] = r.varstr();
  }
  EXPECT_EQ(map[0x316], ChannelBytes({{7, 1}}));
  EXPECT_EQ(map[0x317], ChannelBytes({{31, 1}}));
  EXPECT_EQ(cap.countContaining("No such channel question, answer dropped"), 1u);
  // The property server tells the creator the new group's properties.
  Hear({"newgroupprops 200 1000"});
  // Shown from the cache with the long id the host gives for channel 7.
  props->GetGroupProps({testserver::GroupManageServices::kFirstGid});
  ASSERT_TRUE(Until([&] { return !host.questions.empty(); }));
  EXPECT_EQ(host.questions.front().channelId, 7u);
  EXPECT_FALSE(host.questions.front().isShort);
  AnswerAsHost(31);
  Hear({"groupprops gid=1000 name=Voice authmode=3 channels=31:1"});
}

// The rename goes through one signing request and one update, both with valid signatures. The
// module's watcher then hears the new name, and B is sent the change, starting with A's uid and
// then the group id.
TEST_F(GroupPropsLoopbackTest, ARenameIsSignedAnsweredAndToldToTheOtherMember) {
  properties.setGroupProps(kClub, {{0x300, "Club"}});
  props->GetGroupProps({kClub});
  Hear({"groupprops gid=30 name=Club authmode=0 channels="});

  protocol::GroupProps renamed;
  renamed.gid = kClub;
  renamed.name = u"Den";
  props->UpdateGroupProps(renamed, 0x0001);
  Hear({"updategroupprops 200 30", "groupprops gid=30 name=Den authmode=0 channels="});
  EXPECT_EQ(properties.requests(testserver::kUriSign).size(), 1u);
  EXPECT_EQ(properties.requests(testserver::kUriUpdateGroupProps).size(), 1u);
  EXPECT_EQ(properties.badSigns(), 0u);
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriGroupPropsChange).size() == 1; }));
  const std::string told = peer->bodies(testserver::kUriGroupPropsChange)[0];
  testserver::WireReader change(told);
  EXPECT_EQ(change.u32(), kUserA);
  EXPECT_EQ(change.u32(), kClub);

  // B's own change, signed as the signing service would, reaches A.
  testserver::WireWriter update;
  // 0xFFFFFFFF stands in the fourth u32 until signing. It sits at offset 12, after three u32s (B,
  // 30, 30), so SignOf is computed over the body with the placeholder and then written over those
  // 4 bytes.
  update.u32(kUserB).u32(kClub).u32(kClub).u32(0xFFFFFFFF).u32(kClub).u32(1).u16(0x300).varstr("Hall").u16(1);
  std::string body = update.bytes();
  const uint32_t signValue = testserver::SignOf(body);
  body.replace(12, 4, testserver::WireWriter().u32(signValue).bytes());
  peer->send(testserver::kUriUpdateGroupProps, body);
  Hear({"groupprops gid=30 name=Hall authmode=0 channels="});
  EXPECT_EQ(properties.groupProps(kClub)->at(0x300), "Hall");
}

// The server answers only the first of three groups. After the limit is lifted and the clock is
// moved on, the module's second request holds a count of 2 and only gids 31 and 32, not 30.
TEST_F(GroupPropsLoopbackTest, APartialAnswerIsRetriedForTheRestOnly) {
  for (uint32_t gid : {30u, 31u, 32u}) properties.setGroupProps(gid, {{0x300, "g" + std::to_string(gid)}});
  properties.answerAtMost(1);
  props->GetGroupProps({30, 31, 32});
  Hear({"groupprops gid=30 name=g30 authmode=0 channels="});
  properties.answerAtMost(0);
  strandtest::UntilWithClock([&] { return properties.requests(testserver::kUriGetGroupProps).size() >= 2; }, 20000,
                             1000);
  const Strings asked = properties.requests(testserver::kUriGetGroupProps);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[1], testserver::WireWriter().u32(2).u32(31).u32(32).bytes());
  Hear({"groupprops gid=31 name=g31 authmode=0 channels=", "groupprops gid=32 name=g32 authmode=0 channels="});
}

// Asks in chunks of 128: 300 = 128 + 128 + 44. With at most 100 answered per read, 100 + 100 + 44
// = 244 arrive. The 28 missing from each full chunk are asked again: uids 101..128 and 229..256,
// and both 101 % 128 and 229 % 128 are 101.
TEST_F(GroupPropsLoopbackTest, MemberInformationOf300MembersIsAskedInChunksAndRetriedForTheRest) {
  std::vector<uint32_t> uids;
  for (uint32_t uid = 1; uid <= 300; ++uid) {
    uids.push_back(uid);
    members.setInfo(kClub, uid, {"m" + std::to_string(uid), 1, {}, false});
  }
  members.answerAtMost(100);
  module->getGmemberInfo()->GetGMemberInfoSimple({{kClub, uids}});
  ASSERT_TRUE(Until([&] { return counted.simple == 244; }));
  auto reads = members.reads();
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].at(kClub).size(), 128u);
  EXPECT_EQ(reads[1].at(kClub).size(), 128u);
  EXPECT_EQ(reads[2].at(kClub).size(), 44u);

  members.answerAtMost(0);
  strandtest::UntilWithClock([&] { return counted.simple == 300; }, 20000, 1000);
  ASSERT_EQ(counted.simple, 300u);
  reads = members.reads();
  ASSERT_GE(reads.size(), 5u);
  for (size_t i = 3; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].at(kClub).size(), 28u);
    EXPECT_EQ(reads[i].at(kClub).front() % 128, 101u);
  }
}

// The compressed answers fill the cache just as plain ones do: all 300 arrive in three reads with
// no retry. The coded answer for three uids given out of order adds one read and brings the count
// to 303.
TEST_F(GroupPropsLoopbackTest, CompressedAndCodedMemberInformationFillsTheCacheAsPlainDoes) {
  std::vector<uint32_t> uids;
  for (uint32_t uid = 1; uid <= 300; ++uid) {
    uids.push_back(uid);
    members.setInfo(kClub, uid, {"m" + std::to_string(uid), 1, {}, false});
  }
  // 128, 128 compressed as 3646; the last 44 plain.
  members.zipAbove(100);
  module->getGmemberInfo()->GetGMemberInfoSimple({{kClub, uids}});
  ASSERT_TRUE(Until([&] { return counted.simple == 300; }));
  EXPECT_EQ(members.reads().size(), 3u);

  // Members of another group, coded as 3902.
  constexpr uint32_t kOther = 31;
  members.zipAbove(0);
  members.answerCoded(true);
  for (uint32_t uid : {7u, 300000u, 5u}) members.setInfo(kOther, uid, {"c" + std::to_string(uid), 0, {}, false});
  module->getGmemberInfo()->GetGMemberInfoSimple({{kOther, {300000, 5, 7}}});
  ASSERT_TRUE(Until([&] { return counted.simple == 303; }));
  EXPECT_EQ(members.reads().size(), 4u);
}

// Setting A's own nickname reports one detail record and one simple record. Its signature passes
// the member server's check, and B is told of the change.
TEST_F(GroupPropsLoopbackTest, AMemberSetsHisNicknameSigned) {
  protocol::GMemberInfoDetail mine;
  mine.gid = kClub;
  mine.uid = kUserA;
  mine.gnick = u"Ace";
  module->getGmemberInfo()->SetGMemberInfo(mine);
  ASSERT_TRUE(Until([&] { return counted.detail == 1 && counted.simple == 1; }));
  EXPECT_EQ(counted.nicks, (std::vector<std::string>{"Ace"}));
  EXPECT_EQ(members.badSigns(), 0u);
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriMemberInfoChange).size() == 1; }));
}

// The channel list is asked of the host on channel 1 and answered by a host message carrying a
// uint32 map, which is reported as long:short pairs. GetShortChnId asks with isShort false, and
// the host's 12 is reported against 77.
TEST_F(GroupPropsLoopbackTest, ChannelQuestionsOfGroupManagementGoThroughTheHost) {
  // The user's channel list: asked of the host, answered with 55559.
  ginfo->GetMyChannels();
  ASSERT_TRUE(Until([&] { return host.channelListQuestions == 1; }));
  protocol::Uint32MapPacket channels;
  channels.values = {{5000, 7}};
  protocol::ChannelAnswerMsg list;
  list.code = 55559;
  list.packet = sox::PacketToString(channels);
  module->handleMessage(&list);
  ASSERT_TRUE(Until([&] { return !results.lines.empty(); }));
  EXPECT_EQ(results.lines.front(), "getmychannelsres 5000:7");
  results.lines.clear();

  // A short id: translated by the host, reported as {long: short}.
  ginfo->GetShortChnId(77);
  ASSERT_TRUE(Until([&] { return !host.questions.empty(); }));
  EXPECT_EQ(host.questions.front().channelId, 77u);
  EXPECT_FALSE(host.questions.front().isShort);
  AnswerAsHost(12);
  ASSERT_TRUE(Until([&] { return !results.lines.empty(); }));
  EXPECT_EQ(results.lines.front(), "getchannelidsres 77:12");
}

}  // namespace
