// The user-information service: both caches, the retried simple requests with
// their zipped answers, the one-shot detailed requests, and change notices.
#include "buddies/im_uinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "engine/compress_packet.h"
#include "login/wrap_request_packet.h"

namespace protocol::im::testing {
namespace {

using protocol::testing::Decode;
using Uids = std::vector<uint32_t>;

// Records each simple or detailed notification as one line. Detailed entries also show text1 and
// value1, plus ":valid" when the entry is marked valid.
struct InfoRecorder final : IUInfoWatcher {
  void OnSimpleImUInfo(const std::vector<const UserSimpleInfo*>& infos) override {
    std::string line;
    for (const UserSimpleInfo* i : infos) line += " " + std::to_string(i->uid) + ":" + Utf8(i->nick);
    simple.push_back(line);
  }
  void OnDetailImUInfo(const std::vector<const UserDetailInfo*>& infos) override {
    std::string line;
    for (const UserDetailInfo* i : infos) {
      line += " " + std::to_string(i->uid) + ":" + Utf8(i->nick) + ":" + Utf8(i->text1) + ":" +
              std::to_string(i->value1) + (i->detailValid ? ":valid" : "");
    }
    detail.push_back(line);
  }
  std::vector<std::string> simple;
  std::vector<std::string> detail;
};

// value1 is uid + 1, so an entry's origin shows in the output, for example 7 gives 8.
UInfoRecord Record(uint32_t uid, const std::string& nick, const std::string& text1 = "t") {
  UInfoRecord r;
  r.uid = uid;
  r.nick = nick;
  r.attr = 1;
  r.value1 = uid + 1;
  r.text1 = text1;
  return r;
}

class ImUInfoTest : public BuddyListTest {
 protected:
  ImUInfoTest() {
    uinfo.link().set(&sender);
    uinfo.SetBuddyList(&list);
    uinfo.SetUid(kOwnUid);
    uinfo.addWatcher(&heard);
    dispatcher.addForms(CImUInfo::GetFormTable(), &uinfo);
  }

  // The uids of every simple request sent since the last call, with the task.
  std::vector<std::pair<uint32_t, Uids>> takeSimple(bool udp = false) {
    std::vector<std::pair<uint32_t, Uids>> out;
    for (const auto& packet : udp ? fragments.sent : sender.sent) {
      if (packet.uri != PCS_WrapRequest::kUri) continue;
      const PCS_WrapRequest wrap = Decode<PCS_WrapRequest>(packet.body);
      EXPECT_EQ(wrap.uri, CImUInfo::kRetryUri);
      EXPECT_EQ(wrap.svid, CImUInfo::kUInfoService);
      const PCS_CompressPacket envelope = Decode<PCS_CompressPacket>(wrap.payload);
      EXPECT_EQ(envelope.uri, PCS_GetImUInfo::uri);
      const PCS_GetImUInfo request = Decode<PCS_GetImUInfo>(envelope.plain);
      EXPECT_EQ(request.detailed, 0);
      out.emplace_back(wrap.task, request.uids);
    }
    sender.sent.clear();
    fragments.sent.clear();
    return out;
  }
  // Sets the retry manager's current task around the delivery, so that the handler's
  // UnSlotDispatch or UpdateSlotDispatch act on that task; the previous task is then restored.
  void answer(uint32_t task, uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200) {
    const uint32_t saved = retry.GetCurrentTask();
    retry.SetCurrentTask(task);
    deliver(uri, body, resCode);
    retry.SetCurrentTask(saved);
  }
  // Builds a zipped simple answer keyed by uid. A plain answer can be initialized from it.
  static PCS_GetImUInfoSimpleZipRes Simple(std::vector<std::pair<uint32_t, std::string>> users) {
    PCS_GetImUInfoSimpleZipRes res;
    for (const auto& [uid, nick] : users) {
      res.infos[uid].uid = uid;
      res.infos[uid].nick = nick;
    }
    return res;
  }

  CImUInfo uinfo;
  InfoRecorder heard;
};

TEST_F(ImUInfoTest, SimpleInfoIsAskedUntilEveryUidIsAnsweredAndThenComesFromTheCache) {
  uinfo.GetSimpleImUInfo({});
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(cap.has(1, "[CImUInfo::GetSimpleImUInfo] ok"));

  uinfo.GetSimpleImUInfo({5, 6});
  auto sent = takeSimple();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, (Uids{5, 6}));
  const uint32_t task = sent[0].first;

  // A failed answer changes nothing.
  answer(task, PCS_GetImUInfoSimpleZipRes::uri, Simple({{5, "five"}}), 500);
  EXPECT_TRUE(heard.simple.empty());

  // Zipped and partial: 6 is asked again, alone.
  answer(task, PCS_GetImUInfoSimpleZipRes::uri, Simple({{5, "five"}}));
  EXPECT_EQ(heard.simple, std::vector<std::string>{" 5:five"});
  EXPECT_TRUE(cap.has(1, "[CImUInfo::OnGetSimpleImUInfoRes] uid:10001 ok"));
  // Advancing 3000 ms lets the retry manager resend, and the resend carries only uid 6.
  hostloop::Advance(3000);
  sent = takeSimple(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, Uids{6});

  // A later answer does not overwrite the cached entry.
  PCS_GetImUInfoSimpleRes plain = Simple({{5, "renamed"}, {6, "six"}});
  // This answer covers 6, so nothing is missing and the retry is settled. User 5 keeps "five"
  // because the cache is not overwritten.
  answer(task, PCS_GetImUInfoSimpleRes::uri, plain);
  EXPECT_EQ(heard.simple.back(), " 5:five 6:six");
  EXPECT_FALSE(retry.HasPendingCopy(task));

  heard.simple.clear();
  // The notification follows the order of the request, 6 before 5.
  uinfo.GetSimpleImUInfo({6, 5});
  EXPECT_EQ(heard.simple, std::vector<std::string>{" 6:six 5:five"});
  EXPECT_TRUE(sender.sent.empty());
  uinfo.Reset();
  EXPECT_TRUE(uinfo.simpleCache().empty());
}

TEST_F(ImUInfoTest, DetailedInfoGoesOutOnceRawAndValidEntriesAreServedFromTheCache) {
  PCS_GetImUInfoSimpleRes simple = Simple({{5, "five"}});
  // An entry that exists only in the simple cache does not count as detailed, so uid 5 is still
  // asked.
  deliver(PCS_GetImUInfoSimpleRes::uri, simple);  // only in the simple cache
  uinfo.GetDetailImUInfo({5, 7});
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].uri, PCS_GetImUInfo::uri);
  const PCS_GetImUInfo request = Decode<PCS_GetImUInfo>(sender.sent[0].body);
  EXPECT_EQ(request.detailed, 1);
  EXPECT_EQ(request.uids, (Uids{5, 7}));
  sender.sent.clear();

  PCS_GetImUInfoDetailRes res;
  res.infos = {Record(7, "seven"), Record(5, "five")};
  deliver(PCS_GetImUInfoDetailRes::uri, res);
  // The notification follows the order of the answer, and value1 shows 8 and 6.
  EXPECT_EQ(heard.detail, std::vector<std::string>{" 7:seven:t:8:valid 5:five:t:6:valid"});
  heard.detail.clear();
  uinfo.GetDetailImUInfo({5});
  EXPECT_EQ(heard.detail, std::vector<std::string>{" 5:five:t:6:valid"});
  EXPECT_TRUE(sender.sent.empty());

  // A 404 on the packet's own code keeps uid 9 out of the cache.
  res.resCode = 404;
  res.infos = {Record(9, "nine")};
  deliver(PCS_GetImUInfoDetailRes::uri, res);
  EXPECT_EQ(uinfo.detailCache().count(9), 0u);
}

TEST_F(ImUInfoTest, AChangeNoticeUpdatesBothCachesAndReachesTheBuddyList) {
  PCS_GetImUInfoSimpleRes simple = Simple({{8, "old"}});
  deliver(PCS_GetImUInfoSimpleRes::uri, simple);
  PCS_GetImUInfoDetailRes detail;
  detail.infos = {Record(8, "old")};
  deliver(PCS_GetImUInfoDetailRes::uri, detail);
  heard.simple.clear();
  heard.detail.clear();
  peers.calls.clear();

  PCS_ImUInfoChange change;
  change.info = Record(8, "new", "sign");
  deliver(PCS_ImUInfoChange::uri, change);
  EXPECT_EQ(heard.simple, std::vector<std::string>{" 8:new"});
  // Detail watchers are not told, but the cached detail entry takes the new text1 and stays valid,
  // while the simple entry loses its valid flag.
  EXPECT_TRUE(heard.detail.empty());
  EXPECT_EQ(Utf8(uinfo.detailCache().at(8).text1), "sign");
  EXPECT_TRUE(uinfo.detailCache().at(8).detailValid);
  EXPECT_FALSE(uinfo.simpleCache().at(8).detailValid);
  // 8 is not a buddy: the other-users store hears of it.
  EXPECT_EQ(peers.calls, (std::vector<std::string>{"other.update", "other.change 8 kind 2 status 0 photo 0 nick new record",
                                                   "other.change 8 kind 3 status 0 photo 0 nick new record"}));

  // A user in neither cache still reaches the buddy list.
  peers.calls.clear();
  heard.simple.clear();
  // Uid 9 is in neither cache, yet the buddy list still gets all three calls.
  change.info = Record(9, "nine");
  deliver(PCS_ImUInfoChange::uri, change);
  EXPECT_TRUE(heard.simple.empty());
  EXPECT_EQ(peers.calls.size(), 3u);
}

}  // namespace
}  // namespace protocol::im::testing
