/*
 * Tests AcctSafe with a fake sender, a fake route that carries the own uid, and a watcher that
 * records every call. The score request goes out with an empty body. An answer with code 200
 * reaches the watchers through the score slot, while a refused answer is only logged. A change
 * notice is handled the same way whether it comes as a packet or as a peer message. Peer messages
 * go straight to onAppPeerMsg, which in these tests accepts sender 0 and the own uid and drops any
 * other sender.
 */
#include "buddies/acct_safe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/module_win_data_handler.h"
#include "login/login_test_fakes.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using testing::Deliver;
using testing::FakeSender;
using testing::FakeServiceRoute;

constexpr uint32_t kOwnUid = 1000;

// One watcher call: slot 0 is OnAcctSafeScore and slot 1 is OnAcctSafeChange, so a single vector
// compare checks which callback ran, its order and its arguments.
struct Heard {
  int slot;
  uint16_t score;
  std::u16string prom;
  std::u16string desc;
  bool operator==(const Heard&) const = default;
};

class RecordingWatcher : public IAcctSafeWatcher {
 public:
  void OnAcctSafeScore(const uint16_t& score, const std::u16string& prom, const std::u16string& desc) override {
    heard.push_back({0, score, prom, desc});
  }
  void OnAcctSafeChange(const uint16_t& score, const std::u16string& prom, const std::u16string& desc) override {
    heard.push_back({1, score, prom, desc});
  }
  std::vector<Heard> heard;
};

class AcctSafeTest : public ::testing::Test {
 protected:
  // Link, route and watcher are wired before the form table is registered, so packets delivered by
  // a test find them already in place.
  AcctSafeTest() {
    safe.link().set(&sender);
    route.uid = kOwnUid;
    safe.SetRoute(&route);
    safe.addWatcher(&watcher);
    dispatcher.addForms(AcctSafe::GetFormTable(), &safe);
  }

  // The save flag is an out parameter that onAppPeerMsg requires; these tests ignore it.
  void PeerMessage(uint32_t uri, std::string body, uint32_t from = 0) {
    bool save = false;
    safe.onAppPeerMsg(from, uri, body, save);
  }

  LogCapture cap;
  FakeSender sender;
  FakeServiceRoute route;
  ModuleWinDataHandler dispatcher;
  AcctSafe safe;
  RecordingWatcher watcher;
};

TEST_F(AcctSafeTest, ScoreRequestIsEmptyAndItsAnswerReachesTheObserversPromptFirst) {
  safe.GetSafeScore();
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].uri, AcctSafe::kGetSafeScoreUri);
  EXPECT_TRUE(sender.sent[0].body.empty());
  EXPECT_TRUE(cap.has(1, "AcctSafe: require start."));

  PCS_AcctSafeRes res;
  res.resCode = 200;
  res.score = 85;
  res.desc = "较安全";
  res.prom = "bind a phone";
  Deliver(dispatcher, PCS_AcctSafeRes::kUri, res);
  // The watcher gets prom before desc, though the log line below prints desc first.
  EXPECT_EQ(watcher.heard, (std::vector<Heard>{{0, 85, u"bind a phone", u"较安全"}}));
  EXPECT_TRUE(cap.has(1, "AcctSafe: resCode:200 score:85 desc:较安全 prom:bind a phone"));
}

TEST_F(AcctSafeTest, RefusedAnswerIsOnlyLogged) {
  PCS_AcctSafeRes res;
  res.resCode = 404;
  res.score = 10;
  Deliver(dispatcher, PCS_AcctSafeRes::kUri, res);
  EXPECT_TRUE(watcher.heard.empty());
  // Strings the answer never set are logged as empty after their labels.
  EXPECT_TRUE(cap.has(1, "AcctSafe: resCode:404 score:10 desc: prom:"));
}

TEST_F(AcctSafeTest, ChangeArrivesAlikeAsPacketAndAsPeerMessage) {
  PCS_AcctSafeChange change;
  change.score = 40;
  change.desc = "weak";
  change.prom = "change your password";
  Deliver(dispatcher, PCS_AcctSafeChange::kUri, change);
  PeerMessage(PCS_AcctSafeChange::kUri, sox::PacketToString(change));
  PeerMessage(PCS_AcctSafeChange::kUri, sox::PacketToString(change), kOwnUid);  // the own other client
  PeerMessage(PCS_AcctSafeChange::kUri, sox::PacketToString(change), 5);        // another user: dropped
  PeerMessage(794, sox::PacketToString(change));  // another AppPeer URI: not ours
  const Heard want{1, 40, u"change your password", u"weak"};
  // Only three copies are heard: the packet, the peer message from 0 and the one from the own uid,
  // so the log line is counted three times as well.
  EXPECT_EQ(watcher.heard, (std::vector<Heard>{want, want, want}));
  EXPECT_EQ(cap.count(1, "AcctSafe: change score:40 desc:weak prom:change your password"), 3u);
  EXPECT_TRUE(cap.has(3, "[AppPeer] uri:882 from:5 not accepted from this sender, dropped"));
}

TEST_F(AcctSafeTest, ShortPeerMessageGoesOnWithWhatWasRead) {
  PCS_AcctSafeChange change;
  change.score = 77;
  change.desc = "desc";
  change.prom = "prom";
  const std::string whole = sox::PacketToString(change);
  // Cutting two bytes breaks only the last field, prom. A one-byte body cannot hold even the
  // score.
  PeerMessage(PCS_AcctSafeChange::kUri, whole.substr(0, whole.size() - 2));  // prom cut short
  PeerMessage(PCS_AcctSafeChange::kUri, whole.substr(0, 1));                 // not even the score
  // The watcher still hears what was read before the body ran out: 77 and desc with an empty prom,
  // then zero and empty strings.
  EXPECT_EQ(watcher.heard, (std::vector<Heard>{{1, 77, u"", u"desc"}, {1, 0, u"", u""}}));
}

}  // namespace
}  // namespace protocol::im
