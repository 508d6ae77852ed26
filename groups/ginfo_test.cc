/*
 * Tests GInfo, the group management front end, against a fake TCP sender, a fake service route and
 * a recorder of callbacks. Each request is checked against the member store in GInfo's manager. It
 * is then put on the link, sometimes wrapped for the retry manager, or answered locally through
 * the same result callbacks a server answer would reach. The fixture installs the retry manager as
 * the process-wide instance, wires GInfo to the fakes and fills the store. Sent() and Heard()
 * drain what reached the link and the recorder, so each check sees only the effects of the step
 * before it.
 */
#include "groups/ginfo.h"

#include <gtest/gtest.h>

#include <memory>

#include "buddies/buddies_test_support.h"
#include "engine/self_info_store.h"
#include "groups/ginfo_test_recorder.h"
#include "groups/gprops_data.h"
#include "login/login_test_fakes.h"
#include "login/retry_manager.h"
#include "login/wrap_request_packet.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::ginfo {
namespace {

using protocol::testing::Decode;

// The own user's id. It becomes GInfo's owner, the only id in wrapped requests and the uid of
// service-route sends.
constexpr uint32_t kOwn = 100;

// Group 7, owned by the own user: top level {own, 21, 25 (group
// administrator)}, folder 12 {22, 23 (folder administrator)}, folder 13 {22,
// 24}. Group 9, where the own user is a plain member of the top level and 31
// owns it: folder 91 {32}.
class GInfoTest : public ::testing::Test {
 protected:
  // The retry manager gets its sender and becomes the instance before GInfo is wired, so a
  // creation can be routed through it. Each group's top level is stored as a folder whose id
  // equals the group id (7 in 7, 9 in 9). That is why a request naming folder 7 of group 7 is
  // treated as the top level.
  GInfoTest() {
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&tcp);
    CImRetryManager::SetInstance(retry.get());
    ginfo.link().set(&tcp);
    ginfo.SetServiceRoute(&route);
    ginfo.SetSelfInfoStore(&self);
    ginfo.SetOwner(kOwn);
    ginfo.addWatcher(&seen);
    // One recorder watches both GInfo (request results) and its manager (store changes), so both
    // kinds land in one list in call order.
    ginfo.manager()->addWatcher(&seen);
    CGInfoManager& s = *ginfo.manager();
    for (uint32_t fid : {7u, 12u, 13u}) s.AddFolder(7, fid);
    s.AddMemberWithRole(7, kOwn, CGInfoStore::kOwner);
    s.AddMemberWithRole(7, 25, CGInfoStore::kGroupAdmin);
    s.AddMember(7, 21);
    s.AddMember(12, 22);
    s.AddMemberWithRole(12, 23, CGInfoStore::kFolderAdmin);
    s.AddMember(13, 22);
    s.AddMember(13, 24);
    s.AddFolder(9, 9);
    s.AddFolder(9, 91);
    s.AddMember(9, kOwn);
    s.AddMemberWithRole(9, 31, CGInfoStore::kOwner);
    s.AddMember(91, 32);
    // Credit 60 gives a limit of 2 in the credit table, and the own user already owns one group,
    // so NewGroup is sent unless a test lowers the credit.
    Profile(60, 0);
  }
  // The fixture owns the retry manager, so the instance is cleared before it is destroyed and no
  // later test reaches a dangling instance.
  ~GInfoTest() override { CImRetryManager::SetInstance(nullptr); }

  // Only the credit field and the stamp are set. GInfo reads them from the self-info store at
  // request time, so tests call this before each NewGroup they vary.
  void Profile(uint32_t credit, uint64_t stamp) {
    ProfileMsg msg;
    msg.int5 = credit;
    msg.stamp = stamp;
    self.updateProfile(msg);
  }

  // "uri: body" per request put on the TCP link since the last call.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& p : tcp.sent) out.push_back(std::to_string(p.uri) + ": " + Hex(p.body));
    tcp.sent.clear();
    return out;
  }
  std::vector<std::string> Heard() {
    // A moved-from vector is valid but not guaranteed empty, so it is cleared before new callbacks
    // append to it.
    std::vector<std::string> out = std::move(seen.lines);
    seen.lines.clear();
    return out;
  }

  // Declared first so it is destroyed last, after the retry manager and GInfo that were handed
  // pointers to it.
  protocol::testing::FakeSender tcp;
  std::unique_ptr<CImRetryManager> retry;
  protocol::testing::FakeServiceRoute route;
  SelfInfoStore self;
  GInfo ginfo;
  GInfoRecorder seen;
};

using Strings = std::vector<std::string>;

// The pairs give the thresholds: credit 0–2 allows 0 owned groups, 3–59 allows 1, 60–1007 allows
// 2, 1008–16319 allows 3, and 16320 up to the largest uint32_t allows 5. No credit maps to 4.
TEST(GInfoCredit, TheOwnedGroupLimitFollowsTheCredit) {
  const std::pair<uint32_t, int32_t> cases[] = {{0, 0},    {2, 0},    {3, 1},       {59, 1},    {60, 2},
                                                {1007, 2}, {1008, 3}, {16319, 3},   {16320, 5}, {0xFFFFFFFF, 5}};
  for (auto [credit, limit] : cases) EXPECT_EQ(GInfo::CreditLimit(credit), limit) << credit;
}

// A creation goes out only while the owned count is below the credit limit. Credit 59 gives limit
// 1, which the one owned group reaches, so it gets the local refusal line. Credit 60 gives limit 2
// and is sent. The case marked as skipping the limit is sent at credit 2 despite its limit of 0,
// while the other nonzero stamp is still refused.
TEST_F(GInfoTest, NewGroupIsRefusedLocallyAtTheLimitUnlessTheStampIsUnknown) {
  // The own user owns one group already.
  struct Case {
    uint32_t credit;
    uint64_t stamp;
    bool sent;
  };
  const Case cases[] = {
      {2, 0, false}, {59, 0, false}, {60, 0, true}, {1008, 0, true}, {16320, 0, true},
      {2, 0x00000001FFFFFFFFull, true},  // limit skipped
      {2, 0xFFFFFFFF00000000ull, false},
  };
  GroupProps props;
  props.name = u"g";
  for (const Case& c : cases) {
    Profile(c.credit, c.stamp);
    ginfo.NewGroup(props);
    if (c.sent) {
      ASSERT_EQ(tcp.sent.size(), 1u) << c.credit;
      EXPECT_TRUE(Heard().empty());
    } else {
      EXPECT_TRUE(tcp.sent.empty()) << c.credit;
      EXPECT_EQ(Heard(), Strings{"newgroupres 10104 0"}) << c.credit;
    }
    // A sent case leaves its packet on the fake, and the next case's size checks expect an empty
    // list.
    tcp.sent.clear();
  }
}

// A new group is not sent as itself. The link carries a wrap request whose payload is a creation
// carrier, whose body is the new-group request, so the test decodes three layers. The folder
// creation after it goes out unwrapped under its own uri.
TEST_F(GInfoTest, NewGroupTravelsInTheCarrierThroughTheRetryManager) {
  GroupProps props;
  props.name = u"ab";
  ginfo.NewGroup(props);
  ASSERT_EQ(tcp.sent.size(), 1u);
  EXPECT_EQ(tcp.sent[0].uri, PCS_WrapRequest::kUri);
  const auto wrap = Decode<PCS_WrapRequest>(tcp.sent[0].body);
  EXPECT_EQ(wrap.uri, 53789u);
  EXPECT_EQ(wrap.ids, std::vector<uint32_t>{kOwn});
  EXPECT_EQ(wrap.svid, 56u);
  EXPECT_EQ(wrap.count, 0u);
  const std::string carrier = Hex(wrap.payload);
  // 47 characters cover the first 16 bytes of the spaced hex form: two digits each plus a
  // separating space.
  EXPECT_EQ(carrier.substr(0, 47), "00 00 00 00 00 00 00 00 00 00 00 00 4C 03 00 00");
  const auto inner = Decode<GroupCreationCarrier>(wrap.payload);
  const auto req = Decode<PCS_NewGroupReq>(inner.body);
  EXPECT_EQ(req.mask, 1007);
  EXPECT_EQ(Hex(inner.body.substr(inner.body.size() - 2)), "EF 03");
  EXPECT_EQ(req.props.props.at(0x300), "ab");

  ginfo.NewGroupFolder(7, FolderProps{});
  ASSERT_EQ(tcp.sent.size(), 2u);
  EXPECT_EQ(tcp.sent[1].uri, 256838u);
  EXPECT_EQ(Hex(tcp.sent[1].body.substr(tcp.sent[1].body.size() - 5)), "1F 07 00 00 00");
}

// Auth mode 3 makes group and folder creation wait for channel ids. Nothing answers them here, so
// nothing reaches the link and only the level-1 log lines show both requests.
TEST_F(GInfoTest, ChannelModeCreationsWaitForChannelIdsThatNobodyResolvesYet) {
  LogCapture log;
  GroupProps group;
  group.authMode = 3;
  ginfo.NewGroup(group);
  FolderProps folder;
  folder.authMode = 3;
  ginfo.NewGroupFolder(7, folder);
  EXPECT_TRUE(tcp.sent.empty());
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::GInfo::NewGroup]: Get channel ID"));
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::GInfo::NewGroupFolder]: Get channel ID"));
}

// Credit 0 would refuse a plain creation, yet the activation-code path still sends. Groups 40 to
// 43 owned by the own user, plus group 7, make five owned, and then the request gets the same
// refusal line the credit check uses.
TEST_F(GInfoTest, ActivationCodeCreationsIgnoreTheCreditAndStopAtFiveOwned) {
  Profile(0, 0);
  ginfo.NewGroupWithActCode(GroupProps{}, u"code");
  ASSERT_EQ(tcp.sent.size(), 1u);
  EXPECT_EQ(tcp.sent[0].uri, 1100u);
  EXPECT_EQ(Hex(tcp.sent[0].body.substr(tcp.sent[0].body.size() - 8)), "EF 03 04 00 63 6F 64 65");
  tcp.sent.clear();
  for (uint32_t gid = 40; gid < 44; ++gid) {
    ginfo.manager()->AddFolder(gid, gid);
    ginfo.manager()->AddMemberWithRole(gid, kOwn, CGInfoStore::kOwner);
  }
  ginfo.NewGroupWithActCode(GroupProps{}, u"code");
  EXPECT_TRUE(tcp.sent.empty());
  EXPECT_EQ(Heard(), Strings{"newgroupres 10104 0"});
}

// Each request: what it puts on the TCP link, or the answer it makes up
// locally (through the same callbacks as a server answer), or nothing.
TEST_F(GInfoTest, RequestsAreCheckedThenSentOrAnsweredLocally) {
  // One row per request: a label printed on failure, the call, the expected Sent() lines in order
  // and the expected recorder lines.
  struct Case {
    const char* what;
    std::function<void(GInfo&)> call;
    Strings sent;
    Strings heard;
  };
  // A folder id equal to the group id means the top level, so deleting it is a silent no-op, and
  // folder id 0 is reported back as the group id. A request for someone already in place is
  // answered locally. In group 9 the own user is a plain member, so actions needing a role are
  // refused locally. A batch sends only the allowed uids and reports the rest as uid:code. Copying
  // from the top level becomes a move for top-level members and a copy from a member's folder
  // otherwise.
  const Case cases[] = {
      {"delete folder", [](GInfo& g) { g.DelGroupFolder(7, 12); }, {"257862: 07 00 00 00 00 0C 00 00 00 00 00"}, {}},
      {"delete the group as a folder", [](GInfo& g) { g.DelGroupFolder(7, 7); }, {}, {}},
      {"dismiss", [](GInfo& g) { g.DismissGroup(7, "bye"); },
       {"1350: 07 00 00 00 00 00 00 03 00 62 79 65 00 00"}, {}},
      {"join", [](GInfo& g) { g.JoinGroup(8, u"hi"); }, {"8518: 08 00 00 00 02 00 68 69 00 00 00 00"}, {}},
      {"join a group already in", [](GInfo& g) { g.JoinGroup(7, u"hi"); }, {}, {"joinres 10102 7 0 0 3"}},
      {"join a folder", [](GInfo& g) { g.JoinFolderRequest(7, 12, u"x"); },
       {"14150: 07 00 00 00 01 00 78 00 00 00 00 0C 00 00 00"}, {}},
      {"join a folder already in", [](GInfo& g) { g.JoinFolderRequest(7, 7, u"x"); }, {}, {"joinres 10102 7 7 0 3"}},
      {"invite to the group", [](GInfo& g) { g.InviteUserToGroupOrFolder(7, 0, 50, u"", u"", 0); },
       {"9030: 07 00 00 00 07 00 00 00 32 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}, {}},
      {"invite a member", [](GInfo& g) { g.InviteUserToGroupOrFolder(7, 0, 21, u"", u"", 0); }, {},
       {"inviteusertogroupres 10102 7 7 21 0"}},
      {"invite a stranger to a folder", [](GInfo& g) { g.InviteUserToGroupOrFolder(7, 12, 50, u"", u"", 1); }, {},
       {"inviteusertogroupres 10111 7 12 50 1"}},
      {"invite a member to his folder", [](GInfo& g) { g.InviteUserToGroupOrFolder(7, 12, 22, u"", u"", 1); }, {},
       {"inviteusertogroupres 10102 7 12 22 1"}},
      {"invite a member to another folder", [](GInfo& g) { g.InviteUserToGroupOrFolder(7, 12, 24, u"", u"", 1); },
       {"9030: 07 00 00 00 0C 00 00 00 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"}, {}},
      {"invite without a role", [](GInfo& g) { g.InviteUserToGroupOrFolder(9, 0, 50, u"", u"", 0); }, {},
       {"inviteusertogroupres 10100 9 9 50 0"}},
      {"invite of another type", [](GInfo& g) { g.InviteUserToGroupOrFolder(7, 12, 22, u"", u"", 2); },
       {"9030: 07 00 00 00 0C 00 00 00 16 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00"}, {}},
      {"batch, partly refused", [](GInfo& g) { g.InviteUser2GrpOrFldInBatch(7, 12, {22, 24, 50}, u"", u"", 1); },
       {"30790: 07 00 00 00 0C 00 00 00 00 00 00 00 01 00 00 00 18 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"},
       {"inviteuser2grpfldbatchres 7 12 22:10102,50:10111 1"}},
      {"batch, all refused", [](GInfo& g) { g.InviteUser2GrpOrFldInBatch(9, 0, {1, 2}, u"", u"", 0); }, {},
       {"inviteuser2grpfldbatchres 9 9 1:10100,2:10100 0"}},
      {"accept a group invitation", [](GInfo& g) { g.AcceptInvitation(8, 0, 5, 4, 99, 0); },
       {"9542: 08 00 00 00 05 00 00 00 04 00 00 00 08 00 00 00 00 00 00 00 63 00 00 00"}, {}},
      {"accept into a group already in", [](GInfo& g) { g.AcceptInvitation(7, 0, 5, 0, 1, 4); }, {},
       {"acceptedinvitationres 10102 7 7 100 4"}},
      {"accept a folder invitation", [](GInfo& g) { g.AcceptInvitation(7, 12, 5, 0, 1, 1); },
       {"9542: 07 00 00 00 05 00 00 00 00 00 00 00 0C 00 00 00 01 00 00 00 01 00 00 00"}, {}},
      {"accept a folder of an unknown group", [](GInfo& g) { g.AcceptInvitation(8, 80, 5, 0, 1, 1); }, {},
       {"acceptedinvitationres 10102 8 8 100 1"}},
      {"reject a group invitation", [](GInfo& g) { g.RejectInvitation(7, 12, 5, u"no", 4); },
       {"2630: 07 00 00 00 0C 00 00 00 02 05 00 00 00 00 00 00 00 02 00 6E 6F"}, {}},
      {"reject a folder invitation", [](GInfo& g) { g.RejectInvitation(7, 12, 5, u"", 1); },
       {"2630: 07 00 00 00 0C 00 00 00 03 05 00 00 00 00 00 00 00 00 00"}, {}},
      {"approve", [](GInfo& g) { g.ApproveJoinRequest(7, 50); }, {"10054: 07 00 00 00 32 00 00 00"}, {}},
      {"approve a member", [](GInfo& g) { g.ApproveJoinRequest(7, 21); }, {}, {"approvejoinrequestres 10102 7 21"}},
      {"refuse a folder request", [](GInfo& g) { g.RejectJoinRequest(7, 12, 50, u""); },
       {"2630: 07 00 00 00 0C 00 00 00 01 32 00 00 00 00 00 00 00 00 00"}, {}},
      {"refuse a folder member", [](GInfo& g) { g.RejectJoinRequest(7, 12, 22, u""); }, {}, {}},
      {"refuse a group request", [](GInfo& g) { g.RejectJoinRequest(7, 7, 50, u""); },
       {"2630: 07 00 00 00 00 00 00 00 00 32 00 00 00 00 00 00 00 00 00"}, {}},
      {"refuse a group member", [](GInfo& g) { g.RejectJoinRequest(7, 0, 24, u""); }, {}, {}},
      {"invitation code of the group", [](GInfo& g) { g.GenerateInvitationCode(7, 0, 60, 3); },
       {"2886: 07 00 00 00 07 00 00 00 3C 00 00 00 03 00 00 00"}, {}},
      {"SMS code", [](GInfo& g) { g.GetSMSVerifyCode(1, 7, 2); },
       {"55366: 07 00 00 00 00 02 00 00 00 01 00 00 00 00 00"}, {}},
      {"add to a folder", [](GInfo& g) { g.AddUserToFolder(7, 12, 50, 1); },
       {"14662: 07 00 00 00 32 00 00 00 0C 00 00 00 01"}, {}},
      {"add a folder member", [](GInfo& g) { g.AddUserToFolder(7, 12, 22, 1); }, {},
       {"addusertofolderres 10102 7 12 22"}},
      {"add to the top level", [](GInfo& g) { g.AddUserToFolder(7, 7, 50, 0); }, {},
       {"addusertofolderres 10102 7 7 50"}},
      {"copy between folders", [](GInfo& g) { g.CopyGrpFolderMembers(7, 13, 12, {22, 24}); },
       {"11590: 07 00 00 00 0D 00 00 00 0C 00 00 00 01 00 00 00 18 00 00 00"}, {}},
      // 21 is moved from the top level, 23 copied from its folder; 22 is in
      // 13 already and 60 in no folder.
      {"copy from the top level", [](GInfo& g) { g.CopyGrpFolderMembers(7, 0, 13, {21, 22, 23, 60}); },
       {"12102: 07 00 00 00 07 00 00 00 0D 00 00 00 01 00 00 00 15 00 00 00",
        "11590: 07 00 00 00 0C 00 00 00 0D 00 00 00 01 00 00 00 17 00 00 00"},
       {}},
      {"copy to the top level", [](GInfo& g) { g.CopyGrpFolderMembers(7, 12, 7, {22}); }, {}, {}},
      {"copy from a group without folders", [](GInfo& g) { g.CopyGrpFolderMembers(8, 0, 80, {22}); }, {}, {}},
      {"move between folders", [](GInfo& g) { g.MoveGrpFolderMembers(7, 12, 13, {22, 23}); },
       {"12102: 07 00 00 00 0C 00 00 00 0D 00 00 00 01 00 00 00 17 00 00 00"}, {}},
      // 21 and the administrator 25 rank lower; 50 is no member; the own
      // user ranks equal.
      {"kick", [](GInfo& g) { g.KickGrpOrFldMember(7, 7, {21, 25, 50, kOwn}); },
       {"268614: 07 00 00 00 00 07 00 00 00 02 00 00 00 15 00 00 00 19 00 00 00 00 00"},
       {"kickgrporfldmemberres 200 7 0 - 50:10102,100:10100"}},
      {"kick without a role", [](GInfo& g) { g.KickGrpOrFldMember(9, 0, {31, 32}); }, {},
       {"kickgrporfldmemberres 200 9 0 - 31:10100,32:10100"}},
      {"quit a folder", [](GInfo& g) { g.QuitGrpOrFld(7, 12); }, {"10566: 07 00 00 00 0C 00 00 00"}, {}},
      {"new administrator", [](GInfo& g) { g.AddGrpOrFldAdmin(7, 0, 21); },
       {"13126: 07 00 00 00 00 00 00 00 15 00 00 00"}, {}},
      {"the own user as administrator", [](GInfo& g) { g.AddGrpOrFldAdmin(7, 0, kOwn); }, {}, {}},
      {"administrator of someone else's group", [](GInfo& g) { g.RevokeGrpOrFldAdmin(9, 0, 32); }, {}, {}},
      {"administrator where no owner is known", [](GInfo& g) { g.RevokeGrpOrFldAdmin(8, 0, 5); },
       {"13638: 08 00 00 00 00 00 00 00 05 00 00 00"}, {}},
      {"folder administrator without a role", [](GInfo& g) { g.AddGrpOrFldAdmin(9, 91, 32); }, {}, {}},
      {"new owner", [](GInfo& g) { g.TransferGroupOwner(7, 21); }, {"8006: 07 00 00 00 15 00 00 00"}, {}},
  };
  for (const Case& c : cases) {
    c.call(ginfo);
    EXPECT_EQ(Sent(), c.sent) << c.what;
    EXPECT_EQ(Heard(), c.heard) << c.what;
  }
  // None of these requests use the service route; only the verify-code calls below do.
  EXPECT_TRUE(route.sent.empty());
}

// Verify-code requests skip the TCP link and go through the service route to service 12 under the
// own uid. Joining group 7, where the own user already is, is answered locally, so only two route
// sends appear. The code given to AcceptInvitation is logged as *** and no log line may contain
// its digits.
TEST_F(GInfoTest, VerifyCodesGoToServiceTwelveAndTheInvitationCodeIsNeverLogged) {
  LogCapture log;
  ginfo.GetVerifyCode(2, 3, 1, u"t");
  ginfo.JoinGroupWithVerify(8, u"m", 3, 1, u"c");
  ginfo.JoinGroupWithVerify(7, u"m", 3, 1, u"c");
  ASSERT_EQ(route.sent.size(), 2u);
  EXPECT_EQ(route.sent[0].serviceId, 12u);
  EXPECT_EQ(route.sent[0].uid, kOwn);
  EXPECT_EQ(route.sent[0].uri, 780u);
  EXPECT_EQ(Hex(route.sent[0].body),
            "01 00 00 00 00 00 00 00 03 00 00 00 02 00 00 00 00 00 00 00 01 00 74 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(route.sent[1].uri, 1292u);
  EXPECT_EQ(Hex(route.sent[1].body),
            "01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 01 00 63 08 00 00 00 01 00 6D 00 00 00 00");
  EXPECT_EQ(Heard(), Strings{"joinres 10102 7 0 0 3"});

  ginfo.AcceptInvitation(8, 0, 5, 0, 4242, 0);
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::GInfo::AcceptInvitation] Request (GID=8,FID=0,Inv=5,Code=***,Type=0)"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.text.find("4242"), std::string::npos) << line.text;
}

// An owner id of 0 is refused with a level-4 log, and both GInfo and its manager keep the old
// owner. A group list empties the store, even of a group it names such as 7, and leaves the
// manager's own uid unchanged.
TEST_F(GInfoTest, OwnerZeroIsRefusedAndTheGroupListEmptiesTheStore) {
  LogCapture log;
  ginfo.SetOwner(0);
  EXPECT_EQ(ginfo.ownUid(), kOwn);
  EXPECT_EQ(ginfo.manager()->myUid(), kOwn);
  EXPECT_TRUE(log.has(4, "[protocol::ginfo::GInfo::SetOwner] Incorrect owner ID"));
  std::set<uint32_t> gids{7, 9};
  ginfo.onGetGroupList(gids);
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::GInfo::onGetGroupList] Enter, #=2"));
  EXPECT_FALSE(ginfo.manager()->HasGroup(7));
  EXPECT_EQ(ginfo.manager()->myUid(), kOwn);
}

// Without a property cache the name lookup logs a level-4 failure, but DismissGroup still sends.
// Once SetPropsData points at a cache holding group 7, the request carries that name. A
// group-level request looks the name up with the folder id equal to the group id.
TEST_F(GInfoTest, NamesComeFromThePropertyCacheOnceThereIsOne) {
  LogCapture log;
  ginfo.DismissGroup(7, "");
  EXPECT_TRUE(log.has(4, "[protocol::ginfo::GInfo::__GetGrpFolderName] Failed to get gprops data object!"));
  gprops::CGPropsData props;
  GroupProps group;
  group.gid = 7;
  group.name = u"Harbor";
  props.PutGroupProps(group);
  ginfo.SetPropsData(&props);
  tcp.sent.clear();
  ginfo.DismissGroup(7, "");
  ASSERT_EQ(tcp.sent.size(), 1u);
  EXPECT_EQ(Decode<PCS_DismissGroupReq>(tcp.sent[0].body).name, "Harbor");
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::GInfo::__GetGrpFolderName] Get g/f name (GID=7,FID=7,Name=Harbor)"));
}

}  // namespace
}  // namespace protocol::ginfo
