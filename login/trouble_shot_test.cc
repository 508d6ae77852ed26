/*
 * Tests CImTroubleShot against a FakeSender and a real CIMReqTimeout on a manually driven clock.
 * hostloop::Advance fires the 15 s report timer, sent reports are decoded back from the packets,
 * and LogCapture checks exact log lines and levels. Cases cover report timing, how the drain loop
 * splits records into reports, refused and unpackable reports, immediate trouble-shooting sends,
 * which KPI kinds reach the monitor, and behaviour without a monitor or after destruction.
 */
#include "login/trouble_shot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/containers.h"
#include "engine/win_timer_registry.h"
#include "login/login_test_fakes.h"
#include "login/req_timeout.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using imdatasv::ImageStatsFailRecord;
using imdatasv::ImageStatsSingleRecord;
using imdatasv::ImageStatsSuccessRecord;
using imdatasv::ImageTroubleShotRecord;
using imreqtimeout::CIMReqTimeout;
using protocol::testing::Decode;
using protocol::testing::FakeSender;

// Mirrors the reporter's private Report layout so sent bodies can be decoded; its field order must
// stay single, fail, success.
struct ImageStatsReport : sox::Marshallable {
  std::vector<ImageStatsSingleRecord> single;
  std::vector<ImageStatsFailRecord> fail;
  std::vector<ImageStatsSuccessRecord> success;
  void marshal(sox::Pack& pk) const override { pk << single << fail << success; }
  void unmarshal(const sox::Unpack& up) override { up >> single >> fail >> success; }
};

// Each builder stamps n into the name and one numeric field so order can be checked; other fields
// keep their defaults, which the logs show as action 0 and type 255.
ImageStatsSingleRecord Single(uint32_t n) {
  ImageStatsSingleRecord r;
  r.name = "single" + std::to_string(n);
  r.result = n;
  return r;
}

ImageStatsFailRecord Fail(uint32_t n) {
  ImageStatsFailRecord r;
  r.name = "fail" + std::to_string(n);
  r.errcode1 = n;
  return r;
}

ImageStatsSuccessRecord Success(uint32_t n) {
  ImageStatsSuccessRecord r;
  r.name = "success" + std::to_string(n);
  r.timeused = n;
  return r;
}

// The registry exists before the reporter arms its report timer, as in the module.
struct Registry {
  // Switches to the manual clock first, so timers fire only through hostloop::Advance.
  Registry() {
    hostloop::UseManualClock();
    WinTimerRegistry::Create();
  }
  ~Registry() { WinTimerRegistry::Destroy(); }
};

class TroubleShotTest : public ::testing::Test {
 protected:
  TroubleShotTest() {
    shot.SetLink(&sender);
    shot.SetReqTimeout(&monitor);
  }
  // Only statistics packets are decoded; trouble-shooting packets in sender.sent are skipped.
  std::vector<ImageStatsReport> Reports() const {
    std::vector<ImageStatsReport> out;
    for (const auto& p : sender.sent) {
      if (p.uri == CImTroubleShot::kImageStatsUri) out.push_back(Decode<ImageStatsReport>(p.body));
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the registry outlives shot and
  // its timer is killed while the registry still exists.
  LogCapture cap;
  Registry registry;
  FakeSender sender;
  CIMReqTimeout monitor;
  CImTroubleShot shot;
};

TEST_F(TroubleShotTest, FiveSingleRecordsGoOutAsOneReportAtTheFifteenSecondTick) {
  for (uint32_t i = 0; i < 5; ++i) shot.DoImageStaticsShotNotify(Single(i));
  EXPECT_TRUE(cap.has(1, "[CImTroubleShot::DoImageStaticsShotNotify][Single]Add image "
                         "statics:action(0),type(255),result(3),errcode(0),name(single3)."));
  // One millisecond short of the interval nothing is sent; the next millisecond reaches 15000 and
  // the whole queue goes out as one report of 5.
  hostloop::Advance(14999);
  EXPECT_TRUE(sender.sent.empty());
  hostloop::Advance(1);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].single.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(reports[0].single[i].name, "single" + std::to_string(i));
  EXPECT_TRUE(reports[0].fail.empty());
  EXPECT_TRUE(reports[0].success.empty());
  EXPECT_TRUE(cap.has(1, "[CImTroubleShot::DoCheckImageStaticsReport]Success to send out image statics "
                         "msg(size:5=5,0,0)."));
  EXPECT_EQ(shot.PendingCount(), 0u);

  // With every queue empty the drain loop does not run, so no empty report is sent.
  hostloop::Advance(15000);  // nothing pending: nothing sent
  EXPECT_EQ(sender.sent.size(), 1u);
}

TEST_F(TroubleShotTest, ReportsHoldAtLeastEightRecordsExceptTheLast) {
  for (uint32_t i = 0; i < 10; ++i) {
    shot.DoImageStaticsShotNotify(Single(i));
    shot.DoImageStaticsShotNotify(Success(i));
  }
  shot.DoImageStaticsShotNotify(Fail(1));
  EXPECT_TRUE(cap.has(1, "[CImTroubleShot::DoImageStaticsShotNotify][FinalFail]Add image "
                         "statics:action(0),type(255),errcode(1,0),name(fail1)."));
  EXPECT_TRUE(cap.has(1, "[CImTroubleShot::DoImageStaticsShotNotify][FinalSuccess]Add image "
                         "statics:action(0),type(255),timeused(9)ms,name(success9)."));
  hostloop::Advance(15000);
  // Passes move up to 2 single, 1 fail and 1 success each: 4, 7, 10 records -> sent;
  // then 3, 6, 7, 8 -> sent; then the last 3 success records.
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  // The first report holds 10 records, above the minimum of 8, because the size is checked only
  // after a whole pass.
  EXPECT_EQ(reports[0].single.size(), 6u);
  EXPECT_EQ(reports[0].fail.size(), 1u);
  EXPECT_EQ(reports[0].success.size(), 3u);
  EXPECT_EQ(reports[0].single[5].name, "single5");
  EXPECT_EQ(reports[1].single.size(), 4u);
  EXPECT_EQ(reports[1].success.size(), 4u);
  EXPECT_EQ(reports[2].single.size(), 0u);
  EXPECT_EQ(reports[2].success.size(), 3u);
  EXPECT_EQ(reports[2].success[2].name, "success9");
  EXPECT_TRUE(cap.has(1, "[CImTroubleShot::DoCheckImageStaticsReport]Success to send out image statics "
                         "msg(size:10=6,1,3)."));
  EXPECT_TRUE(cap.has(1, "[CImTroubleShot::DoCheckImageStaticsReport]Success to send out image statics "
                         "msg(size:3=0,0,3)."));
}

TEST_F(TroubleShotTest, TenSingleAndTenSuccessGiveNineRecordsFirst) {
  for (uint32_t i = 0; i < 10; ++i) {
    shot.DoImageStaticsShotNotify(Single(i));
    shot.DoImageStaticsShotNotify(Success(i));
  }
  // Called directly rather than through the timer. Each pass moves 3 records here, so the first
  // report holds 9 (6 single, 3 success), then 4 and 4, then the last 3 success records.
  shot.DoCheckImageStaticsReport();
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].single.size() + reports[0].success.size(), 9u);
  EXPECT_EQ(reports[0].single.size(), 6u);
  size_t total = 0;
  for (const auto& r : reports) total += r.single.size() + r.success.size();
  EXPECT_EQ(total, 20u);
}

TEST_F(TroubleShotTest, RefusedReportIsLoggedAndItsRecordsDropped) {
  // The refused report is logged at level 3 and its record is not requeued, so the later tick
  // sends nothing and sender.sent still holds only the one attempt.
  sender.accept = false;
  shot.DoImageStaticsShotNotify(Fail(7));
  hostloop::Advance(15000);
  EXPECT_TRUE(cap.has(3, "[CImTroubleShot::DoCheckImageStaticsReport]Failed to send out image statics "
                         "msg(size:1=0,1,0)."));
  EXPECT_EQ(shot.PendingCount(), 0u);
  sender.accept = true;
  hostloop::Advance(15000);
  EXPECT_EQ(sender.sent.size(), 1u);
}

TEST_F(TroubleShotTest, RecordTooLongForItsFieldFailsTheReportWithoutThrowing) {
  ImageStatsSingleRecord big = Single(1);
  // A name this long cannot be packed, so Send catches the packing error and the report fails
  // before reaching the sender.
  big.name.assign(70000, 'x');
  shot.DoImageStaticsShotNotify(big);
  EXPECT_NO_THROW(shot.DoCheckImageStaticsReport());
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(cap.has(3, "[CImTroubleShot::DoCheckImageStaticsReport]Failed to send out image statics "
                         "msg(size:1=1,0,0)."));
}

TEST_F(TroubleShotTest, TroubleShotRecordIsSentAtOnceAsItIs) {
  ImageTroubleShotRecord record;
  record.num1 = 1;
  record.num8 = 8;
  record.text1 = "a";
  record.text4 = "upload stalled";
  record.text5 = "z";
  shot.DoImageTroubleShotNotify(record);
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].uri, 3067u);
  // The body is the record packed unchanged, with no wrapping.
  EXPECT_EQ(sender.sent[0].body, sox::PacketToString(record));
  EXPECT_TRUE(cap.has(1, "[CImTroubleShot::DoImageTroubleShotNotify]Success to send out image troubleshot "
                         "msg(upload stalled)."));

  sender.accept = false;
  shot.DoImageTroubleShotNotify(record);
  EXPECT_TRUE(cap.has(3, "[CImTroubleShot::DoImageTroubleShotNotify]Failed to send out image troubleshot "
                         "msg(upload stalled)!"));
  // With no link Send fails before any packet is made, and this is logged like a refusal, giving
  // two failure lines.
  shot.SetLink(nullptr);
  shot.DoImageTroubleShotNotify(record);
  EXPECT_EQ(cap.countContaining("Failed to send out image troubleshot"), 2u);
}

TEST_F(TroubleShotTest, KpiCallsForwardOnlyTheKindsTheHostMayUse) {
  // Kind 2 is refused by OnSetTimeout but accepted by OnSetExpectCount below; the monitor gets no
  // key for it here.
  shot.OnSetTimeout(2, "k2");
  EXPECT_TRUE(cap.has(3, "[CImTroubleShot::OnSetTimeout]Invalid kpi type(2) set from ui!"));
  EXPECT_FALSE(monitor.HasKey(2, "k2"));

  shot.OnSetTimeout(6, "k6");
  EXPECT_TRUE(monitor.HasKey(6, "k6"));
  // The limit comes from the reporter's fixed 5000 ms, not from the host.
  EXPECT_EQ(monitor.GetLimit(6), 5000u);

  shot.OnSetExpectCount(6, "k6", 3);
  // The monitor keeps the key after this first unset and drops it after the second.
  shot.OnUnSetTimeout(6, "k6", 2);
  EXPECT_TRUE(monitor.HasKey(6, "k6"));
  shot.OnUnSetTimeout(6, "k6", 1);
  EXPECT_FALSE(monitor.HasKey(6, "k6"));

  shot.OnUnSetTimeout(2, "k2", 1);
  EXPECT_TRUE(cap.has(3, "[CImTroubleShot::OnUnSetTimeout]Invalid kpi type(2) set from ui!"));

  monitor.SetTimeout(2, "k2", 12000);
  shot.OnSetExpectCount(2, "k2", 0);  // kind 2 forwards: a count of 0 ends the key
  EXPECT_FALSE(monitor.HasKey(2, "k2"));
  shot.OnSetExpectCount(7, "k7", 1);
  EXPECT_TRUE(cap.has(3, "[CImTroubleShot::OnSetExpectCount]Invalid kpi type(7) set from ui!"));

  // Only kinds 9 through 11 reach the monitor; 8 is logged as invalid and 12 is rejected, leaving
  // the count at 3.
  shot.DoActionStatsFailNotify(8, "k8");
  EXPECT_TRUE(cap.has(3, "[CImTroubleShot::DoActionStatsFailNotify]Invalid kpi type(8) set from ui!"));
  EXPECT_EQ(monitor.GetFailureCount(), 0u);
  for (uint32_t kind : {9u, 10u, 11u}) shot.DoActionStatsFailNotify(kind, "action");
  EXPECT_EQ(monitor.GetFailureCount(), 3u);
  shot.DoActionStatsFailNotify(12, "k12");
  EXPECT_EQ(monitor.GetFailureCount(), 3u);
}

TEST_F(TroubleShotTest, ActivityAndVersionReachTheMonitor) {
  // markKpiActivity and SetVersion are forwarded with no kind check.
  shot.markKpiActivity();
  EXPECT_EQ(monitor.GetKpiState(), 1u);
  shot.SetVersion(u"5.2.1");
  EXPECT_TRUE(cap.has(1, "[CIMReqTimeout::SetVersion] 5.2.1"));
}

TEST_F(TroubleShotTest, KpiKeyTexts) {
  EXPECT_EQ(shot.MakeGrpKeyFSimProps(42), "[KPI-GrpBaseInfo]UID-42:FSimProps");
  // The largest uint32 prints in full, unsigned.
  EXPECT_EQ(shot.MakeGrpKeyGSimProps(4294967295u), "[KPI-GrpBaseInfo]UID-4294967295:GSimProps");
  EXPECT_EQ(shot.MakeMemberKeyOnlineState(42, 7), "[KPI-GrpMemberInfo]UID-42,GFID-7:GMemOnlineState");
  EXPECT_EQ(shot.MakeMemberKeySimInfo(0, 1), "[KPI-GrpMemberInfo]UID-0,GFID-1:GMemSimInfo");
}

// Without a monitor the host's KPI calls are dropped: nothing is kept for a
// monitor given later, nothing is sent, nothing is logged above level 1.
TEST(TroubleShotWithoutMonitor, KpiCallsAreDroppedNotKept) {
  LogCapture cap;
  Registry registry;
  FakeSender sender;
  CImTroubleShot shot;
  shot.SetLink(&sender);
  shot.OnSetTimeout(6, "k");
  shot.OnSetExpectCount(6, "k", 1);
  shot.DoActionStatsFailNotify(9, "k");
  shot.markKpiActivity();
  shot.SetVersion(u"v");
  // A full minute of ticks passes with nothing queued and no monitor.
  hostloop::Advance(60000);
  EXPECT_TRUE(sender.sent.empty());
  // Dropped calls log nothing above level 1, so no warnings appear.
  for (const LogCapture::Line& line : cap.lines()) EXPECT_LE(line.level, 1) << line.text;

  // A monitor attached later starts empty because the earlier calls were not kept, but new calls
  // reach it.
  CIMReqTimeout monitor;
  shot.SetReqTimeout(&monitor);
  EXPECT_FALSE(monitor.HasKey(6, "k"));
  EXPECT_EQ(monitor.GetFailureCount(), 0u);
  shot.OnSetTimeout(6, "k");
  EXPECT_TRUE(monitor.HasKey(6, "k"));
}

TEST(TroubleShotLifetime, DestructionKillsTheReportTimer) {
  Registry registry;
  FakeSender sender;
  {
    // The reporter and its pending record live only in this scope.
    CImTroubleShot shot;
    shot.SetLink(&sender);
    shot.DoImageStaticsShotNotify(Single(1));
  }
  // Two report intervals pass after destruction with no send, so the timer was killed and the
  // queued record went with the object.
  hostloop::Advance(30000);
  EXPECT_TRUE(sender.sent.empty());
}

}  // namespace
}  // namespace protocol::im
