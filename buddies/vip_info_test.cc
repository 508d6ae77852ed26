/*
 * Tests CImVipInfo against a fake route and a real dispatcher. Requests are checked by what lands
 * in the route's sent list. Answers go in through the dispatcher or straight into onAppPeerMsg,
 * and a recording watcher captures each callback. Log lines are checked through a log capture,
 * since decode counts and dropped senders show up only there.
 */
#include "buddies/vip_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/containers.h"
#include "engine/module_win_data_handler.h"
#include "login/login_test_fakes.h"
#include "tests/support/log_capture.h"

namespace protocol::vip {
namespace {

using testing::Decode;
using testing::Deliver;
using testing::FakeServiceRoute;

// Matches route.uid, so sent envelopes and the own-sender checks all use this value.
constexpr uint32_t kOwnUid = 1000;

// Appends each callback's arguments to a vector of its own, so tests can check both the values and
// how often each callback fired.
class RecordingWatcher : public IVipInfoWatcher {
 public:
  void onVipInfo(const std::map<uint32_t, VipInfo>& infos) override { vipInfos.push_back(infos); }
  void onGroupVipInfo(const std::map<uint32_t, VipInfo>& infos) override { groupVipInfos.push_back(infos); }
  void onVipChange(const uint32_t& uid, const VipInfo& info) override { singles.push_back({"change", uid, info}); }
  void onGroupVipChange(const uint32_t& uid, const VipInfo& info) override {
    singles.push_back({"group", uid, info});
  }
  void onPeerVipInfo(const uint32_t& uid, const VipInfo& info) override { singles.push_back({"peer", uid, info}); }
  void onBatchColorRingInfo(const std::map<uint32_t, std::vector<ColorRingRecord>>& r) override { rings.push_back(r); }
  void onColorRingChange(const ColorRingRecord& ring, const bool& added, const ColorRingChange& change) override {
    ringChanges.push_back({ring.uid, ring.type, ring.index, added, change.isDelRing});
  }
  void onSetWatchUser(const uint32_t& uid, const int32_t& code) override { watches.push_back({"set", uid, code}); }
  void onCancelWatchUser(const uint32_t& uid, const int32_t& code) override {
    watches.push_back({"cancel", uid, code});
  }
  void onWatcherList(const std::map<uint32_t, uint32_t>& w) override { watcherLists.push_back(w); }
  void onWebWatcherList(const std::map<uint32_t, uint32_t>& w) override { webWatcherLists.push_back(w); }
  void onVipMoodString(const uint32_t& uid, const std::string& mood) override { moods.push_back({uid, mood}); }

  // what names which of the three single-user callbacks fired.
  struct Single {
    std::string what;
    uint32_t uid;
    VipInfo info;
    bool operator==(const Single&) const = default;
  };
  struct RingChange {
    uint32_t uid, type, index;
    bool added;
    uint8_t isDelRing;
    bool operator==(const RingChange&) const = default;
  };
  struct Watch {
    std::string what;
    uint32_t uid;
    int32_t code;
    bool operator==(const Watch&) const = default;
  };
  std::vector<std::map<uint32_t, VipInfo>> vipInfos;
  std::vector<std::map<uint32_t, VipInfo>> groupVipInfos;
  std::vector<Single> singles;
  std::vector<std::map<uint32_t, std::vector<ColorRingRecord>>> rings;
  std::vector<RingChange> ringChanges;
  std::vector<Watch> watches;
  std::vector<std::map<uint32_t, uint32_t>> watcherLists;
  std::vector<std::map<uint32_t, uint32_t>> webWatcherLists;
  std::vector<std::pair<uint32_t, std::string>> moods;
};

// Builds a well-formed VIP blob as the packed pair (grade, type), the layout that
// UnMarshalVipInfoMap reads back.
std::string VipBlob(uint32_t grade, uint32_t type) {
  Uint32PairRecord r;
  r.first = grade;
  r.second = type;
  return sox::PacketToString(r);
}

class VipInfoTest : public ::testing::Test {
 protected:
  // SetRoute is used rather than SetLogin so that the fake captures every send; registering the
  // form table lets Deliver reach the handlers by URI.
  VipInfoTest() {
    route.uid = kOwnUid;
    vip.SetRoute(&route);
    vip.addWatcher(&watcher);
    dispatcher.addForms(CImVipInfo::GetFormTable(), &vip);
  }

  // save exists only to supply an lvalue; onAppPeerMsg never reads it.
  void PeerMessage(uint32_t from, uint32_t uri, std::string body) {
    bool save = true;
    vip.onAppPeerMsg(from, uri, body, save);
  }

  LogCapture cap;
  FakeServiceRoute route;
  ModuleWinDataHandler dispatcher;
  CImVipInfo vip;
  RecordingWatcher watcher;
};

TEST_F(VipInfoTest, EachRequestGoesToItsServiceInTheEnvelope) {
  struct Case {
    std::function<void()> call;
    uint32_t service, uri;
    std::string body;
    std::string log;
  };
  // The unsorted order shows that the list is sent exactly as given.
  const std::vector<uint32_t> uids = {3, 1, 2};
  UidListPacket list;
  list.uids = uids;
  const std::string listBody = sox::PacketToString(list);
  auto pair = [](uint32_t a, uint32_t b) {
    Uint32PairRecord r;
    r.first = a;
    r.second = b;
    return sox::PacketToString(r);
  };
  const std::vector<Case> cases = {
      {[&] { vip.ReqVipInfo(uids); }, 249, 2553, listBody, "start req vip info. num:3"},
      {[&] { vip.ReqGroupVipInfo(uids); }, 249, 3577, listBody, "start req group vip info. num:3"},
      {[&] { vip.GetPeerVipInfo(42); }, 249, 4089, pair(kOwnUid, 42), "get peer 42 vip info start"},
      {[&] { vip.GetBatchColorRingInfo(uids); }, 247, 1015, listBody, "GetBatchColorRingInfo vip users size:3"},
      {[&] { vip.SetWatchUser(43); }, 246, 502, pair(kOwnUid, 43), "set watch uid=:43"},
      {[&] { vip.CancelWatchUser(44); }, 246, 1014, pair(kOwnUid, 44), "cancel watch uid=:44"},
      {[&] { vip.GetWatcherList(); }, 247, 6391, std::string("\xE8\x03\0\0", 4), "get watcher list "},
  };
  // Clearing before each case limits every check to the single envelope that the call sends.
  for (const Case& c : cases) {
    route.sent.clear();
    c.call();
    ASSERT_EQ(route.sent.size(), 1u) << c.uri;
    // Every request, whether list or pair, carries the own uid in the envelope.
    EXPECT_EQ(route.sent[0].uid, kOwnUid);
    EXPECT_EQ(route.sent[0].serviceId, c.service) << c.uri;
    EXPECT_EQ(route.sent[0].uri, c.uri);
    EXPECT_EQ(route.sent[0].body, c.body) << c.uri;
    EXPECT_TRUE(cap.has(1, c.log)) << c.log;
  }
}

// A plain VIP request skips an empty list but still logs; a group request sends it.
TEST_F(VipInfoTest, EmptyUidListIsSentOnlyForGroups) {
  vip.ReqVipInfo({});
  EXPECT_TRUE(route.sent.empty());
  EXPECT_TRUE(cap.has(1, "start req vip info. num:0"));
  vip.ReqGroupVipInfo({});
  ASSERT_EQ(route.sent.size(), 1u);
  EXPECT_EQ(route.sent[0].uri, 3577u);
  EXPECT_TRUE(Decode<UidListPacket>(route.sent[0].body).uids.empty());
}

TEST_F(VipInfoTest, VipInfoBlobsThatRunShortKeepWhatWasRead) {
  PCS_GetVipInfoRes res;
  // Uid 11's one-byte blob is below the two-byte threshold and is not decoded; uid 12 gets only
  // the first four bytes, enough for the grade.
  res.blobs = {{10, VipBlob(3, 2)}, {11, std::string(1, '\x05')}, {12, VipBlob(6, 9).substr(0, 4)}};
  Deliver(dispatcher, PCS_GetVipInfoRes::kUri, res);
  ASSERT_EQ(watcher.vipInfos.size(), 1u);
  const std::map<uint32_t, VipInfo> want = {{10, {3, 2}}, {11, {0, 0}}, {12, {6, 0}}};
  EXPECT_EQ(watcher.vipInfos[0], want);
  // Only uid 10 decodes fully, so 11 and 12 both count as failures.
  EXPECT_TRUE(cap.has(1, "UnMarshalVipInfoMap success 1  fail:2"));
  EXPECT_TRUE(cap.has(1, "get vip info res. num:3"));

  // The same answer on the group URI reaches the group callback, with the same decoding.
  Deliver(dispatcher, PCS_GetVipInfoRes::kGroupUri, res);
  ASSERT_EQ(watcher.groupVipInfos.size(), 1u);
  EXPECT_EQ(watcher.groupVipInfos[0], want);
  EXPECT_TRUE(cap.has(1, "get group vip info res. num:3"));
}

TEST_F(VipInfoTest, RepeatedUidKeepsItsFirstEntry) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // A map with count 2 and uid 10 twice. The unmarshalled map keeps the first value, so the answer
  // holds one entry.
  pk << uint32_t{2} << uint32_t{10} << VipBlob(1, 1) << uint32_t{10} << VipBlob(9, 9);
  Deliver(dispatcher, PCS_GetVipInfoRes::kUri, std::string(pk.data(), pk.size()));
  ASSERT_EQ(watcher.vipInfos.size(), 1u);
  EXPECT_EQ(watcher.vipInfos[0], (std::map<uint32_t, VipInfo>{{10, {1, 1}}}));
  EXPECT_TRUE(cap.has(1, "get vip info res. num:1"));
}

TEST_F(VipInfoTest, HugeCountFromTheWireIsAnUnpackErrorNotAnAllocation) {
  for (uint32_t uri : {PCS_GetVipInfoRes::kUri, PCS_GetBatchColorRingInfoRes::kUri, PCS_WatcherListRes::kUri}) {
    sox::PackBuffer buffer;
    sox::Pack pk(buffer);
    if (uri == PCS_WatcherListRes::kUri) pk << uint32_t{0};
    // A huge count with only one value behind it; for the watcher list, a reserved field goes
    // first so that the count lands on the map.
    pk << uint32_t{0xFFFFFFFF} << uint32_t{1};
    Deliver(dispatcher, uri, std::string(pk.data(), pk.size()));
  }
  EXPECT_TRUE(watcher.vipInfos.empty());
  EXPECT_TRUE(watcher.rings.empty());
  EXPECT_TRUE(watcher.watcherLists.empty());
  // Each of the three bodies must fail to unpack and must reach no watcher.
  EXPECT_EQ(cap.countContaining("Unpack error"), 3u);
}

TEST_F(VipInfoTest, ChangesAndPeerInfoReachTheirObserverSlots) {
  PCS_VipInfoChange change;
  change.uid = 5;
  change.info = {4, 1};
  // One change packet delivered on three URIs lands in three different callbacks.
  Deliver(dispatcher, PCS_VipInfoChange::kUri, change);
  Deliver(dispatcher, PCS_VipInfoChange::kGroupUri, change);
  Deliver(dispatcher, PCS_VipInfoChange::kPeerUri, change);
  using S = RecordingWatcher::Single;
  EXPECT_EQ(watcher.singles, (std::vector<S>{{"change", 5, {4, 1}}, {"group", 5, {4, 1}}, {"peer", 5, {4, 1}}}));
  EXPECT_TRUE(cap.has(1, "vip change user:5 grade:4 vip_type 1"));
  EXPECT_TRUE(cap.has(1, "group vip change user:5 grade:4 vip_type"));
  EXPECT_TRUE(cap.has(1, "get peer 5 vip info ok. grade:4 vip_type 1"));
}

TEST_F(VipInfoTest, ColourRingsAndTheirChanges) {
  PCS_GetBatchColorRingInfoRes batch;
  // Uid 8 has no rings, so the logged size of 2 counts uids, not rings.
  batch.rings = {{7, {{7, 1, 2}, {7, 3, 4}}}, {8, {}}};
  Deliver(dispatcher, PCS_GetBatchColorRingInfoRes::kUri, batch);
  ASSERT_EQ(watcher.rings.size(), 1u);
  ASSERT_EQ(watcher.rings[0].at(7).size(), 2u);
  EXPECT_EQ(watcher.rings[0].at(7)[1].index, 4u);
  EXPECT_TRUE(watcher.rings[0].at(8).empty());
  EXPECT_TRUE(cap.has(1, "OnGetBatchColorRingInfoRes size 2 "));

  PCS_ColorRingChange change;
  // isDelRing 1 first, then 0 for the same ring: added is its negation.
  change.change = {1, {7, 3, 4}};
  Deliver(dispatcher, PCS_ColorRingChange::kUri, change);
  change.change.isDelRing = 0;
  Deliver(dispatcher, PCS_ColorRingChange::kUri, change);
  using C = RecordingWatcher::RingChange;
  EXPECT_EQ(watcher.ringChanges, (std::vector<C>{{7, 3, 4, false, 1}, {7, 3, 4, true, 0}}));
  EXPECT_TRUE(cap.has(1, "OnColorRingChange uid=7,type=3,idx=4,isDelRing=1"));
}

TEST_F(VipInfoTest, WatchAnswersPassTheSignedReturnCode) {
  PCS_WatchUserRes res;
  res.watcherId = kOwnUid;
  res.uid = 9;
  // A negative code checks the signed cast through marshal and unmarshal.
  res.returnCode = -3;
  Deliver(dispatcher, PCS_WatchUserRes::kSetUri, res);
  res.returnCode = 0;
  Deliver(dispatcher, PCS_WatchUserRes::kCancelUri, res);
  using W = RecordingWatcher::Watch;
  EXPECT_EQ(watcher.watches, (std::vector<W>{{"set", 9, -3}, {"cancel", 9, 0}}));
  EXPECT_TRUE(cap.has(1, "OnSetWatchUserRes watcher Id:1000 return_code_=-3"));
  EXPECT_TRUE(cap.has(1, "OnCancelWatchUserRes watcher Id:1000 return_code_0"));
}

TEST_F(VipInfoTest, WebWatcherListArrivesAsPacketAndAsPeerMessage) {
  PCS_WatcherListRes res;
  res.reserved = 99;
  res.watchers = {{1, 2}, {3, 4}};
  Deliver(dispatcher, PCS_WatcherListRes::kUri, res);
  // 6903 also has a form table row, so this delivery is the first web list.
  Deliver(dispatcher, PCS_WatcherListRes::kWebUri, res);
  // Messages from 0 and from the own uid are accepted and the one from 77 is dropped with a
  // level-3 log, giving three web lists and one plain list.
  PeerMessage(0, PCS_WatcherListRes::kWebUri, sox::PacketToString(res));
  PeerMessage(kOwnUid, PCS_WatcherListRes::kWebUri, sox::PacketToString(res));
  PeerMessage(77, PCS_WatcherListRes::kWebUri, sox::PacketToString(res));  // another user's word
  EXPECT_EQ(watcher.watcherLists.size(), 1u);
  ASSERT_EQ(watcher.webWatcherLists.size(), 3u);
  // Index 1 is the list from sender 0.
  EXPECT_EQ(watcher.webWatcherLists[1], res.watchers);
  EXPECT_TRUE(cap.has(1, "OnGetWatcherListRes watcher size=2"));
  EXPECT_EQ(cap.count(1, "OnWebSetWatcherListRes watcher size=2"), 3u);
  EXPECT_TRUE(cap.has(3, "[AppPeer] uri:6903 from:77 not accepted from this sender, dropped"));
}

TEST_F(VipInfoTest, MoodStringComesOnlyAsPeerMessageAndShortBodiesGoOn) {
  PeerMessage(12, CImVipInfo::kVipMoodUri, sox::PacketToString(UintStringPacket(12, "happy")));
  PeerMessage(77, CImVipInfo::kVipMoodUri, sox::PacketToString(UintStringPacket(12, "forged")));
  PCS_WatcherListRes res;
  res.watchers = {{1, 2}, {3, 4}};
  const std::string whole = sox::PacketToString(res);
  // Cut by four bytes, the list keeps only its first entry.
  PeerMessage(0, PCS_WatcherListRes::kWebUri, whole.substr(0, whole.size() - 4));  // second entry cut
  PeerMessage(0, CImVipInfo::kVipMoodUri, std::string("\x0C\0", 2));             // not even the uid
  PeerMessage(12, CImVipInfo::kVipMoodUri, std::string("\x0C\0", 2));            // names nobody: not 12's
  // 882 is neither peer URI, so it is ignored.
  PeerMessage(12, 882, sox::PacketToString(UintStringPacket(12, "x")));          // not ours
  // Only the genuine mood and the two-byte body from sender 0, read as uid 0 with empty text, get
  // through.
  EXPECT_EQ(watcher.moods, (std::vector<std::pair<uint32_t, std::string>>{{12, "happy"}, {0, ""}}));
  EXPECT_TRUE(cap.has(3, "[AppPeer] uri:4601 from:77 not accepted from this sender, dropped"));
  EXPECT_TRUE(cap.has(3, "[AppPeer] uri:4601 from:12 not accepted from this sender, dropped"));
  ASSERT_EQ(watcher.webWatcherLists.size(), 1u);
  EXPECT_EQ(watcher.webWatcherLists[0], (std::map<uint32_t, uint32_t>{{1, 2}}));
  EXPECT_TRUE(cap.has(1, "OnWebVipMoodStringRes uid:12,vip_mood_stringhappy"));
  // The mood URI has no row: a packet of it from the server is not taken.
  Deliver(dispatcher, CImVipInfo::kVipMoodUri, UintStringPacket(12, "sneaky"));
  // Still two, because the dispatcher has no handler for this URI.
  EXPECT_EQ(watcher.moods.size(), 2u);
}

}  // namespace
}  // namespace protocol::vip
