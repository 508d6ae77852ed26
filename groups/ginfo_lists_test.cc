// GInfo's list, ban, report and channel requests, and the partial-answer
// check of the answers that come back in parts.

#include <gtest/gtest.h>

#include <memory>

#include "chatcore/req_timeout.h"
#include "groups/ginfo.h"
#include "groups/ginfo_list_packets.h"
#include "groups/ginfo_role_ban_recorder.h"
#include "groups/ginfo_test_recorder.h"
#include "groups/group_list.h"
#include "login/login_test_fakes.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"
#include "login/wrap_request_packet.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::ginfo {
namespace {

using protocol::testing::Decode;
using Strings = std::vector<std::string>;

// kOwn is the own uid in every test: owner of group 7 and a plain member of group 9.
constexpr uint32_t kOwn = 100;

// One call to SendToServices is recorded with its packet already marshalled to bytes.
struct Report {
  std::vector<uint32_t> uids;
  std::vector<uint32_t> services;
  uint32_t uri;
  std::string body;
};

class FakeServicesRoute final : public IServicesRoute {
 public:
  bool SendToServices(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& services, uint32_t uri,
                      const sox::Marshallable& packet) override {
    // Every call is recorded and reported as sent, so GInfo never sees a failed route.
    sent.push_back({uids, services, uri, sox::PacketToString(packet)});
    return true;
  }
  std::vector<Report> sent;
};

class UriTimeouts final : public IReqTimeoutWatcher {
 public:
  // Only the URI of each expired per-URI countdown is kept; the KPI callbacks are ignored.
  void onUriTimeout(uint32_t& uri, std::string&) override { uris.push_back(uri); }
  void onKpiState(uint32_t&) override {}
  void onLoginKpiFailure() override {}
  std::vector<uint32_t> uris;
};

// Group 7, owned by the own user: top level {own, 21}, folder 12 {22}.
// Group 9, where the own user is a plain member and 31 owns it: folder 91
// {32}.
class GInfoListsTest : public ::testing::Test {
 protected:
  GInfoListsTest() {
    // The manual clock lets hostloop::Advance decide when retries are due.
    hostloop::UseManualClock();
    retry = std::make_unique<CImRetryManager>();
    // First sends go to the TCP fake and resends to the fragment channel, which is why the retry
    // checks read udp.sent.
    retry->SetRequestSender(&tcp);
    retry->SetFragmentChannel(&udp);
    // GInfo reaches the retry manager only through Instance(). The destructor resets it to null so
    // no later test sees a freed object.
    CImRetryManager::SetInstance(retry.get());
    // The plain SendTcp path shares the same fake, so wrapped and unwrapped packets both land in
    // tcp.sent in order.
    ginfo.link().set(&tcp);
    ginfo.SetServicesRoute(&services);
    ginfo.SetOwner(kOwn);
    ginfo.addWatcher(&seen);
    ginfo.manager()->addWatcher(&seen);
    // Countdowns and KPI keys set by GInfo land in this monitor, which the tests inspect directly.
    ginfo.manager()->reqTimeout().set(&monitor);
    ginfo.roleView()->addWatcher(&roles);
    ginfo.GetBanWatcherHub()->addWatcher(&roles);
    // The store fixture follows the layout in the comment above the class: group 7 owned by kOwn
    // with folder 12, and group 9 with folder 91.
    CGInfoManager& s = *ginfo.manager();
    s.AddFolder(7, 7);
    s.AddFolder(7, 12);
    s.AddMemberWithRole(7, kOwn, CGInfoStore::kOwner);
    s.AddMember(7, 21);
    s.AddMember(12, 22);
    s.AddFolder(9, 9);
    s.AddFolder(9, 91);
    s.AddMember(9, kOwn);
    s.AddMemberWithRole(9, 31, CGInfoStore::kOwner);
    s.AddMember(91, 32);
  }
  ~GInfoListsTest() override { CImRetryManager::SetInstance(nullptr); }

  // The wrapped requests put on the TCP link since the last call.
  std::vector<PCS_WrapRequest> Wrapped() {
    // Only wrapped requests are decoded. The whole TCP capture is cleared, so plain packets sent
    // since the last call are lost.
    std::vector<PCS_WrapRequest> out;
    for (const auto& p : tcp.sent) {
      if (p.uri == PCS_WrapRequest::kUri) out.push_back(Decode<PCS_WrapRequest>(p.body));
    }
    tcp.sent.clear();
    return out;
  }
  std::vector<PCS_WrapRequest> AdminFolderAsks() {
    std::vector<PCS_WrapRequest> asks;
    // Administered-folder requests are picked out of everything wrapped, and the capture is
    // cleared like any call to Wrapped.
    for (auto& wrap : Wrapped()) {
      if (wrap.uri == PCS_GetMyJoinedAdminFldsReq::uri) asks.push_back(wrap);
    }
    return asks;
  }
  Strings Sent() {
    Strings out;
    // Packets are shown as "uri: hex" so a whole send can be matched as one string.
    for (const auto& p : tcp.sent) out.push_back(std::to_string(p.uri) + ": " + Hex(p.body));
    tcp.sent.clear();
    return out;
  }
  Strings Heard() {
    // GInfo and manager lines come first, then the role and ban lines. Both recorders are cleared
    // so each check sees only the new lines.
    Strings out = std::move(seen.lines);
    seen.lines.clear();
    for (auto& line : roles.lines) out.push_back(std::move(line));
    roles.lines.clear();
    return out;
  }

  protocol::testing::FakeSender tcp;
  protocol::testing::FakeFragmentChannel udp;
  std::unique_ptr<CImRetryManager> retry;
  FakeServicesRoute services;
  imreqtimeout::CIMReqTimeout monitor;
  GInfo ginfo;
  GInfoRecorder seen;
  RoleBanRecorder roles;
};

TEST_F(GInfoListsTest, FolderListsGoOnePerGidWithACountdownEachAndExpectAsManyAnswers) {
  // This key text is what the folder-list KPI key must be for uid 100. It is opened first with a
  // 60 s limit so the answer count set by the request has a key to apply to.
  const std::string key = "[KPI-GrpBaseInfo]UID-100:FList";
  monitor.SetTimeout(2, key, 60000);
  UriTimeouts timeouts;
  monitor.addWatcher(&timeouts);
  // The second argument (needMyRole) only shows up in the log and does not change the packets.
  ginfo.GetGrpFolderLists({4, 5, 6}, true);
  const auto wraps = Wrapped();
  ASSERT_EQ(wraps.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(wraps[i].uri, 28486u);
    EXPECT_EQ(wraps[i].svid, 51u);
    // Each request is routed by its own gid, one gid per wrap.
    EXPECT_EQ(wraps[i].ids, std::vector<uint32_t>{static_cast<uint32_t>(4 + i)});
    EXPECT_EQ(Hex(wraps[i].payload), "0" + std::to_string(4 + i) + " 00 00 00 00 00 00 00 00 00 00 00");
  }
  // Two answers leave the key open, the third closes it.
  ginfo.manager()->OnGetGroupFolderListNotify(UintAndListPacket(4, {4, 41}));
  ginfo.manager()->OnGetGroupFolderListNotify(UintAndListPacket(5, {}));
  EXPECT_TRUE(monitor.HasKey(2, key));
  EXPECT_EQ(Heard(), (Strings{"ginfoadd 0 4/4/0,4/41/0", "ginfoadd 0 -"}));
  // Folder 41 is recorded under group 4 from the answer alone, without the own user joining it.
  EXPECT_EQ(ginfo.manager()->states().at(41).gid, 4u);
  EXPECT_FALSE(ginfo.manager()->IsJoined(41));
  // Each answer took one countdown: the third request's runs out after 60 s.
  for (int tick = 0; tick < 6; ++tick) monitor.TimeArrive();
  // Only one folder-list timeout fires: the two answered requests each used up a countdown, and
  // the one for gid 6 ran out.
  EXPECT_EQ(timeouts.uris, std::vector<uint32_t>{28486});
  ginfo.manager()->OnGetGroupFolderListNotify(UintAndListPacket(6, {6}));
  EXPECT_FALSE(monitor.HasKey(2, key));
  // The watcher is a local, so it must leave the monitor before the test ends.
  monitor.removeWatcher(&timeouts);
}

TEST_F(GInfoListsTest, MemberListsAskForTheWholeGroupAsZeroUnlessFull) {
  // Each case gives the fid asked for, the full flag, the fid expected in the request and the fid
  // expected in the KPI key.
  struct Case {
    uint32_t fid;
    bool full;
    uint32_t listed;
    uint32_t kpiFid;
  } cases[] = {{0, false, 0, 7}, {0, true, 7, 7}, {9, false, 9, 9}};
  for (const Case& c : cases) {
    // The third case passes 9, which is another group and not a folder of 7. No local check stops
    // it, and it goes out as fid 9.
    ginfo.GetGrpFolderMemberList(7, c.fid, c.full);
    const auto wraps = Wrapped();
    ASSERT_EQ(wraps.size(), 1u);
    EXPECT_EQ(wraps[0].uri, 18758u);
    EXPECT_EQ(wraps[0].svid, 51u);
    EXPECT_EQ(wraps[0].ids, std::vector<uint32_t>{7});
    const auto req = Decode<PCS_GrpFldMemberListReq>(wraps[0].payload);
    EXPECT_EQ(req.gid, 7u);
    // flags is not set by GetGrpFolderMemberList, so this checks the packet's own value.
    EXPECT_EQ(req.flags, 31);
    EXPECT_EQ(req.fids, std::vector<uint32_t>{c.listed});
    const std::string key = "[KPI-GrpMemberInfo]UID-100,GID-7,FID-" + std::to_string(c.kpiFid) + ":GMemList";
    EXPECT_TRUE(monitor.HasKey(6, key)) << key;
    EXPECT_EQ(monitor.GetLimit(6), 60000u);
  }
}

TEST_F(GInfoListsTest, SumsRolesAndSyncsTakeTheirRoutes) {
  // Member sums go to service 51 and role lists to service 80, both routed by gid 7.
  ginfo.GetGrpMemberSum(7);
  ginfo.GetGrpFolderRoleList(7, 12);
  auto wraps = Wrapped();
  ASSERT_EQ(wraps.size(), 2u);
  EXPECT_EQ(wraps[0].uri, 52038u);
  EXPECT_EQ(wraps[0].svid, 51u);
  EXPECT_EQ(Hex(wraps[0].payload), "07 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(wraps[1].uri, 18502u);
  EXPECT_EQ(wraps[1].svid, 80u);
  EXPECT_EQ(Hex(wraps[1].payload), "07 00 00 00 01 00 00 00 0C 00 00 00");
  // The sync and the import-times request are plain TCP packets, so they are read with Sent and
  // not with Wrapped.
  ginfo.SyncGrpFolderMemberLists(7);
  EXPECT_EQ(Sent(), Strings{"16198: 07 00 00 00 00 00 00 00"});
  ginfo.GetImportChannelTimes({3, 4});
  EXPECT_EQ(Sent(), Strings{"54854: 00 00 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"});
  // The report bypasses TCP and appears only in the services-route fake, addressed to gid 7 and
  // service 83.
  ginfo.AddGrpReport(7, 2, 21);
  ASSERT_EQ(services.sent.size(), 1u);
  EXPECT_EQ(services.sent[0].uids, std::vector<uint32_t>{7});
  EXPECT_EQ(services.sent[0].services, std::vector<uint32_t>{83});
  EXPECT_EQ(services.sent[0].uri, 339u);
  EXPECT_EQ(Hex(services.sent[0].body), "07 00 00 00 02 00 00 00 15 00 00 00");
}

TEST_F(GInfoListsTest, ImportLevelsFollowTheMask) {
  // With mask 0 the request still goes out, with an empty level set; mask 15 adds all four levels.
  ginfo.ImportFromChannel(7, 5000, 3, 0);
  ginfo.ImportFromChannel(7, 5000, 3, 15);
  EXPECT_EQ(Sent(), (Strings{"14918: 07 00 00 00 00 88 13 00 00 03 00 00 00 00 00 00 00",
                             "14918: 07 00 00 00 00 88 13 00 00 03 00 00 00 04 00 00 00 64 00 00 00 96 00 00 00 C8 00 "
                             "00 00 E6 00 00 00"}));
}

TEST_F(GInfoListsTest, ChannelQuestionsWaitForTheGroupProperties) {
  LogCapture log;
  ginfo.GetMyChannels();
  ginfo.GetShortChnId(5000);
  // Neither question produces a TCP packet; only the request log lines are checked.
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::GInfo::GetMyChannels] Request"));
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::GInfo::GetShortChnId] Request (uChnID = 5000)"));
}

TEST_F(GInfoListsTest, BansNeedAHigherRankUnbansAnEqualOne) {
  LogCapture log;
  // Group 9: the own user and 32 are both plain members.
  ginfo.AddGrpFldChatBanList(9, 91, {32}, 4, u"spam");
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Heard(), Strings{"addbanres 9 91 - 32"});
  EXPECT_TRUE(log.has(3, "[protocol::ginfo::GInfo::AddGrpFldChatBanList]: Local - Reject UIDs (GID=9,FID=91,UID=1:32)"));
  // The same pair passes the unban rule, since an equal role is enough, so the request goes out
  // for folder 91.
  ginfo.DelGrpFldBanList(9, 91, {32});
  EXPECT_EQ(Sent(), Strings{"3654: 09 00 00 00 5B 00 00 00 01 00 00 00 20 00 00 00"});
  EXPECT_TRUE(Heard().empty());

  // Group 7, owned: 21 is banned; 55 is no member, refused.
  ginfo.AddGrpFldChatBanList(7, 0, {21, 55}, 255, u"\u00e9");
  EXPECT_EQ(Sent(), Strings{"3142: 07 00 00 00 00 00 00 00 01 00 00 00 15 00 00 00 FF 00 00 00 02 00 C3 A9 00 00 00 "
                            "00"});
  EXPECT_EQ(Heard(), Strings{"addbanres 7 0 - 55"});
  // Unbanning at the top level with fid 0 names the gid.
  ginfo.DelGrpFldBanList(7, 0, {21});
  EXPECT_EQ(Sent(), Strings{"3654: 07 00 00 00 07 00 00 00 01 00 00 00 15 00 00 00"});
  // The own user is refused because it is not a member of folder 12, even though its role equals
  // itself.
  ginfo.DelGrpFldBanList(7, 12, {kOwn});
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Heard(), Strings{"delbanres 7 12 - 100"});
  EXPECT_TRUE(log.has(3, "[protocol::ginfo::GInfo::DelGrpFldBanList]UID-100:UIDs-1:100 unban rejected locally!"));
}

TEST_F(GInfoListsTest, BanListsLeaveTheAskedFidsAsTheTasksData) {
  // An empty fid set still produces a request, carrying only the gid.
  ginfo.GetGrpFldBanList(7, {});
  ginfo.GetGrpFldBanList(7, {12, 13});
  const auto wraps = Wrapped();
  ASSERT_EQ(wraps.size(), 2u);
  EXPECT_EQ(wraps[0].uri, 4166u);
  EXPECT_EQ(wraps[0].svid, 83u);
  EXPECT_EQ(wraps[0].ids, std::vector<uint32_t>{7});
  EXPECT_EQ(Hex(wraps[0].payload), "07 00 00 00 00 00 00 00");

  // A part for 12 and an unasked 14: 14 goes, the pending request narrows to 13.
  LogCapture log;
  // The following answers count against the second task, the one that asked for {12, 13}.
  retry->SetCurrentTask(wraps[1].task);
  PCS_GetGrpChatBanListRes part;
  part.gid = 7;
  // The part covers asked fid 12 and unasked fid 14: 12 is delivered, 14 is dropped with a log
  // showing one fid still open.
  part.bans = {{12, {21}}, {14, {22}}};
  ginfo.manager()->OnGetGrpChatBanListNotify(part);
  EXPECT_EQ(Heard(), Strings{"banlist 7 12:21"});
  EXPECT_TRUE(log.has(3, "[protocol::ginfo::CGInfoManager::OnGetGrpChatBanListNotify] Slot Retry Manager: Unexpected "
                         "resp (ID=14, Remain=1)"));
  EXPECT_TRUE(retry->HasPendingCopy(wraps[1].task));
  // After the clock moves 2 s, the retry handler resends both open tasks over the fragment
  // channel; the second resend belongs to the {12, 13} task.
  hostloop::Advance(2000);
  retry->__RetryHandler();
  ASSERT_EQ(udp.sent.size(), 2u);
  const auto resent = Decode<PCS_WrapRequest>(udp.sent[1].body);
  EXPECT_EQ(resent.task, wraps[1].task);
  EXPECT_EQ(Decode<PCS_GetGrpFldBanListReq>(resent.payload).fids, (UidSet{13}));
  // An answer for 13 with no bans closes the last open fid and ends the task.
  part.bans = {{13, {}}};
  ginfo.manager()->OnGetGrpChatBanListNotify(part);
  EXPECT_EQ(Heard(), Strings{"banlist 7 13:-"});
  EXPECT_FALSE(retry->HasPendingCopy(wraps[1].task));
}

TEST_F(GInfoListsTest, AdministeredFoldersAnswersNarrowTheRequestOrEndIt) {
  ginfo.GetMyJoinedAdminFlds({4, 5, 6});
  const auto wraps = Wrapped();
  ASSERT_EQ(wraps.size(), 1u);
  EXPECT_EQ(wraps[0].uri, 51526u);
  EXPECT_EQ(wraps[0].svid, 53u);
  EXPECT_EQ(wraps[0].ids, std::vector<uint32_t>{kOwn});
  const uint32_t task = wraps[0].task;
  // Answers that follow are matched against this task's "req" data of {4, 5, 6}.
  retry->SetCurrentTask(task);

  // Result 0 is applied whole and leaves the task alone.
  glist::PCS_JoinedAdminFoldersRes res;
  // With result code 0, the answer is applied whole, even for the unasked gid 8, and the task's
  // data is left untouched.
  res.resCode = 0;
  res.joined = {{8, {}}};
  ginfo.manager()->OnGetJoinedAdminFldsNotify(res);
  EXPECT_EQ(Heard(), Strings{"ginfoadd 28 8/8/0"});
  EXPECT_TRUE(retry->HasPendingCopy(task));

  // 200 with an unasked gid: dropped, the rest applied, the request narrowed.
  LogCapture log;
  // With code 200, unasked gid 8 is dropped, gid 4 is applied and removed from the data, and the
  // resend asks only for {5, 6}.
  res.resCode = 200;
  res.joined = {{4, {41}}, {8, {}}};
  // The managed map gives the own user the folder-admin role in folder 41.
  res.managed = {{4, {41}}};
  ginfo.manager()->OnGetJoinedAdminFldsNotify(res);
  EXPECT_EQ(Heard(), Strings{"ginfoadd 28 4/41/0"});
  EXPECT_TRUE(log.has(3, "[protocol::ginfo::CGInfoManager::OnGetJoinedAdminFldsNotify] Slot Retry Manager: "
                         "Unexpected resp (ID=8, Remain=2)"));
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::CGInfoManager::OnGetJoinedAdminFldsNotify] Managed folders (GID=4,FID=(41))"));
  EXPECT_EQ(ginfo.manager()->GetRole(4, 41, kOwn), CGInfoStore::kFolderAdmin);
  hostloop::Advance(2000);
  retry->__RetryHandler();
  ASSERT_EQ(udp.sent.size(), 1u);
  EXPECT_EQ(Decode<PCS_GetMyJoinedAdminFldsReq>(Decode<PCS_WrapRequest>(udp.sent[0].body).payload).gids,
            (UidSet{5, 6}));

  // The rest ends the task; a not-in gid goes from the store.
  res.joined = {{5, {}}, {6, {61}}};
  res.managed.clear();
  // A gid in notIn is removed from the store along with every folder record and the group record:
  // 9, 91 and the top-level entry.
  res.notIn = {9};
  ginfo.manager()->OnGetJoinedAdminFldsNotify(res);
  EXPECT_EQ(Heard(), (Strings{"ginfoadd 28 5/5/0,6/61/0", "ginforemove 29 9/9/0,9/91/0,9/0/0"}));
  EXPECT_FALSE(ginfo.manager()->HasGroup(9));
  EXPECT_FALSE(retry->HasPendingCopy(task));
}

TEST_F(GInfoListsTest, AnAnswerWithoutItsRequestDataDropsEveryEntry) {
  LogCapture log;
  // Task 4242 was never dispatched, so it has no "req" data, and every entry of a code-200 answer
  // counts as unexpected.
  retry->SetCurrentTask(4242);
  glist::PCS_JoinedAdminFoldersRes res;
  res.resCode = 200;
  res.joined = {{4, {41}}};
  ginfo.manager()->OnGetJoinedAdminFldsNotify(res);
  EXPECT_TRUE(Heard().empty());
  EXPECT_TRUE(log.has(3, "[protocol::ginfo::CGInfoManager::OnGetJoinedAdminFldsNotify] Slot Retry Manager: "
                         "Unexpected resp (ID=4, Remain=0)"));
}

// Asks for the administered folders while the group list is announced.
class AskingListWatcher final : public IGroupListWatcher {
 public:
  explicit AskingListWatcher(GInfo& ginfo) : ginfo_(ginfo) {}
  // The request is made from inside the group-list announcement, the only moment the prefetched
  // answer is available.
  void onGetGroupList(std::set<uint32_t>&) override { ginfo_.GetMyJoinedAdminFlds(gids); }
  void onGroupListReserved() override {}
  void onGroupAddFailed(uint32_t, uint32_t) override {}
  void onGroupAliases(std::map<uint32_t, std::u16string>&) override {}
  void onSetGroupAlias(uint32_t, uint32_t) override {}
  void onSetMsgRecvMode(uint32_t&, uint32_t&, uint32_t&, bool&) override {}
  std::vector<uint32_t> gids;

 private:
  GInfo& ginfo_;
};

TEST_F(GInfoListsTest, ThePrefetchedAnswerServesOnlyWhileTheGroupListIsAnnounced) {
  glist::CGroupList list;
  list.SetOwner(kOwn);
  // The manager looks up the prefetched folders through this group list.
  ginfo.manager()->SetGroupList(&list);
  AskingListWatcher asking(ginfo);
  asking.gids = {4};
  list.addWatcher(&ginfo);
  list.addWatcher(&asking);
  glist::SyncMListRes answer;
  answer.groupIds = {4, 5};
  answer.joinedFolders = {{4, {41}}, {5, {}}};
  LogCapture log;
  // A successful sync makes the answer's joined folders the prefetched result while the watchers
  // are being told.
  list.onSyncMListRes(kOwn, answer, 200);
  // The ask made during the announcement was served from the prefetch, so no request went out, yet
  // both groups were announced.
  EXPECT_TRUE(AdminFolderAsks().empty());
  EXPECT_EQ(Heard(), Strings{"ginfoadd 28 4/41/0,5/5/0"});
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::GInfo::GetMyJoinedAdminFlds] Use prefetched result"));
  // Afterwards the request goes out.
  ginfo.GetMyJoinedAdminFlds({4});
  EXPECT_EQ(AdminFolderAsks().size(), 1u);
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::GInfo::GetMyJoinedAdminFlds] Should not happen (GID=4)"));
  // Both watchers are removed before the local list goes away.
  list.removeWatcher(&asking);
  list.removeWatcher(&ginfo);
}

}  // namespace
}  // namespace protocol::ginfo
