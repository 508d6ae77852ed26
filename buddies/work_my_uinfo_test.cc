// The own profile broadcaster: what a profile change sends, the group
// broadcast at most once a minute, and a pending broadcast that never
// outlives its user.
#include "buddies/work_my_uinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "buddies/im_uinfo.h"
#include "chatcore/module_msg.h"
#include "login/wrap_request_packet.h"

namespace protocol::im::testing {
namespace {

using protocol::testing::Decode;

struct Groups final : MyUinfoGroups {
  std::vector<uint32_t> GetGroupList() override { return gids; }
  std::vector<uint32_t> gids = {10, 5};
};

struct GroupSends final : GroupBroadcastRoute {
  bool SendToServices(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                      const sox::Marshallable& packet) override {
    const PCS_GroupBroadcast sent = Decode<PCS_GroupBroadcast>(sox::PacketToString(packet));
    const PCS_ImUInfoChange change = Decode<PCS_ImUInfoChange>(sent.inner);
    EXPECT_EQ(uri, PCS_GroupBroadcast::uri);
    EXPECT_EQ(serviceIds, std::vector<uint32_t>{57});
    lines.push_back(std::to_string(ids.at(0)) + " " + change.info.nick);
    return true;
  }
  std::vector<std::string> lines;
};

class WorkMyUinfoTest : public BuddyListTest {
 protected:
  WorkMyUinfoTest() {
    mine.SetGroupList(&groups);
    mine.SetGroupRoute(&sends);
    mine.SetUInfo(&uinfo);
    mine.SetUid(kOwnUid);
    uinfo.SetUid(kOwnUid);
  }
  void profile(const std::string& nick, const std::string& text1 = "") {
    ProfileMsg msg;
    msg.text0 = nick;
    msg.text1 = text1;
    msg.stamp = kOwnUid;
    store.updateProfile(msg);
  }
  // The inner URIs sent through the retry manager since the last call.
  std::vector<uint32_t> takeSent() {
    std::vector<uint32_t> uris;
    for (const auto& packet : sender.sent) {
      if (packet.uri != PCS_WrapRequest::kUri) continue;
      const PCS_WrapRequest wrap = Decode<PCS_WrapRequest>(packet.body);
      uris.push_back(wrap.uri == CCDoWorkMyUinfo::kBroadcastUri ? Decode<UintPairStringPacket>(wrap.payload).first
                                                                 : wrap.uri);
    }
    sender.sent.clear();
    return uris;
  }

  SelfInfoStore store;
  CImUInfo uinfo;
  Groups groups;
  GroupSends sends;
  CCDoWorkMyUinfo mine{&store};
};

TEST_F(WorkMyUinfoTest, ANickChangeReachesBuddiesAndGroupsAtMostOnceAMinute) {
  profile("me");
  mine.ClearRefreshedOnce();
  mine.RegisterSelfInfo();
  EXPECT_EQ(takeSent(), std::vector<uint32_t>{CCDoWorkMyUinfo::kBuddyInfoUri});  // no user-cache record yet
  EXPECT_EQ(sends.lines, (std::vector<std::string>{"5 me", "10 me"}));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkMyUinfo::onRefresh] uid:10001,gid:10,after BroadcastPacket to GChat"));

  // Thirty seconds later: applied here at once, sent to the groups by the timer.
  hostloop::Advance(30000);
  profile("me2");
  profile("me3");
  EXPECT_EQ(takeSent(), (std::vector<uint32_t>{CCDoWorkMyUinfo::kBuddyInfoUri, PCS_BuddyChangedInfoEx::uri,
                                               CCDoWorkMyUinfo::kBuddyInfoUri, PCS_BuddyChangedInfoEx::uri}));
  EXPECT_EQ(sends.lines.size(), 2u);
  EXPECT_TRUE(mine.pending());
  EXPECT_TRUE(cap.has(1, "[CCDoWorkMyUinfo::onRefresh] uid:10001,refresh frequently, fail "));
  hostloop::Advance(30000);
  EXPECT_EQ(sends.lines, (std::vector<std::string>{"5 me", "10 me", "5 me3", "10 me3"}));
  EXPECT_FALSE(mine.pending());

  // A change of text 1 alone: the buddy-info block, no group broadcast.
  hostloop::Advance(60000);
  profile("me3", "sign");
  EXPECT_EQ(takeSent(), (std::vector<uint32_t>{CCDoWorkMyUinfo::kBuddyInfoUri, PCS_BuddyChangedInfoEx::uri}));
  EXPECT_EQ(sends.lines.size(), 4u);
}

TEST_F(WorkMyUinfoTest, APendingBroadcastGoesWithItsUser) {
  profile("me");
  mine.RegisterSelfInfo();
  hostloop::Advance(10000);
  profile("renamed");
  EXPECT_TRUE(mine.pending());
  mine.UnregisterSelfInfo();
  EXPECT_FALSE(mine.pending());
  hostloop::Advance(60000);
  EXPECT_EQ(sends.lines.size(), 2u);  // only the first broadcast

  // Without groups the broadcast is skipped with a line.
  mine.SetGroupList(nullptr);
  hostloop::Advance(60000);
  mine.RegisterSelfInfo();
  profile("third");
  EXPECT_TRUE(cap.has(2, "[CCDoWorkMyUinfo::onRefresh] uid:10001, no group list: group broadcast skipped"));
}

}  // namespace
}  // namespace protocol::im::testing
