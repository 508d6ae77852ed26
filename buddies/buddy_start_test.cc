// What a login starts in the buddy services: the start worker's burst, the
// paced presence and IM-id requests, and the host's IM-id requests, with
// their answers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "buddies/get_im_id.h"
#include "buddies/im_id.h"
#include "buddies/im_id_packets.h"
#include "buddies/im_online.h"
#include "buddies/user_status_map_packet.h"
#include "buddies/wait_check_list.h"
#include "buddies/work_chanel.h"
#include "buddies/work_login.h"
#include "buddies/work_set.h"
#include "engine/compress_packet.h"
#include "login/app_data_manager.h"
#include "login/wrap_request_packet.h"

namespace protocol::im::testing {
namespace {

using protocol::testing::Decode;
using Events = std::vector<std::string>;
using Uids = std::vector<uint32_t>;

// Logs each `onLogout` call as its name plus "true" or "false" into a shared list, so one list
// shows the order in which several watchers were told.
struct LogoutRecorder final : IWorkLoginWatcher {
  LogoutRecorder(Events& events, std::string name) : events(events), name(std::move(name)) {}
  void onLogout(bool& loggedOut) override { events.push_back(name + (loggedOut ? " true" : " false")); }
  Events& events;
  std::string name;
};

// Keeps every map passed to `OnImIdInfo`, one entry per notification, so a test can count
// notifications as well as check their contents.
struct ImIdRecorder final : IGetImIdWatcher {
  void OnImIdInfo(const std::map<uint32_t, uint32_t>& imIds) override { heard.push_back(imIds); }
  std::vector<std::map<uint32_t, uint32_t>> heard;
};

// A request sent through the retry manager, opened.
struct Wrapped {
  PCS_WrapRequest wrap;
  PCS_CompressPacket envelope;  // for the buddy cache service
  Uids uids;                    // of the UidListPacket inside
};

class BuddyStartTest : public BuddyListTest {
 protected:
  // Installs this fixture's monitor as the timeout singleton and points every link at the fake
  // sender. It also joins the services to the buddy list and registers each form table, so that
  // `deliver` reaches the handlers under test.
  BuddyStartTest() {
    imreqtimeout::CIMReqTimeout::SetInstance(&monitor);
    waitCheck.link().set(&sender);
    chanel.link().set(&sender);
    worker.link().set(&sender);
    worker.SetImId(&imId);
    online.SetBuddyList(&list);
    online.SetUid(kOwnUid);
    imId.SetBuddyList(&list);
    imId.SetUid(kOwnUid);
    getImId.SetUid(kOwnUid);
    getImId.addWatcher(&imIds);
    list.SetImOnline(&online);
    dispatcher.addForms(CCDoWorkLogin::GetFormTable(), &worker);
    dispatcher.addForms(CImOnline::GetFormTable(), &online);
    dispatcher.addForms(CImId::GetFormTable(), &imId);
    dispatcher.addForms(CImGetImId::GetFormTable(), &getImId);
  }
  // Clears the singleton so that no later code keeps a pointer into this destroyed fixture.
  ~BuddyStartTest() override { imreqtimeout::CIMReqTimeout::SetInstance(nullptr); }

  // Every wrapped request sent since the last call over TCP (or, for
  // resends, over UDP); other packets are dropped.
  std::vector<Wrapped> takeWrapped(bool udp = false) {
    std::vector<Wrapped> out;
    for (const auto& packet : udp ? fragments.sent : sender.sent) {
      if (packet.uri != PCS_WrapRequest::kUri) continue;
      Wrapped w;
      w.wrap = Decode<PCS_WrapRequest>(packet.body);
      std::string list = w.wrap.payload;
      // Only buddy-cache wraps carry a compressed envelope, and their uid list is its plain part;
      // any other wrap holds the list directly in its payload.
      if (w.wrap.uri == buddy_uri::kBuddyCache) {
        w.envelope = Decode<PCS_CompressPacket>(w.wrap.payload);
        list = w.envelope.plain;
      }
      // An empty body leaves `uids` empty instead of being decoded.
      if (!list.empty()) w.uids = Decode<UidListPacket>(list).uids;
      out.push_back(w);
    }
    // Both sent lists are emptied whichever one was read, so the next call sees only newer
    // packets.
    sender.sent.clear();
    fragments.sent.clear();
    return out;
  }

  // An answer as the wrapped-answer handler hands it on: under its task.
  void answer(uint32_t task, uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200) {
    // The previous task is restored afterwards, so that later deliveries are not taken as answers
    // to `task`.
    const uint32_t saved = retry.GetCurrentTask();
    retry.SetCurrentTask(task);
    deliver(uri, body, resCode);
    retry.SetCurrentTask(saved);
  }

  // Puts buddies first to first+count-1 into group 1; for example (100, 150) gives uids 100 to
  // 249. It then clears the tree events and log so that only output after setup is checked.
  void prepareBuddies(uint32_t first, uint32_t count) {
    std::vector<std::pair<uint32_t, uint32_t>> buddies;
    for (uint32_t uid = first; uid < first + count; ++uid) buddies.emplace_back(uid, 1);
    prepare(buddies, {{1, "default"}});
    tree.events.clear();
    cap.clear();
  }

  WaitCheckList waitCheck;
  CCDoWorkSet workSet;
  CCDoWorkChanel chanel{nullptr};
  CImOnline online;
  CImId imId;
  CImGetImId getImId;
  ImIdRecorder imIds;
  // Declared after the list, wait-check, work-set and channel members, so those are constructed
  // before the worker takes their addresses.
  CCDoWorkLogin worker{&list, &waitCheck, &workSet, &chanel, nullptr};
};

TEST_F(BuddyStartTest, ASuccessfulLoginSendsTheStartBurstAndStartsThePacingEachTime) {
  prepareSmallList();
  for (int login = 0; login < 2; ++login) {
    // Cleared for each pass, so every log check below speaks only of that login.
    cap.clear();
    worker.onLoginCode(IM_LOGIN_SUCCESS);
    // Own logo, own game, add-buddy results, pending verifications, start-IM notice.
    EXPECT_EQ(takeSentUris(), (Uids{3363, 1315, 22557, 13597, 4127})) << login;
    EXPECT_TRUE(pacer.IsRunning());
    EXPECT_EQ(pacer.PendingCount(), 10u);  // 6 to 10 and 12 to 16
    // Without the profile and data services wired, the start skips them quietly.
    EXPECT_EQ(cap.countContaining("RegisterSelfInfo"), 0u);
    EXPECT_EQ(cap.countContaining("GetAllDataLinkd"), 0u);
    EXPECT_TRUE(cap.has(1, "[CCDoWorkLogin::Ansy_StartPlayIM] start"));
    EXPECT_TRUE(cap.has(1, "[CCDoWorkLogin::onNotifyIMLoginResult] status==IM_LOGIN_SUCCESS after Ansy_StartPlayIM"));
    EXPECT_TRUE(cap.has(1, "[CCDoWorkLogin::onNotifyIMLoginResult] ok"));
  }
}

TEST_F(BuddyStartTest, PacedRequestsGoOutAtTheirDelays) {
  prepareSmallList();
  worker.onLoginCode(IM_LOGIN_SUCCESS);
  // Drops the start burst so that only paced requests are counted from here on.
  sender.sent.clear();
  hostloop::Advance(500);
  // At half a second no paced request is due yet.
  EXPECT_TRUE(takeWrapped().empty());
  // One second: presence (1828), IM ids (51741) and user information (26397).
  hostloop::Advance(500);
  std::vector<Wrapped> sent = takeWrapped();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].wrap.uri, CImOnline::kGetBuddyOnlineUri);
  EXPECT_EQ(sent[0].wrap.svid, 36u);
  EXPECT_EQ(sent[0].uids, (Uids{5, 6, 7}));
  EXPECT_EQ(sent[1].envelope.uri, CImId::kGetBuddyImIdUri);
  EXPECT_EQ(sent[1].wrap.svid, 56u);
  EXPECT_EQ(sent[1].uids, (Uids{5, 6, 7}));
  EXPECT_EQ(sent[2].envelope.uri, buddy_uri::kUinfo);
  // The privilege query goes through the peer fake, not the retry manager, so it shows up in
  // `peers.calls` and not among the wraps.
  EXPECT_EQ(peers.calls, (Events{"privilege.get"}));
  // Two seconds: remarks through the retry manager, head photos over the link.
  hostloop::Advance(1000);
  sent = takeWrapped();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].envelope.uri, buddy_uri::kRemarkList);
  EXPECT_EQ(peers.calls, (Events{"privilege.get", "black.sync", "vip.req 5 6 7 10001", "vip.watchers"}));
}

TEST_F(BuddyStartTest, OtherLoginCodesOnlyLogAndALogoutTellsTheHostsObservers) {
  Events heard;
  LogoutRecorder first(heard, "first");
  LogoutRecorder second(heard, "second");
  worker.addWatcher(&first);
  worker.addWatcher(&second);
  // These three codes only log their status and "ok"; none of them reaches the watchers.
  for (uint32_t code : {IM_LOGGED_OUT, IM_LOGIN_FAILED, IM_LOGIN_FIRST}) {
    cap.clear();
    worker.onLoginCode(code);
    EXPECT_TRUE(cap.has(1, "[CCDoWorkLogin::onNotifyIMLoginResult] status: " + std::to_string(code)));
    EXPECT_TRUE(cap.has(1, "[CCDoWorkLogin::onNotifyIMLoginResult] ok"));
  }
  EXPECT_TRUE(heard.empty());
  worker.onLoginCode(IM_LOGOUT);
  // Each watcher is told once with `true`, in the order it was added.
  EXPECT_EQ(heard, (Events{"first true", "second true"}));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkLogin::onNotifyIMLoginResult] status==IM_LOGOUT after forEachWatcherRef1"));
  // A logout sends nothing and leaves the pacer stopped.
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_FALSE(pacer.IsRunning());
}

TEST_F(BuddyStartTest, TheOwnImIdGoesToTheWorkSetAndAnImIdAnswerIsOnlyLogged) {
  // The worker stores its own IM id in the work set, and an answer does not change that stored
  // value.
  worker.SetMyImId(80012345);
  EXPECT_EQ(workSet.GetMyImId(), 80012345u);
  PCS_RequestImidRes res;
  res.uid = 5;
  res.imid = 55;
  // The default success code still takes the logging path only.
  deliver(PCS_RequestImidRes::uri, res);
  EXPECT_TRUE(cap.has(1, "[CCDoWorkLogin::OnRequestImidRes] Error!  GetImid Return wrong!! res->uid:5,imid:55,ok"));
  // A failing result code logs "failed", and the stored id stays as it was.
  res.resCode = 404;
  deliver(PCS_RequestImidRes::uri, res);
  EXPECT_TRUE(cap.has(1, "[CCDoWorkLogin::OnRequestImidRes] failed"));
  EXPECT_EQ(workSet.GetMyImId(), 80012345u);
}

TEST_F(BuddyStartTest, PresenceAsksAboutEveryBuddyAndNothingWithoutBuddies) {
  // With no buddies the call only logs its start and sends nothing.
  online.GetBuddyImOnline();
  EXPECT_TRUE(cap.has(1, "[CImId::GetBuddyImOnline] start"));
  EXPECT_TRUE(sender.sent.empty());

  prepareSmallList();
  online.GetBuddyImOnline();
  std::vector<Wrapped> sent = takeWrapped();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].wrap.uri, 1828u);
  // The wrap's `ids` names the own uid, while the body lists the buddies 5, 6 and 7.
  EXPECT_EQ(sent[0].wrap.ids, Uids{kOwnUid});
  EXPECT_EQ(sent[0].uids, (Uids{5, 6, 7}));
  EXPECT_NE(retry.IsAutoTask(sent[0].wrap.task), 0u);
}

TEST_F(BuddyStartTest, PresenceAnswerMarksTheBuddiesReplaysTheQueueAndClearsItsWatch) {
  prepareSmallList();
  // Arms a timeout watch for this request, so the test can show that the answer removes it.
  monitor.SetTimeout(1, "imonline", 60000);
  monitor.SetResCount(1, "imonline", 3);
  // A status change that arrives before the presence answer is queued and replayed once that
  // answer is handled.
  PCS_BuddyStatusChange early;
  early.uid = 7;
  early.status = 1;
  deliver(buddy_uri::kBuddyStatusChange, early);
  UserStatusMapPacket res;
  res.statuses[5].status = 1;
  res.statuses[5].clientType = 1;
  res.statuses[6].status = 2;
  res.statuses[8].status = 1;  // no buddy
  deliver(CImOnline::kBuddyOnlineResUri, res);
  // The logged size counts all three entries, uid 8 included, even though 8 is no buddy.
  EXPECT_TRUE(cap.has(1, "[CImOnline::OnGetBuddyImOnline] Get buddy status ok. size(3)."));
  EXPECT_EQ(list.buddies().at(5).status, 1u);
  EXPECT_EQ(list.buddies().at(5).clientType, 1u);
  EXPECT_EQ(list.buddies().at(7).status, 1u);
  // One batch update covers 5 and 6, then the queued change for 7 follows.
  EXPECT_EQ(tree.events, (Events{"batch 6 5_@U 6_@U", "changed 7_@U 1_@F 3"}));
  EXPECT_FALSE(monitor.HasKey(1, "imonline"));

  // After a reset, even an empty answer marks presence as ready.
  list.reset();
  deliver(CImOnline::kBuddyOnlineResUri, UserStatusMapPacket());
  EXPECT_TRUE(cap.has(1, "[CImOnline::OnGetBuddyImOnline] Get buddy status ok. size(0)."));
  EXPECT_TRUE(list.onlineReady());
}

TEST_F(BuddyStartTest, HostImIdsComeFromTheCacheOrAreAskedUntilEveryUidIsAnswered) {
  // An empty uid list logs "ok" without dispatching to the proxy.
  getImId.GetImIdInfo({});
  EXPECT_TRUE(cap.has(1, "[CImGetImId::GetImIdInfo] ok"));
  EXPECT_FALSE(cap.has(1, "[CImGetImId::GetImIdInfo] dispatchToProxy"));
  EXPECT_TRUE(sender.sent.empty());

  getImId.GetImIdInfo({5, 6});
  // Nothing is told until an answer arrives.
  EXPECT_TRUE(imIds.heard.empty());
  std::vector<Wrapped> sent = takeWrapped();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].wrap.uri, buddy_uri::kBuddyCache);
  EXPECT_EQ(sent[0].wrap.svid, 56u);
  EXPECT_EQ(sent[0].envelope.uri, CImGetImId::kGetImIdUri);
  EXPECT_EQ(sent[0].uids, (Uids{5, 6}));
  const uint32_t task = sent[0].wrap.task;

  // A failed answer changes nothing; the request stays for the retry manager.
  PCS_GetImIdRes res;
  res.resCode = 500;
  res.imIds = {{5, 55}};
  answer(task, PCS_GetImIdRes::uri, res);
  EXPECT_TRUE(imIds.heard.empty());
  EXPECT_TRUE(getImId.cache().empty());

  // 6 is left out and 9 was never asked: 9 is kept and told as well, and the
  // resend asks for 6 alone.
  res.resCode = 200;
  res.imIds = {{5, 55}, {9, 99}};
  answer(task, PCS_GetImIdRes::uri, res);
  EXPECT_EQ(imIds.heard, (std::vector<std::map<uint32_t, uint32_t>>{{{5, 55}, {9, 99}}}));
  // After three seconds the retry manager resends over UDP under the same task, now asking only
  // for the uid still unanswered.
  hostloop::Advance(3000);
  sent = takeWrapped(true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].wrap.task, task);
  EXPECT_EQ(sent[0].uids, Uids{6});

  res.imIds = {{6, 66}};
  answer(task, PCS_GetImIdRes::uri, res);
  // Once every asked uid has an answer, the retry manager drops its pending copy.
  EXPECT_FALSE(retry.HasPendingCopy(task));
  imIds.heard.clear();
  // Both uids are now cached, so they are told together in one map and nothing is sent.
  getImId.GetImIdInfo({9, 6});
  EXPECT_EQ(imIds.heard, (std::vector<std::map<uint32_t, uint32_t>>{{{6, 66}, {9, 99}}}));
  EXPECT_TRUE(sender.sent.empty());
  // `Reset` empties the IM-id cache.
  getImId.Reset();
  EXPECT_TRUE(getImId.cache().empty());
}

TEST_F(BuddyStartTest, BuddyImIdsArePacedBatchedAndCountedAcrossAnswers) {
  // 150 buddies, uids 100 to 249, need two batches: 100 and 50.
  prepareBuddies(100, 150);
  // Registering queues a single pacer item, which `OnCall` below runs.
  imId.Register();
  EXPECT_EQ(pacer.PendingCount(), 1u);
  imId.OnCall(GET_BUDDY_ONLINE);  // any id fetches the IM ids
  EXPECT_TRUE(cap.has(1, "[CImId::OnCall] emReqId:GET_BUDDY_ONLINE"));
  std::vector<Wrapped> sent = takeWrapped();
  ASSERT_EQ(sent.size(), 1u);  // chunks of 100, 500 ms apart
  EXPECT_EQ(sent[0].uids.size(), 100u);
  EXPECT_EQ(sent[0].envelope.uri, CImId::kGetBuddyImIdUri);
  EXPECT_TRUE(cap.has(1, "[CImId::OnBatchKey] strTag:buddyimid keyCount:100"));
  const uint32_t task = sent[0].wrap.task;
  // The remaining 50 uids go out half a second after the first chunk.
  hostloop::Advance(500);
  sent = takeWrapped();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].uids.size(), 50u);

  // The first chunk answered in two packets of 60 and 40.
  PCS_GetBuddyImIdRes part;
  for (uint32_t uid = 100; uid < 160; ++uid) part.imIds[uid] = uid + 1000;
  answer(task, PCS_GetBuddyImIdRes::uri, part);
  // After 60 of the 100 uids are answered, the copy stays pending and the task's "rescount" app
  // data holds 60.
  EXPECT_TRUE(retry.HasPendingCopy(task));
  // App data is read for the current task, so the task is set for the read and then set back to no
  // task.
  retry.SetCurrentTask(task);
  EXPECT_EQ(SAppDataAdapter<uint32_t>::GetValue(retry.GetAppDataRef("rescount")), 60u);
  retry.SetCurrentTask(CImRetryManager::kNoTask);
  part.imIds.clear();
  for (uint32_t uid = 160; uid < 200; ++uid) part.imIds[uid] = uid + 1000;
  answer(task, PCS_GetBuddyImIdRes::uri, part);
  // 60 plus 40 covers the whole chunk of 100, so the pending copy is dropped; uid 199 gets 199 +
  // 1000 = 1199.
  EXPECT_FALSE(retry.HasPendingCopy(task));
  EXPECT_EQ(list.buddies().at(199).imId, 1199u);
  EXPECT_TRUE(cap.has(1, "[CImId::OnGetBuddyImid] start. return imid_count=40"));

  cap.clear();
  // Another tag is only logged and sends nothing.
  imId.OnBatchKey("buddyhead", {1});
  EXPECT_TRUE(cap.has(1, "[CImId::OnBatchKey] strTag:buddyhead keyCount:1"));
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(BuddyStartTest, NoBuddiesStartNoImIdBatch) {
  // With an empty list no batch is queued and nothing is sent.
  imId.GetBuddyImid();
  EXPECT_TRUE(cap.has(1, "[CImId::GetBuddyImid] start"));
  EXPECT_EQ(batcher.PendingCount(), 0u);
  EXPECT_TRUE(sender.sent.empty());
}

}  // namespace
}  // namespace protocol::im::testing
