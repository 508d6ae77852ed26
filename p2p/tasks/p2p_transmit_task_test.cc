/*
 * Tests CP2PTransmitTask's timers, rate, commit and peer-presence handling, and
 * CP2PTransmitTaskMan's one-at-a-time reception queue, all under a manual clock so each timer
 * fires at a known moment. FakeOwner stands in for the service and records every callback with the
 * time it came, so a test can check both order and timing. TaskManTest reuses that owner and adds
 * helpers that do what the service does when the user accepts or a task is deleted. Each fixture
 * builds the timer registry in SetUp and resets the task and the manager before the registry is
 * destroyed.
 */
#include "p2p/tasks/p2p_transmit_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/win_timer_registry.h"
#include "p2p/common/transmit_names.h"
#include "p2p/net/transfer_peer_messages.h"
#include "p2p/tasks/p2p_transmit_task_man.h"
#include "platform/host_loop.h"

namespace {

using protocol::TransferDescription;
using protocol::p2p::CP2PTransmitTask;
using protocol::p2p::CP2PTransmitTaskMan;
using protocol::p2p::PeerPresence;
using protocol::p2p::ResumeExtra;
using protocol::p2p::TransferItem;
using protocol::p2p::TransmitResponse;

constexpr uint32_t kOwn = 100;
constexpr uint32_t kPeer = 200;

// Reads the host loop's clock, which SetUp switches to manual, so it moves only through
// hostloop::Advance and every offset in the tests is exact.
uint64_t Now() { return hostloop::MonotonicMs(); }

struct FakePresence : PeerPresence {
  uint32_t GetBuddyStatus(uint32_t) override { return status; }
  void addWatcher(protocol::TreeDataWatcher* w) override { watchers.push_back(w); }
  void removeWatcher(protocol::TreeDataWatcher* w) override { std::erase(watchers, w); }
  // Returned for any uid asked about; tests set it to kOffline to make the peer leave and back to
  // kOnline to bring it back.
  uint32_t status = kOnline;
  std::vector<protocol::TreeDataWatcher*> watchers;
};

// Records what the tasks ask of the service, with the time.
struct FakeOwner : protocol::p2p::TransmitTaskOwner {
  struct Call {
    std::string what;
    uint64_t at;
    // Holds whichever number fits `what`: the state, the URI sent, the report code or the
    // retransmit role.
    uint32_t value = 0;
  };
  uint32_t OwnUid() const override { return kOwn; }
  PeerPresence* Presence() override { return &presence; }
  void HandleMxTransmitStatus(const std::string&, uint32_t state, uint16_t) override {
    calls.push_back({"state", Now(), state});
    // onState runs after the call is recorded, so a hook already sees this state in `calls`.
    if (onState) onState(state);
  }
  void OnTransmitProgress(const TransferDescription&, uint32_t elapsed, uint64_t bytes, uint64_t rate,
                          bool finished) override {
    progress.push_back({bytes, rate, finished, elapsed});
  }
  void NotifyTransferFinished(const TransferDescription&, uint32_t&) override { calls.push_back({"finished", Now()}); }
  void OnStatShot(protocol::StatShotReport& r, uint32_t, uint16_t) override {
    calls.push_back({"report", Now(), r.code});
  }
  void SendToPeer(uint32_t, uint32_t uri, const sox::Marshallable& packet) override {
    calls.push_back({"send", Now(), uri});
    // The packet is kept as marshalled bytes as well, so tests can unmarshal it later, as Answered
    // and the dead-peer test do.
    sent.push_back({uri, sox::PacketToString(packet)});
  }
  void MainHandleMxChanTaskRetransmit(uint32_t, const std::string&, uint8_t role, uint8_t) override {
    calls.push_back({"retransmit", Now(), role});
  }
  void TransmitTaskPassiveGhostMxchan(uint32_t, const std::string&) override { calls.push_back({"passiveGhost", Now()}); }
  void CommitUidTransmitTask(uint32_t, uint8_t) override {
    calls.push_back({"commitUid", Now()});
    // Runs inside the commit callback, so a test can look at the manager exactly at the moment the
    // host is told of the commit.
    if (onCommit) onCommit();
  }
  bool HandleGhostAllMainMxchan(uint32_t) override {
    calls.push_back({"ghost", Now()});
    return true;
  }
  uint32_t GetMxChanLanState4Uid(uint32_t, uint8_t) override { return 21; }
  // Takes ownership of each task the manager removes; the tasks stay alive until the fixture ends,
  // and tests count them through `deferred`.
  void DeferTransmitTask(CP2PTransmitTask* task) override { deferred.emplace_back(task); }

  // Seconds after `from` at which `what` was called.
  std::vector<uint64_t> times(const std::string& what, uint64_t from) const {
    // Offsets are in the clock's milliseconds: a call made 10000 after `from` yields 10000, the
    // numbers the ghost tests expect.
    std::vector<uint64_t> out;
    for (const Call& c : calls) {
      if (c.what == what) out.push_back(c.at - from);
    }
    return out;
  }
  std::vector<uint32_t> values(const std::string& what) const {
    std::vector<uint32_t> out;
    for (const Call& c : calls) {
      if (c.what == what) out.push_back(c.value);
    }
    return out;
  }

  struct Progress {
    uint64_t bytes;
    uint64_t rate;
    bool finished;
    uint32_t elapsed;  // seconds
  };
  FakePresence presence;
  std::vector<Call> calls;
  std::vector<Progress> progress;
  std::vector<std::pair<uint32_t, std::string>> sent;
  std::vector<std::unique_ptr<CP2PTransmitTask>> deferred;
  std::function<void(uint32_t)> onState;
  std::function<void()> onCommit;
};

TransferDescription Desc(const std::string& guid, bool sender, uint32_t kind = 0) {
  TransferDescription d;
  d.guid = guid;
  d.uid = kPeer;
  d.sender = sender;
  d.kind = kind;
  d.path = u"/tmp/a.bin";
  // 1 << 20 is 1048576 bytes; the peer is always kPeer, and kind 0 is the single file and 1 the
  // folder case of the resume test.
  d.size = 1 << 20;
  return d;
}

class TransmitTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Manual clock, so each Advance fires exactly the timers that fall due within it.
    hostloop::UseManualClock();
    protocol::WinTimerRegistry::Create();
  }
  void TearDown() override {
    // The task goes first, so none of its timers outlive the registry that holds them.
    task.reset();
    protocol::WinTimerRegistry::Destroy();
  }
  CP2PTransmitTask& Make(bool sender, uint32_t kind = 0) {
    // Assigning the pointer destroys the previous task, so each Make in a loop starts from a fresh
    // task with GUID "G1" and level 2.
    task = std::make_unique<CP2PTransmitTask>(&owner, 2, Desc("G1", sender, kind), TransferItem{}, ResumeExtra{});
    return *task;
  }

  FakeOwner owner;
  std::unique_ptr<CP2PTransmitTask> task;
};

TEST_F(TransmitTaskTest, NoDataAsksForARetransmissionAtTheRoleLimitNotBefore) {
  struct Case {
    bool sender;
    uint64_t limitMs;
  };
  // Sender limit 60000 ms, receiver 65000 ms: nothing 100 ms before, one request exactly at the
  // limit.
  for (const Case& c : {Case{true, 60000}, Case{false, 65000}}) {
    SCOPED_TRACE(c.sender ? "sender" : "receiver");
    owner.calls.clear();
    CP2PTransmitTask& t = Make(c.sender);
    t.CommitTransmitTask(0);
    // Taken after the commit, so offsets count from the point the no-data clock starts.
    const uint64_t start = Now();
    hostloop::Advance(c.limitMs - 100);
    EXPECT_TRUE(owner.times("retransmit", start).empty());
    hostloop::Advance(100);
    EXPECT_EQ(owner.times("retransmit", start), std::vector<uint64_t>{c.limitMs});
    // The clock restarts: the next request comes a whole limit later.
    hostloop::Advance(c.limitMs);
    EXPECT_EQ(owner.times("retransmit", start), (std::vector<uint64_t>{c.limitMs, 2 * c.limitMs}));
    // Each retransmission request also sends one report with code 7.
    EXPECT_EQ(owner.values("report"), (std::vector<uint32_t>{7, 7}));
  }
}

TEST_F(TransmitTaskTest, DataKeepsTheNoDataClockAndTheGhostChecksAway) {
  CP2PTransmitTask& t = Make(true);
  t.CommitTransmitTask(0);
  const uint64_t start = Now();
  // 200 steps of 500 ms is 100 s, past both the 60 s no-data limit and the 10 s first ghost check,
  // yet each AddProgress puts both off.
  for (int i = 0; i < 200; ++i) {
    hostloop::Advance(500);
    t.AddProgress(1000);
  }
  EXPECT_TRUE(owner.times("retransmit", start).empty());
  EXPECT_TRUE(owner.times("ghost", start).empty());
}

TEST_F(TransmitTaskTest, SenderGhostsAtTenSecondsThenEveryTwenty) {
  CP2PTransmitTask& t = Make(true);
  t.CommitTransmitTask(0);
  const uint64_t start = Now();
  // 55 s covers ghosts at 10, 30 and 50 s; the next would come at 70 s.
  hostloop::Advance(55000);
  EXPECT_EQ(owner.times("ghost", start), (std::vector<uint64_t>{10000, 30000, 50000}));
  EXPECT_TRUE(owner.times("passiveGhost", start).empty());
}

TEST_F(TransmitTaskTest, ReceiverAsksTheSenderToGhostAfterThirtySeconds) {
  CP2PTransmitTask& t = Make(false);
  t.CommitTransmitTask(1);
  const uint64_t start = Now();
  hostloop::Advance(64000);
  // A receiver never ghosts itself: it asks the sender to, at 30 and 60 s within the 64 s.
  EXPECT_EQ(owner.times("passiveGhost", start), (std::vector<uint64_t>{30000, 60000}));
  EXPECT_TRUE(owner.times("ghost", start).empty());
}

TEST_F(TransmitTaskTest, ProgressRateAveragesTheLastTwentyIntervals) {
  CP2PTransmitTask& t = Make(true);
  t.CommitTransmitTask(0);
  // 30 intervals of 1000 bytes, then 20 of 3000: the first 30 drop out.
  for (int i = 0; i < 30; ++i) {
    t.AddProgress(1000);
    hostloop::Advance(500);
  }
  for (int i = 0; i < 20; ++i) {
    t.AddProgress(3000);
    hostloop::Advance(500);
  }
  // One progress line for each AddProgress, 50 in all.
  ASSERT_EQ(owner.progress.size(), 50u);
  // The rate is in bytes per second: 1000 bytes in a 500 ms step gives 2000, and twenty 3000-byte
  // steps give 6000 once all 1000-byte steps have left the window; the total is 30×1000 + 20×3000
  // = 90000.
  EXPECT_EQ(owner.progress.front().rate, 2000u);
  EXPECT_EQ(owner.progress.back().rate, 6000u);
  EXPECT_EQ(owner.progress.back().bytes, 90000u);
  EXPECT_FALSE(owner.progress.back().finished);
}

TEST_F(TransmitTaskTest, FinishTellsTheWatchersBeforeTheStateAndStopsProgress) {
  CP2PTransmitTask& t = Make(false);
  t.CommitTransmitTask(1);
  t.MxChanCommitTransmitTask(3);
  owner.calls.clear();
  t.ReportState(protocol::p2p::kStateFinish);
  // Exactly two calls: the watchers' finish notice, then the state, in that order.
  ASSERT_EQ(owner.calls.size(), 2u);
  EXPECT_EQ(owner.calls[0].what, "finished");
  EXPECT_EQ(owner.calls[1].what, "state");
  EXPECT_TRUE(owner.progress.back().finished);
  const size_t reports = owner.progress.size();
  hostloop::Advance(5000);
  // After finishing, 5 s pass with no further progress line.
  EXPECT_EQ(owner.progress.size(), reports);
}

TEST_F(TransmitTaskTest, ElapsedTimeCountsFromTheChannelsCommitAndIsZeroWithoutOne) {
  struct Case {
    const char* name;
    bool commitReady;
    bool committed;
    uint32_t elapsed;  // of the last progress line, the most any line shows
  };
  const Case cases[] = {
      {"a reception waiting in the accept queue", false, false, 0},
      {"accepted, no channel yet", true, false, 0},
      {"carried by a channel for 3 s", true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock stands far from 0, as a machine's uptime does.
    hostloop::Advance(10'000'000);
    owner.progress.clear();
    CP2PTransmitTask& t = Make(false);
    if (c.commitReady) t.CommitTransmitTask(1);
    if (c.committed) t.MxChanCommitTransmitTask(0);
    hostloop::Advance(3000);
    // EndRun reports true and emits a last progress line marked finished, which carries the
    // elapsed time checked below.
    ASSERT_TRUE(t.EndRun());
    ASSERT_FALSE(owner.progress.empty());
    EXPECT_TRUE(owner.progress.back().finished);
    EXPECT_EQ(owner.progress.back().elapsed, c.elapsed);
    for (const auto& line : owner.progress) EXPECT_LE(line.elapsed, c.elapsed);
  }
}

TEST_F(TransmitTaskTest, CommitByChannelReportsReadyOnceAndTheUserWait) {
  CP2PTransmitTask& t = Make(false);
  t.CommitTransmitTask(1);
  hostloop::Advance(1500);
  // A second channel's commit adds no second ready state and no second report (code 23).
  t.MxChanCommitTransmitTask(1);
  t.MxChanCommitTransmitTask(2);
  EXPECT_EQ(owner.values("state"), std::vector<uint32_t>{protocol::p2p::kStateReady});
  EXPECT_EQ(owner.values("report"), std::vector<uint32_t>{23});
  EXPECT_TRUE(t.committed());
  const protocol::p2p::TaskCommitParam p = t.BuildCommitParam();
  EXPECT_EQ(p.transferId, "G1");
  EXPECT_EQ(p.peerUid, kPeer);
  EXPECT_FALSE(p.sender);
  // Commit parameters as the task builds them with no channel address known: method 255, target IP
  // all ones, channel id "mxchan".
  EXPECT_EQ(p.method, 255u);
  EXPECT_EQ(p.targetIp, 0xFFFFFFFFu);
  EXPECT_TRUE(p.firstFlag);
  EXPECT_TRUE(p.secondFlag);
  EXPECT_EQ(p.channelId, "mxchan");
  EXPECT_EQ(p.commitReady, 1);
  // Dropping channel 1 puts the task back to waiting and clears its committed flag.
  t.MxChanUncommitTransmitTask(1);
  EXPECT_EQ(owner.values("state").back(), protocol::p2p::kStateWaiting);
  EXPECT_FALSE(t.committed());
}

TEST_F(TransmitTaskTest, DeadPeerAfterTenSecondsOfflineOnce) {
  struct Case {
    const char* name;
    uint64_t backAfterMs;  // 0: stays away
    bool dies;
  };
  for (const Case& c : {Case{"stays away", 0, true}, Case{"back in time", 9000, false}}) {
    SCOPED_TRACE(c.name);
    owner.calls.clear();
    owner.sent.clear();
    CP2PTransmitTask& t = Make(true);
    owner.presence.status = PeerPresence::kOffline;
    // "200_@U" names kPeer's status node; only a change of kind kStatusChangeKind starts the
    // offline clock.
    t.onNodeChanged(u"200_@U", u"", CP2PTransmitTask::kStatusChangeKind);
    const uint64_t start = Now();
    if (c.backAfterMs) {
      hostloop::Advance(c.backAfterMs);
      owner.presence.status = PeerPresence::kOnline;
      t.onNodeChanged(u"200_@U", u"", CP2PTransmitTask::kStatusChangeKind);
    }
    hostloop::Advance(30000);
    if (!c.dies) {
      EXPECT_TRUE(owner.values("state").empty());
      continue;
    }
    // Offline for 10 s ends the task once: one cancel state at 10000, one report with code 38 and
    // one PeerStateNotice to the peer; the next 20 s add nothing.
    EXPECT_EQ(owner.times("state", start), std::vector<uint64_t>{10000});
    EXPECT_EQ(owner.values("state"), std::vector<uint32_t>{protocol::p2p::kStateCancel});
    EXPECT_EQ(owner.values("report"), std::vector<uint32_t>{38});
    ASSERT_EQ(owner.sent.size(), 1u);
    protocol::p2p::PeerStateNotice notice;
    ASSERT_TRUE(sox::StringToPacket(owner.sent[0].second, notice));
    EXPECT_EQ(notice.state, protocol::p2p::kStateCancel);
  }
}

TEST_F(TransmitTaskTest, OtherUsersAndOtherChangesDoNotCount) {
  CP2PTransmitTask& t = Make(true);
  owner.presence.status = PeerPresence::kOffline;
  // A different uid (201), a different change kind (1) and a key that does not parse each leave
  // the task alone, even with the peer shown offline.
  t.onNodeChanged(u"201_@U", u"", CP2PTransmitTask::kStatusChangeKind);
  t.onNodeChanged(u"200_@U", u"", 1);
  t.onNodeChanged(u"not a key", u"", CP2PTransmitTask::kStatusChangeKind);
  hostloop::Advance(30000);
  EXPECT_TRUE(owner.values("state").empty());
}

TEST_F(TransmitTaskTest, RetransmissionCounters) {
  CP2PTransmitTask& t = Make(true);
  uint32_t count = 0;
  uint32_t exceptions = 0;
  // The same `count` and `exceptions` pass through every task below; the expected values are what
  // they hold after each sequence of calls.
  EXPECT_TRUE(t.CountSenderRetransmit(0, count, exceptions));
  EXPECT_FALSE(t.CountSenderRetransmit(1, count, exceptions));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(exceptions, 1u);

  CP2PTransmitTask& r = Make(false);
  EXPECT_TRUE(r.CountReceiverRetransmit(0, count, exceptions));
  // A receiver's call with flag 1 still answers true but leaves `count` as it was; the fourth call
  // with flag 0 is refused.
  EXPECT_TRUE(r.CountReceiverRetransmit(1, count, exceptions));  // the flag leaves the count alone
  EXPECT_TRUE(r.CountReceiverRetransmit(0, count, exceptions));
  EXPECT_FALSE(r.CountReceiverRetransmit(0, count, exceptions));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(exceptions, 1u);

  CP2PTransmitTask& b = Make(true);
  // Once blocked, a sender refuses even its first retransmission.
  b.BlockSenderRetransmit();
  EXPECT_FALSE(b.CountSenderRetransmit(0, count, exceptions));
}

TEST_F(TransmitTaskTest, ResumeProgressAddsForAFolderAndSetsForAFile) {
  CP2PTransmitTask& file = Make(false, 0);
  file.AddProgress(10);
  // For a file (kind 0) the resume value replaces the total, 10 becomes 500, and becomes the
  // description's resumeBase.
  file.SetResumeProgress(500);
  EXPECT_EQ(file.totalBytes(), 500u);
  EXPECT_EQ(file.description().resumeBase, 500u);
  CP2PTransmitTask& dir = Make(false, 1);
  dir.AddProgress(10);
  dir.SetResumeProgress(500);
  // For a folder (kind 1) it adds: 10 + 500 = 510.
  EXPECT_EQ(dir.totalBytes(), 510u);
}

// ---- the manager ----

class TaskManTest : public TransmitTaskTest {
 protected:
  void SetUp() override {
    TransmitTaskTest::SetUp();
    man = std::make_unique<CP2PTransmitTaskMan>();
    // The owner is set before any task exists, so deletions can reach DeferTransmitTask.
    man->SetOwner(&owner);
  }
  void TearDown() override {
    // The manager and its tasks go before the base TearDown destroys the timer registry.
    man.reset();
    TransmitTaskTest::TearDown();
  }
  void Receive(const std::string& guid) {
    // Role 0: every task made here is a reception from kPeer.
    ASSERT_TRUE(man->CreateNewTransmitTask(guid, &owner, 2, TransferItem{}, ResumeExtra{}, Desc(guid, false)));
  }
  // What the service does when the user accepts.
  void Accept(const std::string& guid) {
    TransmitResponse answer;
    answer.guid = guid;
    // Only receptions marked as started count in `doing`, so with one running any further
    // acceptance waits in the queue.
    if (man->doing < 1) {
      man->MarkAcceptStarted(guid);
      man->FindTask(guid, 0)->CommitTransmitTask(1);
    } else {
      man->acceptQueue.push_back(answer);
    }
  }
  uint8_t Delete(const std::string& guid) {
    uint8_t needed = 0;
    // End 1 lets the deletion start the next queued reception; the return value is the deleted
    // task's role, 0 when the GUID is unknown.
    return man->DeleteTransmitTask(guid, protocol::p2p::kStateCancel, 1, needed);
  }
  // GUIDs of the TransmitResponse packets sent, that is, the queued receptions the manager has
  // started.
  std::vector<std::string> Answered() const {
    std::vector<std::string> out;
    for (const auto& [uri, body] : owner.sent) {
      TransmitResponse r;
      if (uri == TransmitResponse::kUri && sox::StringToPacket(body, r)) out.push_back(r.guid);
    }
    return out;
  }
  std::unique_ptr<CP2PTransmitTaskMan> man;
};

TEST_F(TaskManTest, CreatingTheSameGuidAndRoleTwiceKeepsTheFirst) {
  Receive("A");
  CP2PTransmitTask* first = man->FindTask("A", 0);
  // A second create for the same GUID and role fails and leaves the first task in place; the peer
  // is recorded for role 0 only.
  EXPECT_FALSE(man->CreateNewTransmitTask("A", &owner, 2, TransferItem{}, ResumeExtra{}, Desc("A", false)));
  EXPECT_EQ(man->FindTask("A", 0), first);
  EXPECT_FALSE(man->PeerHasNoTask(kPeer, 0));
  EXPECT_TRUE(man->PeerHasNoTask(kPeer, 1));
}

TEST_F(TaskManTest, AcceptedReceptionsRunOneAtATime) {
  for (const char* g : {"A", "B", "C"}) Receive(g);
  for (const char* g : {"A", "B", "C"}) Accept(g);
  EXPECT_EQ(man->doing, 1);
  EXPECT_EQ(man->acceptQueue.size(), 2u);
  Delete("A");
  EXPECT_EQ(man->doing, 1);
  // A's end starts B: its answer is sent and it is committed, so `doing` stays 1 while the queue
  // shrinks to 1.
  EXPECT_EQ(Answered(), std::vector<std::string>{"B"});
  EXPECT_TRUE(man->FindTask("B", 0)->commitReady());
  EXPECT_EQ(man->acceptQueue.size(), 1u);
  // Removing one that still waits starts nothing.
  Delete("C");
  EXPECT_EQ(man->doing, 1);
  EXPECT_TRUE(man->acceptQueue.empty());
  // A second delete of a gone GUID changes nothing.
  EXPECT_EQ(Delete("C"), 0);
  EXPECT_EQ(man->doing, 1);
}

TEST_F(TaskManTest, AReceptionThatNeverRanFreesNoPlace) {
  Receive("A");
  Receive("B");
  Receive("C");
  Accept("A");
  Accept("B");  // waits
  // C was never accepted: its removal must not let B run beside A.
  Delete("C");
  EXPECT_EQ(man->doing, 1);
  EXPECT_TRUE(Answered().empty());
  // A committed by a retransmission, not by acceptance, frees nothing either.
  Receive("D");
  man->FindTask("D", 0)->CommitTransmitTask(0);
  Delete("D");
  EXPECT_EQ(man->doing, 1);
  EXPECT_TRUE(Answered().empty());
  Delete("A");
  EXPECT_EQ(Answered(), std::vector<std::string>{"B"});
  EXPECT_EQ(man->doing, 1);
}

TEST_F(TaskManTest, QueuedAnswersWhoseTaskIsGoneAreSkipped) {
  for (const char* g : {"A", "B", "C"}) Receive(g);
  for (const char* g : {"A", "B", "C"}) Accept(g);
  // B's task goes without the queue being told (a deletion with end 0).
  uint8_t needed = 0;
  // End 0 removes B's task but leaves its answer in the queue.
  man->DeleteTransmitTask("B", protocol::p2p::kStateCancel, 0, needed);
  Delete("A");
  // When A ends, B's answer finds no task and is skipped; C starts and the queue empties.
  EXPECT_EQ(Answered(), std::vector<std::string>{"C"});
  EXPECT_TRUE(man->acceptQueue.empty());
}

TEST_F(TaskManTest, TheNextQueuedAnswerLeavesTheQueueBeforeTheHostHears) {
  for (const char* g : {"A", "B", "C"}) Receive(g);
  for (const char* g : {"A", "B", "C"}) Accept(g);
  // Committing B reaches the service, and through it the host, which may
  // change the queue: B must be off it by then.
  size_t queueSeenAtCommit = 99;
  owner.onCommit = [&] { queueSeenAtCommit = man->acceptQueue.size(); };
  Delete("A");
  // B is already off the queue when the commit callback runs, so the host sees only C waiting.
  EXPECT_EQ(queueSeenAtCommit, 1u);
  ASSERT_EQ(man->acceptQueue.size(), 1u);
  EXPECT_EQ(man->acceptQueue.front().guid, "C");
}

TEST_F(TaskManTest, DeletingACommittedSenderTaskUnfinishedAsksForTheGhostMain) {
  ASSERT_TRUE(man->CreateNewTransmitTask("S", &owner, 2, TransferItem{}, ResumeExtra{}, Desc("S", true)));
  man->FindTask("S", 1)->CommitTransmitTask(0);
  EXPECT_TRUE(man->HasCommittedSenderTask(kPeer));
  EXPECT_EQ(man->GetCommitTasks(1, kPeer).size(), 1u);
  uint8_t needed = 0;
  // Deleting a committed sender task unfinished returns role 1, sets `needed` to 1, hands the task
  // to the owner's deferred deletion and frees the peer's sender slot.
  EXPECT_EQ(man->DeleteTransmitTask("S", protocol::p2p::kStateCancel, 1, needed), 1);
  EXPECT_EQ(needed, 1);
  EXPECT_EQ(owner.deferred.size(), 1u);
  EXPECT_TRUE(man->PeerHasNoTask(kPeer, 1));
}

}  // namespace
