/*
 * Drives CGmemberInfo against a real retry manager whose sends land in a fake sender, with a real
 * timeout monitor and a recorder watcher. The fixture installs the manager as the singleton the
 * code under test looks up, so SendOnce's stored copies can be read back per task. Requests()
 * decodes wrapped member requests and clears the sender. Answer() makes a task current before
 * feeding in a successful simple answer, which is what lets Narrow find the stored request. Each
 * test compares recorder lines, decoded requests, stored copies and captured log lines.
 */
#include "groups/gmember_info.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/text_convert.h"
#include "groups/group_get_sign.h"
#include "login/login_test_fakes.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"
#include "login/wrap_request_packet.h"
#include "tests/support/log_capture.h"

namespace protocol::gmemberinfo {
namespace {

using gmember::GMemberSimpleRecord;
using gmember::PCS_GetGMemberInfo;
using gmember::PCS_GetGMemberInfoSimpleRes;
using Members = std::map<uint32_t, std::vector<uint32_t>>;

// Own uid. OnGInfoRemove treats it differently from other members, and it appears as 100 in the
// expected lines.
constexpr uint32_t kOwn = 100;

// Turns each callback into one text line: simple records as gid/uid:nick:sex and detail records as
// gid/uid:detail1:detailCache. An empty batch still yields a bare "simple" or "detail".
class Recorder final : public IGMemberInfoWatcher {
 public:
  void OnGMemberInfoSimple(const std::vector<const GMemberInfoSimple*>& records) override {
    std::string line = "simple";
    for (const auto* r : records) line += " " + std::to_string(r->gid) + "/" + std::to_string(r->uid) + ":" +
                                          WStringToString(r->gnick) + ":" + std::to_string(r->sex);
    lines.push_back(line);
  }
  void OnGMemberInfoDetail(const std::vector<const GMemberInfoDetail*>& records) override {
    std::string line = "detail";
    for (const auto* r : records) line += " " + std::to_string(r->gid) + "/" + std::to_string(r->uid) + ":" +
                                          WStringToString(r->detail1) + ":" + std::to_string(r->detailCache);
    lines.push_back(line);
  }
  // Returns the lines so far and clears them, so each check sees only new callbacks.
  std::vector<std::string> take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

// count consecutive uids from first: Range(1000, 1000) gives 1000 to 1999.
std::vector<uint32_t> Range(uint32_t first, uint32_t count) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

// The defaults make expected lines read like "7/2:n:1"; the tests use sex 2 for a member without
// information.
GMemberSimpleRecord Simple(uint32_t gid, uint32_t uid, uint32_t sex = 1, const std::string& nick = "n") {
  GMemberSimpleRecord r;
  r.gid = gid;
  r.uid = uid;
  r.sex = sex;
  r.gnick = nick;
  return r;
}

class CGmemberInfoTest : public ::testing::Test {
 protected:
  // The singleton is set before anything is sent, because the code under test finds the retry
  // manager only through CImRetryManager::Instance().
  CGmemberInfoTest() {
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&tcp);
    CImRetryManager::SetInstance(retry.get());
    info.reqTimeout().set(&monitor);
    info.SetMyUid(kOwn);
    info.addWatcher(&seen);
  }
  // The destructor body runs before the members are destroyed, so the singleton is cleared while
  // the manager still exists.
  ~CGmemberInfoTest() override {
    info.removeWatcher(&seen);
    CImRetryManager::SetInstance(nullptr);
  }

  // The member requests sent since the last call, with their tasks.
  std::vector<std::pair<uint32_t, PCS_GetGMemberInfo>> Requests() {
    std::vector<std::pair<uint32_t, PCS_GetGMemberInfo>> out;
    for (const auto& p : tcp.sent) {
      PCS_WrapRequest wrap;
      // Anything that is not a wrapped packet with inner uri 318 is skipped; tcp.sent is cleared
      // afterwards, so the next call sees only new sends.
      if (p.uri != PCS_WrapRequest::kUri || !sox::StringToPacket(p.body, wrap) || wrap.uri != 318) continue;
      EXPECT_EQ(wrap.svid, CGmemberInfo::kService);
      PCS_GetGMemberInfo request;
      EXPECT_TRUE(sox::StringToPacket(wrap.payload, request));
      out.emplace_back(wrap.task, request);
    }
    tcp.sent.clear();
    return out;
  }

  void Answer(uint32_t task, uint32_t gid, std::vector<GMemberSimpleRecord> records) {
    // Makes the task current, so Narrow reads that task's stored request.
    retry->SetCurrentTask(task);
    PCS_GetGMemberInfoSimpleRes res;
    res.gid = gid;
    res.records = std::move(records);
    info.OnGetGMemberInfoSimpleRes(0, res, 200);
  }

  LogCapture cap;
  protocol::testing::FakeSender tcp;
  std::unique_ptr<CImRetryManager> retry;
  imreqtimeout::CIMReqTimeout monitor;
  CGmemberInfo info;
  Recorder seen;
};

TEST_F(CGmemberInfoTest, LongMemberListsOfTheFirstGroupGoOutInChunksOf128) {
  // firstSizes lists group 7's size in each chunk, in send order; secondSize is group 9's size in
  // every chunk, or 0 when group 9 is absent.
  struct Case {
    const char* what;
    Members asked;
    std::vector<size_t> firstSizes;
    size_t secondSize;
  };
  const Case cases[] = {
      {"300 members", {{7, Range(1, 300)}}, {128, 128, 44}, 0},
      {"256 members", {{7, Range(1, 256)}}, {128, 128}, 0},
      {"200 in the lower group", {{7, Range(1, 200)}, {9, Range(1000, 1000)}}, {128, 72}, 1000},
      {"128 in the lower group", {{7, Range(1, 128)}, {9, Range(1000, 1000)}}, {128}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset, so the timeout count below covers this case only. Nothing is answered, so the caches
    // stay empty across cases and every case sends afresh.
    monitor.Reset();
    info.GetGMemberInfoSimple(c.asked);
    auto sent = Requests();
    ASSERT_EQ(sent.size(), c.firstSizes.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].second.members.begin()->second.size(), c.firstSizes[i]);
      if (c.secondSize) {
        EXPECT_EQ(sent[i].second.members.at(9).size(), c.secondSize);
      }
      // Each chunk's task holds exactly the members that chunk sent.
      retry->SetCurrentTask(sent[i].first);
      PCS_GetGMemberInfo stored;
      auto [uri, payload] = SAppDataAdapter<std::pair<uint32_t, std::string>>::GetValue(retry->GetAppDataRef("req"));
      EXPECT_EQ(uri, 318u);
      ASSERT_TRUE(sox::StringToPacket(payload, stored));
      EXPECT_EQ(stored.members, sent[i].second.members);
    }
    // One simple-answer timeout is registered per chunk.
    EXPECT_EQ(monitor.PendingUriTimeouts(574), c.firstSizes.size());
  }
}

TEST_F(CGmemberInfoTest, APartialAnswerNarrowsThePendingRequest) {
  info.GetGMemberInfoSimple({{7, {1, 2, 3, 4, 5}}});
  auto sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  const uint32_t task = sent[0].first;
  // 99 was never asked for and is dropped; 2 and 4 are reported, and the stored request shrinks to
  // the members still missing.
  Answer(task, 7, {Simple(7, 2), Simple(7, 4), Simple(7, 99)});
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"simple 7/2:n:1 7/4:n:1"}));
  ASSERT_TRUE(retry->HasPendingCopy(task));
  PCS_GetGMemberInfo stored;
  auto [uri, payload] = SAppDataAdapter<std::pair<uint32_t, std::string>>::GetValue(retry->GetAppDataRef("req"));
  ASSERT_TRUE(sox::StringToPacket(payload, stored));
  EXPECT_EQ(stored.members, (Members{{7, {1, 3, 5}}}));

  // The rest completes the only group, so the retry slot is released and the pending copy
  // disappears.
  Answer(task, 7, {Simple(7, 1), Simple(7, 3), Simple(7, 5)});
  EXPECT_TRUE(cap.has(1, "[CGmemberInfo::OnGetGMemberInfoSimpleRes] Group 7 all done"));
  EXPECT_FALSE(retry->HasPendingCopy(task));

  // Now cached: nothing is sent, the records come at once.
  info.GetGMemberInfoSimple({{7, {1, 2}}});
  EXPECT_TRUE(Requests().empty());
  // back() is used because the recorder still holds the line from the second answer.
  EXPECT_EQ(seen.take().back(), "simple 7/1:n:1 7/2:n:1");
}

TEST_F(CGmemberInfoTest, MembersWithoutInformationAreNotAskedForAgainBySimpleReads) {
  uint32_t reason = 2;
  // Reason 2 is outside 16 to 21 and is ignored; 17 marks the member.
  info.OnGInfoAdd({{7, 7, 1001}}, reason);
  EXPECT_FALSE(info.HasNoInfo(7, 1001));
  reason = 17;
  info.OnGInfoAdd({{7, 7, 1001}}, reason);
  EXPECT_TRUE(info.HasNoInfo(7, 1001));
  info.GetGMemberInfoSimple({{7, {1001}}});
  EXPECT_TRUE(Requests().empty());
  // Detail reads skip the no-info check, and with group 7 absent from the detail cache, the
  // duplicate is sent as given.
  info.GetGMemberInfoDetail({{7, {1001, 1001}}});
  auto sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second.members.at(7), (std::vector<uint32_t>{1001, 1001}));
  EXPECT_EQ(sent[0].second.kind, PCS_GetGMemberInfo::kDetail);
}

TEST_F(CGmemberInfoTest, Sex2MarksAMemberWithoutInformation) {
  // A group new to the cache whose members all have none: reported empty.
  info.GetGMemberInfoSimple({{7, {1, 2}}});
  // Both records carry sex 2 in a group new to the cache, so the report is the bare "simple" line
  // and both members go to the no-info set.
  Answer(Requests()[0].first, 7, {Simple(7, 1, 2), Simple(7, 2, 2)});
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"simple"}));
  EXPECT_TRUE(info.HasNoInfo(7, 1));

  // In a cached group: an uncached member goes to the set unreported, a cached
  // one is overwritten and reported.
  info.GetGMemberInfoSimple({{7, {3, 4}}});
  const uint32_t task = Requests()[0].first;
  // The change creates member 3 in the simple cache before the answer; assigning through the base
  // type fills only the simple fields.
  gmember::PCS_GMemberInfoChange change;  // 3 becomes known meanwhile
  static_cast<GMemberSimpleRecord&>(change.record) = Simple(7, 3);
  info.OnGMemberInfoChange(0, change, 200);
  seen.take();
  // Member 3 is cached, so it is overwritten with sex 2 and reported; member 4 is uncached and
  // only joins the no-info set.
  Answer(task, 7, {Simple(7, 3, 2), Simple(7, 4, 2)});
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"simple 7/3:n:2"}));
  EXPECT_TRUE(info.HasNoInfo(7, 4));

  info.GetGMemberInfoSimple({{8, {1}}});
  // An empty answer stops before any report.
  Answer(Requests()[0].first, 8, {});
  EXPECT_TRUE(seen.take().empty());
  EXPECT_TRUE(cap.has(1, "[CGmemberInfo::OnGetGMemberInfoSimpleRes] Group 8 nothing to do"));
}

TEST_F(CGmemberInfoTest, ChangesSetsAndMembershipEvents) {
  gcheck::CGroupGetSign sign;
  std::vector<uint32_t> signedUris;
  // Records the uri inside each signed request instead of sending it.
  sign.SetServiceRoute([&](const std::vector<uint32_t>&, const std::vector<uint32_t>&, uint32_t,
                           const sox::Marshallable& packet) {
    gcheck::SignRequest request;
    EXPECT_TRUE(sox::StringToPacket(sox::PacketToString(packet), request));
    signedUris.push_back(request.signedUri);
    return true;
  });
  info.SetGroupGetSign(&sign);
  GMemberInfoDetail mine;
  mine.gid = 7;
  mine.uid = kOwn;
  mine.gnick = u"me";
  info.SetGMemberInfo(mine);
  // Exactly one signed send, and no watcher call until the answer arrives.
  EXPECT_EQ(signedUris, (std::vector<uint32_t>{1342}));
  EXPECT_TRUE(seen.take().empty());

  gmember::PCS_SetGMemberInfoRes done;
  done.record.gid = 7;
  done.record.uid = kOwn;
  done.record.gnick = "me";
  done.record.detail1 = "d";
  info.OnSetGMemberInfoRes(0, done, 200);
  // The detail line comes first with detailCache 1, then the simple line, whose last field is the
  // default sex 0.
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"detail 7/100:d:1", "simple 7/100:me:0"}));

  gmember::PCS_GMemberInfoChange change;
  change.record.gid = 7;
  change.record.uid = 55;
  change.record.gnick = "other";
  info.OnGMemberInfoChange(0, change, 200);
  // Member 55 has no detail entry, so only the simple line comes.
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"simple 7/55:other:0"}));

  uint32_t reason = 13;
  // Reason 13 drops just member 55; the own member stays cached and is answered without a request.
  info.OnGInfoRemove({{7, 7, 55}}, reason);
  EXPECT_TRUE(cap.has(1, "[CGmemberInfo::DelGMemberInfoBuffer Simple] uid:55,gid:7 ok"));
  info.GetGMemberInfoSimple({{7, {kOwn}}});
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"simple 7/100:me:0"}));
  reason = 12;
  // Reason 12 with the own uid drops group 7, so the next read reports nothing and sends one
  // request.
  info.OnGInfoRemove({{7, 7, kOwn}}, reason);
  info.GetGMemberInfoSimple({{7, {kOwn}}});
  EXPECT_TRUE(seen.take().empty());
  EXPECT_EQ(Requests().size(), 1u);

  // The assignment yields an lvalue that binds to the uint32_t& parameter. Reset then clears the
  // mark, and SetGMemberInfo still works afterwards.
  info.OnGInfoAdd({{9, 9, 3}}, reason = 17);
  info.Reset();
  EXPECT_FALSE(info.HasNoInfo(9, 3));
  info.SetGMemberInfo(mine);
  EXPECT_TRUE(cap.has(1, "[CGmemberInfo::SetGMemberInfo] gid:7 uid:100"));
}

// An answer whose task holds no stored request is not taken; a detail answer
// goes on unnarrowed.
TEST_F(CGmemberInfoTest, AnswersWithoutTheirStoredRequest) {
  // Task 12345 was never dispatched, so no stored request is found and the log shows uri 0.
  Answer(12345, 7, {Simple(7, 1)});
  EXPECT_TRUE(seen.take().empty());
  EXPECT_TRUE(cap.has(3, "[CGmemberInfo::OnGetGMemberInfoSimpleRes] 0 (should be 318) unpack error!"));
  retry->SetCurrentTask(12345);
  gmember::PCS_GetGMemberInfoDetailRes detail;
  detail.gid = 7;
  detail.records.resize(1);
  detail.records[0].gid = 7;
  detail.records[0].uid = 1;
  detail.records[0].detail1 = "x";
  // The same unmatched task does not stop a detail answer, which is reported with detailCache 1.
  info.OnGetGMemberInfoDetailRes(0, detail, 200);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"detail 7/1:x:1"}));
}

}  // namespace
}  // namespace protocol::gmemberinfo
