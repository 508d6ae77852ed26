/*
 * Drives CGChatMsgCache through a manual clock, a fake route table that records every outgoing
 * packet, and a dispatcher that feeds incoming packets to the cache's form table, then checks what
 * the cache's watcher records. Each test sends or delivers packets, advances the host loop in
 * whole timer periods, and compares the recorded packets byte for byte along with their routes,
 * timing and the watcher's lines. The fixture wires the cache before any test runs and unhooks the
 * watcher on teardown.
 */
#include "groups/gchat_msg_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/win_data_handler.h"
#include "groups/gchat_test_support.h"
#include "groups/ginfo_store.h"
#include "groups/group_list.h"
#include "groups/group_subscription.h"
#include "login/req_timeout.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::gmsgcache {
namespace {

using protocol::testing::Deliver;
using protocol::testing::FakeGChatRoutes;
using protocol::testing::GChatRecorder;
using Strings = std::vector<std::string>;

// Set as the cache's own uid; notices from this sender are dropped without reaching the watcher.
constexpr uint32_t kMe = 100001;
constexpr uint32_t kOther = 100002;

class GChatMsgCacheTest : public ::testing::Test {
 protected:
  GChatMsgCacheTest() {
    // Switched to the manual clock before anything is sent, so only Advance moves time and the
    // resend and sweep counts below are exact.
    hostloop::UseManualClock();
    cache.SetRoutes(&routes);
    cache.reqTimeout().set(&monitor);
    cache.SetMyUid(kMe);
    cache.addWatcher(&seen);
    // Registers the cache's incoming forms so Deliver reaches its handlers by uri.
    dispatcher.addForms(CGChatMsgCache::GetFormTable(), &cache);
  }
  // Unhooks the recorder added in the constructor before any member is destroyed.
  ~GChatMsgCacheTest() override { cache.removeWatcher(&seen); }

  template <class P>
  static P Read(const FakeGChatRoutes::Sent& s) {
    P packet;
    // A body that fails to parse fails the test, and the caller still gets a default-built packet.
    EXPECT_TRUE(sox::StringToPacket(s.body, packet));
    return packet;
  }
  static MsgTextRecord Text(const std::string& text) { return MsgTextRecord{text, "", "", 1, 2, 3, 4}; }
  // The default tag is the value the UDP sends carry at send count zero in the first test.
  static GChatMsgRes Res(uint32_t gid, uint32_t fid, uint32_t seqId, uint32_t tag = 0x03000002) {
    GChatMsgRes res;
    res.channelTag = tag;
    res.gid = gid;
    res.fid = fid;
    res.seqId = seqId;
    res.sendTime = 77;
    res.timestamp = 88;
    return res;
  }
  static GChatMsgNotify Notify(uint32_t sender, uint32_t seqId, const std::string& text) {
    GChatMsgNotify n;
    n.gid = 5;
    n.fid = 6;
    n.seqId = seqId;
    n.senderId = sender;
    n.sendTime = 1000;
    n.timestamp = 2000;
    n.body = Text(text);
    return n;
  }

  TempDataDir data;
  LogCapture cap;
  imreqtimeout::CIMReqTimeout monitor;
  FakeGChatRoutes routes;
  WinDataHandler dispatcher;
  GChatRecorder seen;
  // Declared last, so it is destroyed first, before the routes, monitor and recorder it was given
  // pointers to.
  CGChatMsgCache cache;
};

// Sent at time zero, the message is re-sent on each 10 s tick; the 19th tick raises its send count
// to 19, past the limit of 18, so the report comes 190 s after the first send, and until then
// nothing reaches the watcher.
TEST_F(GChatMsgCacheTest, AnUnansweredMessageIsSentNineteenTimesThenReportedWithLinkThreesAddress) {
  routes.linkIp = "1.2.3.4";
  cache.SendChatMsg(5, 6, 7, Text("hi"));
  for (int tick = 0; tick < 18; ++tick) hostloop::Advance(10000);
  EXPECT_TRUE(seen.lines.empty());
  EXPECT_TRUE(routes.of(kUriGChatTimeoutReport).empty());
  hostloop::Advance(10000);

  const std::vector<FakeGChatRoutes::Sent> sent = routes.of(kUriGChatMsg);
  ASSERT_EQ(sent.size(), 19u + 7u);  // 19 over UDP, the first and re-sends 3, 6, ..., 18 over TCP too
  std::vector<uint32_t> tcpCounts;
  size_t udp = 0;
  for (const auto& s : sent) {
    const GChatMsgReq req = Read<GChatMsgReq>(s);
    EXPECT_EQ(req.extra, kMsgExtra);
    // The last four bytes are kMsgExtra, 4008000, in little-endian order.
    EXPECT_EQ(Hex(s.body.substr(s.body.size() - 4)), Hex(Bytes("40283D00")));
    if (s.route == FakeGChatRoutes::kTcp) {
      tcpCounts.push_back(req.sendCount());
      // With the send-count byte masked out, TCP copies keep the new-channel tag and UDP copies
      // keep 0x03000002.
      EXPECT_EQ(req.channelTag & 0xFFFF00FFu, 0x01000000u);
    } else {
      EXPECT_EQ(req.sendCount(), udp);
      EXPECT_EQ(req.channelTag & 0xFFFF00FFu, 0x03000002u);
      ++udp;
    }
  }
  EXPECT_EQ(udp, 19u);
  EXPECT_EQ(tcpCounts, (std::vector<uint32_t>{0, 3, 6, 9, 12, 15, 18}));
  // The first copy's tag 0x01000000 and the second's 0x03000002 at count 0, both written
  // little-endian.
  EXPECT_EQ(Hex(sent[0].body.substr(0, 4)), Hex(Bytes("00000001")));
  EXPECT_EQ(Hex(sent[1].body.substr(0, 4)), Hex(Bytes("02000003")));
  EXPECT_EQ(sent[0].route, FakeGChatRoutes::kTcp);

  const auto reports = routes.of(kUriGChatTimeoutReport);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].route, FakeGChatRoutes::kTcp);
  // gid 5, fid 6, the link address's four octets in written order, then seqId 7, following the
  // report's field order.
  EXPECT_EQ(Hex(reports[0].body), Hex(Bytes("05000000" "06000000" "01020304" "07000000")));
  // Nineteen 10 s ticks: 19 × 10000 ms.
  EXPECT_EQ(reports[0].atMs - sent[0].atMs, 190000u);
  EXPECT_EQ(seen.lines, (Strings{"timeout 5 6 7 hi"}));
  // Giving up the only entry empties the map, which stops the timer.
  EXPECT_EQ(cache.timer().size(), 0u);
  EXPECT_FALSE(cache.timer().isRunning());
  EXPECT_EQ(cap.count(1, "[CGChatMsgTimer::TimeArrive] msg timeout. gid=5,fid=6,seqId=7"), 1u);
}

// With no link address recorded by the routes, the report's linkIp field is all ones.
TEST_F(GChatMsgCacheTest, WithoutUdpLinkThreeTheReportCarriesNoAddress) {
  cache.SendChatMsg(5, 6, 7, Text("hi"));
  for (int tick = 0; tick < 19; ++tick) hostloop::Advance(10000);
  const auto reports = routes.of(kUriGChatTimeoutReport);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(Read<GChatTimeoutReport>(reports[0]).linkIp, 0xFFFFFFFFu);
}

// The first answer removes the pending entry and stops the timer; the second has a different tag
// but the same (fid, seqId), so only the log records it.
TEST_F(GChatMsgCacheTest, TheAnswerEndsTheResendsAndADoubledAnswerReachesTheHostOnce) {
  cache.SendChatMsg(5, 6, 7, Text("hi"));
  Deliver(dispatcher, kUriGChatMsgRes, Res(5, 6, 7));
  Deliver(dispatcher, kUriGChatMsgRes, Res(5, 6, 7, 0x01000000));
  EXPECT_EQ(seen.lines, (Strings{"res 5 6 7 77 88"}));
  EXPECT_FALSE(cache.timer().isRunning());
  hostloop::Advance(200000);
  // Only the first UDP and TCP copies went out; 200 s of ticks send nothing more.
  EXPECT_EQ(routes.of(kUriGChatMsg).size(), 2u);
  EXPECT_EQ(cap.count(1, "[protocol::gmsgcache::CGChatMsgCache::OnGChatMsgRes] duplicate resp. gid=5,fid=6,seq=7,"
                         "sendTime=77,timestamp=88,type=0,num=0."),
            1u);
}

// The timer's key is (fid, seqId) alone, so the second send replaces the first entry and its gid.
TEST_F(GChatMsgCacheTest, SameFolderAndSeqIdShareOneEntryWhateverTheGroup) {
  cache.SendChatMsg(5, 6, 7, Text("a"));
  cache.SendChatMsg(9, 6, 7, Text("b"));
  EXPECT_EQ(cache.timer().size(), 1u);
  EXPECT_EQ(cache.timer().find(6, 7)->gid, 9u);
}

// Five messages go out; verdicts 0, 1 and 2 and the ban answer each remove theirs, verdict 1
// without any watcher line, while verdict 9 neither reports nor removes.
TEST_F(GChatMsgCacheTest, AuthorisationAndBanAnswersByVerdict) {
  for (uint32_t seq = 1; seq <= 5; ++seq) cache.SendChatMsg(5, 6, seq, Text("x"));
  const struct {
    uint32_t seq;
    uint8_t result;
  } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 9}};
  for (const auto& c : cases) {
    GChatMsgAuthRes res;
    res.gid = 5;
    res.fid = 6;
    res.seqId = c.seq;
    res.result = c.result;
    Deliver(dispatcher, kUriGChatMsgAuthRes, res);
  }
  GChatMsgBanRes ban;
  ban.gid = 5;
  ban.fid = 6;
  ban.seqId = 5;
  ban.banValue = 600;
  Deliver(dispatcher, kUriGChatMsgBanRes, ban);
  EXPECT_EQ(seen.lines, (Strings{"banned 5 6", "adminmode 5 6", "tempbanned 5 6 600"}));
  // Only the unknown verdict leaves its message pending.
  EXPECT_EQ(cache.timer().size(), 1u);
  EXPECT_NE(cache.timer().find(6, 4), nullptr);
}

// The record ages by one on each 60 s sweep and stays while its age is at most 20; a duplicate at
// age 20 neither shows nor resets the age, so the 21st sweep erases it and the next copy counts as
// new.
TEST_F(GChatMsgCacheTest, AMessageArrivingTwiceIsShownOnceAndAgainOnlyAfterTwentyOneSweeps) {
  Deliver(dispatcher, kUriGChatMsgNotify, Notify(kOther, 9, "hello"));
  Deliver(dispatcher, kUriGChatMsgNotify, Notify(kOther, 9, "hello"));
  EXPECT_EQ(seen.lines, (Strings{"msg 100002 1000 2000 5 6 hello"}));
  for (int sweep = 0; sweep < 20; ++sweep) hostloop::Advance(60000);
  Deliver(dispatcher, kUriGChatMsgNotify, Notify(kOther, 9, "hello"));
  EXPECT_EQ(seen.lines.size(), 1u);
  hostloop::Advance(60000);
  // With both maps empty the sweep stops and the manager is idle.
  EXPECT_EQ(cache.manager().recvSize(), 0u);
  EXPECT_TRUE(cache.manager().idle());
  Deliver(dispatcher, kUriGChatMsgNotify, Notify(kOther, 9, "hello"));
  EXPECT_EQ(seen.lines.size(), 2u);
}

// A notice from kMe and two probe copies all stay away from the watcher, yet each probe copy is
// acknowledged: statRoute 0 goes by the best UDP route, and a body missing its last byte reads
// statRoute as 1 and goes to service 64 through the services route.
TEST_F(GChatMsgCacheTest, OwnMessagesAreDroppedAndProbesAcknowledgedByTheirRoute) {
  Deliver(dispatcher, kUriGChatMsgNotify, Notify(kMe, 1, "mine"));
  GChatMsgNotify probe = Notify(kOther, 2, "probe");
  probe.withStat = true;
  probe.statTs = 0x1122334455667788ull;
  probe.statRoute = 0;
  Deliver(dispatcher, kUriGChatMsgNotify, probe);
  // Without statRoute: the service route to service 64.
  std::string body = sox::PacketToString(probe);
  // Drops the one-byte statRoute, the last field marshalled.
  body.pop_back();
  Deliver(dispatcher, kUriGChatMsgNotify, body);
  EXPECT_TRUE(seen.lines.empty());
  const auto acks = routes.of(kUriGChatStatAck);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].route, FakeGChatRoutes::kBestUdp);
  EXPECT_EQ(acks[1].route, FakeGChatRoutes::kServices);
  EXPECT_EQ(acks[1].uids, (std::vector<uint32_t>{5}));
  EXPECT_EQ(acks[1].services, (std::vector<uint32_t>{64}));
  // gid 5, fid 6, seqId 2, sendTime 1000, then statTs, all little-endian.
  EXPECT_EQ(Hex(acks[1].body), Hex(Bytes("05000000" "06000000" "02000000" "E8030000" "8877665544332211")));
}

// The stat tail is a bool, a u64 and a u8, ten bytes in all; each prefix of it is read as far as
// it goes.
TEST_F(GChatMsgCacheTest, NotifyReadsItsTrailingFieldsOnlyWhileBytesRemain) {
  const GChatMsgNotify base = Notify(kOther, 2, "t");
  std::string full;
  {
    GChatMsgNotify n = base;
    n.withStat = true;
    n.flag = true;
    n.statTs = 5;
    n.statRoute = 7;
    full = sox::PacketToString(n);
  }
  const std::string plain = sox::PacketToString(base);
  const struct {
    size_t extra;
    uint64_t statTs;
    uint8_t statRoute;
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {9, 5, 1}, {10, 5, 7}};
  for (const auto& c : cases) {
    GChatMsgNotify n;
    ASSERT_TRUE(sox::StringToPacket(full.substr(0, plain.size() + c.extra), n)) << c.extra;
    EXPECT_EQ(n.statTs, c.statTs);
    EXPECT_EQ(n.statRoute, c.statRoute);
  }
  GChatMsgNotify cut;
  // Four extra bytes leave three of statTs's eight, so the read fails rather than stopping early.
  EXPECT_FALSE(sox::StringToPacket(full.substr(0, plain.size() + 4), cut));
}

// The three list queries go to service 52 over the automatic route and the activity query to
// service 83 over the services route, each addressed to the gid.
TEST_F(GChatMsgCacheTest, ListRequestsTakeTheirRoutesAndAnswersReachTheirSlots) {
  cache.GetGChatPopInfo(5, 6);
  cache.GetGChatMsgRecent(5, 6, GChatRecentQuery{1, 2, 3, 4});
  cache.GetLatestChatMsgList(5, 6, 20);
  cache.GetGrpFldActivityList(5, 6);
  ASSERT_EQ(routes.sent.size(), 4u);
  // The recent body carries the first two query fields as eight bytes each and the last two as
  // four; the latest body ends with the count 20.
  const struct {
    uint32_t uri;
    FakeGChatRoutes::Route route;
    uint32_t service;
    const char* hex;
  } want[] = {
      {2612, FakeGChatRoutes::kAuto, 52, "0500000006000000"},
      {3124, FakeGChatRoutes::kAuto, 52, "05000000060000000100000000000000020000000000000003000000" "04000000"},
      {5172, FakeGChatRoutes::kAuto, 52, "050000000600000014000000"},
      {1593, FakeGChatRoutes::kServices, 83, "0500000006000000"},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(routes.sent[i].uri, want[i].uri);
    EXPECT_EQ(routes.sent[i].route, want[i].route);
    EXPECT_EQ(routes.sent[i].uids, (std::vector<uint32_t>{5}));
    EXPECT_EQ(routes.sent[i].services, (std::vector<uint32_t>{want[i].service}));
    EXPECT_EQ(Hex(routes.sent[i].body), Hex(Bytes(want[i].hex)));
  }

  GChatPopInfoRes pop;
  pop.gid = 5;
  pop.fid = 6;
  pop.sum = 3;
  pop.updateTime = 4;
  Deliver(dispatcher, kUriGChatPopInfoRes, pop);
  GChatRecentRes empty;
  empty.gid = 5;
  empty.fid = 6;
  empty.resultValue = 1;
  // An empty recent answer still reaches the watcher.
  Deliver(dispatcher, kUriGChatRecentRes, empty);
  GChatRecentRes recent = empty;
  recent.records.resize(2);
  recent.records[0].timestamp = 10;
  recent.records[1].timestamp = 20;
  Deliver(dispatcher, kUriGChatRecentRes, recent);
  GChatLatestZipRes latest;
  latest.gid = 5;
  latest.fid = 6;
  latest.records.resize(1);
  latest.records[0].senderId = 42;
  latest.records[0].body = Text("z");
  Deliver(dispatcher, kUriGChatLatestZipRes, latest);
  GChatLatestRes plain;
  plain.gid = latest.gid;
  plain.fid = latest.fid;
  plain.records = latest.records;
  // The compressed and plain latest answers produce the same line.
  Deliver(dispatcher, kUriGChatLatestRes, plain);
  GrpFldActivityRes activity;
  activity.gid = 5;
  activity.fid = 6;
  activity.activity = {{1, 2}, {3, 4}};
  Deliver(dispatcher, kUriGrpFldActivityRes, activity);
  EXPECT_EQ(seen.lines, (Strings{"popinfo 5 6 3 4", "recent 5 6 1 0 0 #0", "recent 5 6 1 10 20 #2",
                                 "latest 5 6 42:z", "latest 5 6 42:z", "activity 5 6 1=2 3=4"}));
}

// Each body starts with a u32 raw length and a varstr32 stream; none of them inflates, so nothing
// reaches the watcher.
TEST_F(GChatMsgCacheTest, ACompressedListThatDoesNotInflateIsDropped) {
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"empty stream", Bytes("10000000" "00000000")},
      {"garbage", Bytes("10000000" "04000000" "01020304")},
      {"raw length beyond the bound", Bytes("FFFFFFFF" "04000000" "01020304")},
  };
  for (const auto& c : cases) Deliver(dispatcher, kUriGChatLatestZipRes, c.body);
  EXPECT_TRUE(seen.lines.empty());
}

// Link 4 coming online does nothing and the first onlining of link 3 is silent; the second sends
// one subscription per joined group by best UDP, ascending by gid, listing the gid and the folders
// where the store has kMe as a member.
TEST_F(GChatMsgCacheTest, TheFirstOnlineOfLinkThreeIsSilentLaterOnesSubscribeEveryJoinedGroup) {
  glist::CGroupList list;
  ginfo::CGInfoStore store;
  store.SetMyUid(kMe);
  cache.SetGroupList(&list);
  cache.SetGInfoStore(&store);
  uint32_t reason = 2;
  list.OnGInfoAdd({FQID{20, 20, kMe}}, reason);
  list.OnGInfoAdd({FQID{10, 10, kMe}}, reason);
  store.AddFolder(10, 12);
  store.AddFolder(10, 11);
  store.AddFolder(10, 13);
  store.AddMember(12, kMe);
  store.AddMember(11, kMe);

  uint32_t other = 4;
  cache.linkWatcher()->onUdpLinkOnline(other);
  uint32_t three = 3;
  cache.linkWatcher()->onUdpLinkOnline(three);
  EXPECT_TRUE(routes.of(ginfo::GroupSubscription::uri).empty());
  cache.linkWatcher()->onUdpLinkOnline(three);
  const auto subs = routes.of(ginfo::GroupSubscription::uri);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].route, FakeGChatRoutes::kBestUdp);
  // Group 10 lists three ids, 10, 11 and 12; folder 13 is left out because kMe is not its member.
  EXPECT_EQ(Hex(subs[0].body), Hex(Bytes("0A000000" "00000000" "03000000" "0A000000" "0B000000" "0C000000" "03")));
  EXPECT_EQ(Hex(subs[1].body), Hex(Bytes("14000000" "00000000" "01000000" "14000000" "03")));

  // After Reset the next onlining of link 3 counts as the first again, so no subscription goes
  // out.
  cache.Reset();
  cache.linkWatcher()->onUdpLinkOnline(three);
  EXPECT_EQ(routes.of(ginfo::GroupSubscription::uri).size(), 2u);
}

// Reset drops the pending message without a timeout report, stops both timers and forgets the seen
// notice, so the same notice shows a second time.
TEST_F(GChatMsgCacheTest, ResetForgetsPendingMessagesAndSeenRecordsSilently) {
  cache.SendChatMsg(5, 6, 7, Text("hi"));
  Deliver(dispatcher, kUriGChatMsgNotify, Notify(kOther, 9, "hello"));
  cache.Reset();
  EXPECT_EQ(cache.timer().size(), 0u);
  EXPECT_FALSE(cache.timer().isRunning());
  EXPECT_TRUE(cache.manager().idle());
  hostloop::Advance(300000);
  EXPECT_TRUE(routes.of(kUriGChatTimeoutReport).empty());
  Deliver(dispatcher, kUriGChatMsgNotify, Notify(kOther, 9, "hello"));
  EXPECT_EQ(seen.lines, (Strings{"msg 100002 1000 2000 5 6 hello", "msg 100002 1000 2000 5 6 hello"}));
}

}  // namespace
}  // namespace protocol::gmsgcache
