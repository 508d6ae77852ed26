// Group management through the whole module after a login (A), with another
// user as a plain wire client (B), against the group servers on loopback
// with the manual clock: A creates a group, B joins it, A kicks B, invites
// him back and dismisses the group; and the other way, A is invited, accepts
// and is kicked out. Group broadcasts that a user forwards are not taken.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "chatcore/ginfo.h"
#include "chatcore/module_msg.h"
#include "engine/packet.h"
#include "groups/ginfo.h"
#include "groups/ginfo_test_recorder.h"
#include "groups/group_list.h"
#include "login/forward_packets.h"
#include "login/im_login.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/group_rig.h"
#include "tests/support/link_harness.h"
#include "testserver/forward_relay.h"
#include "testserver/front_server.h"
#include "testserver/group_manage_server.h"
#include "testserver/group_server.h"
#include "testserver/udp_link_server.h"

namespace {

using grouptest::kUserA;
using grouptest::kUserB;
using linktest::Until;
using Strings = std::vector<std::string>;

constexpr uint32_t kSubscription = 2583;

class GroupManageLoopbackTest : public grouptest::GroupRig {
 protected:
  GroupManageLoopbackTest() {
    rosters.befriend(kUserA, kUserB);
    makeModule(host);
    ginfo = dynamic_cast<protocol::ginfo::GInfo*>(module->getGInfo());
    list = dynamic_cast<protocol::glist::CGroupList*>(module->getGroupList());
    ginfo->addWatcher(&seen);
    ginfo->GetManager()->addWatcher(&seen);
    module->getGInfoWatchers()->addWatcher(&seen);
  }
  ~GroupManageLoopbackTest() override {
    ginfo->removeWatcher(&seen);
    ginfo->GetManager()->removeWatcher(&seen);
    module->getGInfoWatchers()->removeWatcher(&seen);
    stop();
  }

  // A logs in, his group list arrives, then his profile with a credit that
  // lets him own two groups; B logs in as a plain client.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(loginA());
    giveCredit();
    ASSERT_NO_FATAL_FAILURE(loginB());
  }

  // Waits for `lines` to be heard next, in order, and drops them.
  void Hear(const Strings& lines) { grouptest::HearNext(seen.lines, lines); }

  bool SubscribedOverUdp(uint32_t gid) {
    for (const auto& inner : udp.inner()) {
      if (inner.uri == kSubscription && inner.uid == kUserA && inner.body.size() >= 5 &&
          inner.body.substr(0, 4) == std::string(reinterpret_cast<const char*>(&gid), 4) && inner.body.back() == 3) {
        return true;
      }
    }
    return false;
  }

  testserver::GroupManageServices manage{front, groups};
  testhost::NullHost host;
  protocol::ginfo::GInfoRecorder seen;
  protocol::ginfo::GInfo* ginfo = nullptr;
  protocol::glist::CGroupList* list = nullptr;
};

TEST_F(GroupManageLoopbackTest, ACreatesBJoinsIsKickedInvitedBackAndTheGroupIsDismissed) {
  const uint32_t gid = testserver::GroupManageServices::kFirstGid;
  protocol::GroupProps props;
  props.name = u"Club";
  ginfo->NewGroup(props);
  Hear({"newgroupres 200 1000", "ginfoadd 2 1000/0/0"});
  EXPECT_EQ(ginfo->GetRoleView()->GetOwner(gid), kUserA);
  EXPECT_EQ(list->joinedGroups().count(gid), 1u);
  ASSERT_TRUE(Until([&] { return groups.subscriptions(kUserA)[1].count(gid) == 1 && SubscribedOverUdp(gid); }));
  ASSERT_TRUE(manage.creationProps(gid).has_value());

  // B joins the open group; A hears of it.
  groups.editGroups([&](auto& all) { all[gid].open = true; });
  peer->send(8518, testserver::WireWriter().u32(gid).varstr("hi").u32(0).bytes());
  Hear({"ginfoadd 17 1000/1000/100002", "memberadd 1000 1000 100002 100002"});
  ASSERT_TRUE(Until([&] { return peer->bodies(8774).size() == 1; }));

  ginfo->KickGrpOrFldMember(gid, gid, {kUserB});
  Hear({"kickgrporfldmemberres 200 1000 0 100002 -", "ginforemove 13 1000/1000/100002"});
  ASSERT_TRUE(Until([&] { return peer->bodies(294470).size() == 1; }));

  // Invited back, B accepts: A hears the broadcast.
  ginfo->InviteUserToGroupOrFolder(gid, 0, kUserB, u"back?", u"", 0);
  Hear({"inviteusertogroupres 200 1000 1000 100002 0"});
  ASSERT_TRUE(Until([&] { return peer->bodies(9030).size() == 1; }));
  const std::string invited = peer->bodies(9030)[0];
  testserver::WireReader invitation(invited);
  EXPECT_EQ(invitation.u32(), gid);
  EXPECT_EQ(invitation.u32(), gid);
  EXPECT_EQ(invitation.u32(), kUserB);
  EXPECT_EQ(invitation.u32(), kUserA);
  peer->send(9542, testserver::WireWriter().u32(gid).u32(kUserA).u32(0).u32(gid).u32(0).u32(0).bytes());
  Hear({"acceptedinvitationres 200 1000 1000 100002 0", "ginfoadd 21 1000/1000/100002",
        "memberadd 1000 1000 100001 100002"});

  ginfo->DismissGroup(gid, "bye");
  Hear({"dismissgroupres 200 1000 1000", "groupdismissed 1000  100001", "ginforemove 4 1000/1000/0,1000/0/0"});
  EXPECT_EQ(list->joinedGroups().count(gid), 0u);
  EXPECT_FALSE(groups.group(gid).has_value());
  ASSERT_TRUE(Until([&] { return peer->bodies(283206).size() == 1; }));
}

TEST_F(GroupManageLoopbackTest, AIsInvitedAcceptsAndIsKickedOut) {
  testserver::TestGroup club;
  club.gid = 30;
  club.owner = kUserB;
  club.members = {kUserB};
  groups.setGroup(club);
  testserver::WireWriter invite;
  invite.u32(30).u32(30).u32(kUserA).u32(0).u32(0).varstr("come").varstr("").u32(0);
  peer->send(9030, invite.bytes());
  Hear({"inviterequest 30 30 100002 come  0 0"});
  ASSERT_TRUE(Until([&] { return peer->bodies(9286).size() == 1; }));

  ginfo->AcceptInvitation(30, 30, kUserB, 0, 0, 0);
  Hear({"acceptedinvitationres 200 30 30 100001 0", "ginfoadd 20 30/0/0"});
  EXPECT_EQ(list->joinedGroups().count(30), 1u);
  // The store learns the group's folders and members from the folder lists,
  // as they would follow.
  protocol::ginfo::CGInfoManager& store = *ginfo->manager();
  store.AddFolder(30, 30);
  store.AddMemberWithRole(30, kUserB, protocol::ginfo::CGInfoStore::kOwner);
  store.AddMember(30, kUserA);

  testserver::WireWriter kick;
  kick.u32(30).u8(0).u32(30).u32(1).u32(kUserA).varstr("Club");
  peer->send(268614, kick.bytes());
  Hear({"memberkicked 30 0 Club 100002 100001", "ginforemove 12 30/30/0,30/0/0"});
  EXPECT_FALSE(store.HasGroup(30));
  EXPECT_EQ(list->joinedGroups().count(30), 0u);
}

// A group broadcast that a user forwards is acknowledged and dropped.
TEST_F(GroupManageLoopbackTest, ForwardedGroupBroadcastsAreNotTaken) {
  ginfo->NewGroup(protocol::GroupProps{});
  Hear({"newgroupres 200 1000", "ginfoadd 2 1000/0/0"});
  protocol::PCS_ForwardToPeer forward;
  forward.bits = 0x51;
  forward.from = kUserB;
  forward.to = kUserA;
  forward.seqId = 9;
  forward.uri = 34374;
  forward.body = testserver::WireWriter().u32(1000).u32(1000).u32(kUserB).u32(200).bytes();
  peer->send(testserver::kUriForward, sox::PacketToString(forward));
  ASSERT_TRUE(Until([&] { return peer->bodies(testserver::kUriForwardRes).size() == 1; }));
  ASSERT_TRUE(Until([&] { return cap.countContaining("not taken from peers, dropped.") == 1; }));
  EXPECT_TRUE(seen.lines.empty());
  EXPECT_FALSE(ginfo->manager()->IsMember(1000, kUserB));
}

}  // namespace
