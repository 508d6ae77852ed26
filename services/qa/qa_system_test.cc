/*
 * Drives a CQASystem through a module dispatcher on a manual clock. Deliver frames a packet the
 * way the server does and feeds it in. FakeSender captures what the system sends, and QaRecorder
 * turns each observer callback into a line. The tests cover the question cache's aging and timer,
 * the dropping of the user's own items, world listening, local answers once worlds or the account
 * are loaded, the account arithmetic, the reset on a game id list, and the exact bytes and field
 * conversions of requests and replies.
 */
#include "services/qa/qa_system.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <memory>
#include <string>
#include <vector>

#include "engine/module_win_data_handler.h"
#include "login/login_test_fakes.h"
#include "platform/host_loop.h"
#include "services/qa/qa_test_watcher.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::qa {
namespace {

using protocol::testing::Decode;
using protocol::testing::FakeSender;
using Events = std::vector<std::string>;

constexpr uint32_t kMe = 100001;
constexpr uint64_t kOther = 100002;

class QASystemTest : public ::testing::Test {
 protected:
  // The manual clock lets hostloop::Advance fire the cache's minute ticks on demand, and the form
  // table routes each delivered uri to its CQASystem handler.
  QASystemTest() {
    hostloop::UseManualClock(0, 1700000000000);
    qa = std::make_unique<CQASystem>();
    qa->link().set(&sender);
    qa->SetMyUid(kMe);
    qa->addWatcher(&watcher);
    dispatcher.addForms(CQASystem::GetFormTable(), qa.get());
  }
  // Restores the real clock so that later tests do not run on the manual one.
  ~QASystemTest() override { hostloop::UseRealClock(); }

  void Deliver(uint32_t uri, const sox::Marshallable& body) {
    const std::string bytes = sox::PacketToString(body);
    sox::PackBuffer buffer;
    sox::Pack pk(buffer);
    // The frame length counts the whole packet: 4 bytes of length, 4 of uri and 2 of the 200
    // status, so a 12-byte body is framed as 22.
    pk << static_cast<uint32_t>(bytes.size() + 10) << uri << uint16_t{200};
    pk.push(bytes.data(), bytes.size());
    dispatcher.onRawData(pk.data(), pk.size(), nullptr);
  }
  std::vector<uint32_t> SentUris() const {
    std::vector<uint32_t> uris;
    for (const auto& s : sender.sent) uris.push_back(s.uri);
    return uris;
  }
  // The flag defaults to 0, so a question whose cid is kMe is one the system drops.
  void ArriveQuestion(uint64_t qid, uint64_t cid, uint8_t flag = 0) {
    PCS_QAQuestion q;
    q.gameid = 3;
    q.question.wid = 1;
    q.question.qid = qid;
    q.question.cid = cid;
    q.question.flag = flag;
    Deliver(PCS_QAQuestion::kUri, q);
  }
  void LoadCitizen(uint32_t coins, uint32_t exp) {
    PCS_QACitizenInfo c;
    c.cid = kMe;
    c.coins = coins;
    c.exp = exp;
    Deliver(PCS_QACitizenInfo::kUri, c);
  }

  // cap is declared first, so capture is live before qa is built and is destroyed only after qa
  // is.
  LogCapture cap;
  FakeSender sender;
  ModuleWinDataHandler dispatcher;
  QaRecorder watcher;
  std::unique_ptr<CQASystem> qa;
};

TEST_F(QASystemTest, TheSameQuestionIsReportedOnceUntilItAgesOut) {
  ArriveQuestion(5, kOther);
  // The second arrival of qid 5 is refused by the cache and reaches no observer.
  ArriveQuestion(5, kOther);
  EXPECT_EQ(watcher.events, (Events{"17 qid=5 cid=100002 extra=0"}));
  EXPECT_TRUE(CTimer::Instance()->IsRegistered(&qa->questionCache()));

  // Twenty ticks keep it; the 21st drops it and stops the timer.
  hostloop::Advance(20 * 60000);
  // At 20 minutes the entry's age is 20, which is not above kMaxAge, so qid 5 is still held and
  // this arrival is not reported.
  ArriveQuestion(5, kOther);
  EXPECT_EQ(watcher.events.size(), 1u);
  EXPECT_FALSE(cap.has(1, "CQASystemManager question. erase 5"));
  // The 21st tick lifts the age to 21 and erases qid 5, and the now empty cache unregisters its
  // timer.
  hostloop::Advance(60000);
  EXPECT_TRUE(cap.has(1, "CQASystemManager question. erase 5"));
  EXPECT_FALSE(CTimer::Instance()->IsRegistered(&qa->questionCache()));
  EXPECT_TRUE(qa->questionCache().stopped());

  // The next arrival starts the timer again and is reported.
  ArriveQuestion(5, kOther);
  EXPECT_EQ(watcher.events.size(), 2u);
  EXPECT_TRUE(CTimer::Instance()->IsRegistered(&qa->questionCache()));
}

TEST_F(QASystemTest, ALaterQuestionKeepsTheTimerForTheOthers) {
  ArriveQuestion(1, kOther);
  hostloop::Advance(10 * 60000);
  ArriveQuestion(2, kOther);
  // qid 1 arrived at minute 0 and qid 2 at minute 10. After 21 ticks qid 1 is at age 21 and erased
  // while qid 2 is at 11, so the timer stays registered.
  hostloop::Advance(11 * 60000);
  EXPECT_TRUE(cap.has(1, "CQASystemManager question. erase 1"));
  EXPECT_EQ(qa->questionCache().size(), 1u);
  EXPECT_TRUE(CTimer::Instance()->IsRegistered(&qa->questionCache()));
  // Ten more ticks bring qid 2 to age 21, which empties the cache and stops the timer.
  hostloop::Advance(10 * 60000);
  EXPECT_TRUE(cap.has(1, "CQASystemManager question. erase 2"));
  EXPECT_FALSE(CTimer::Instance()->IsRegistered(&qa->questionCache()));
}

TEST_F(QASystemTest, AFreedCacheIsNeverTicked) {
  ArriveQuestion(5, kOther);
  // Destroying the system frees its cache, and no tick may reach it afterwards: over 30 minutes no
  // log line names CQASystemManager.
  qa.reset();
  hostloop::Advance(30 * 60000);
  EXPECT_EQ(cap.countContaining("CQASystemManager"), 0u);
}

TEST_F(QASystemTest, OwnItemsReachTheObserversOnlyWithTheirFlag) {
  // Question, count, plugin, answer, chat, input status and result: own with
  // flag 0, own with flag 1, another citizen's with flag 0.
  for (uint8_t flag : {0, 1}) {
    // Ids are 10 + flag, 20 + flag and so on, so even ids mark flag 0 items and odd ids mark flag
    // 1 items.
    ArriveQuestion(10 + flag, kMe, flag);
    PCS_QAQuestionNotify notify;
    notify.question.qid = 20 + flag;
    notify.question.cid = kMe;
    notify.question.flag = flag;
    // One notify packet goes out under both the count uri and the plugin uri, which gives the 18
    // and 19 lines with the same qid.
    Deliver(PCS_QAQuestionNotify::kCountUri, notify);
    Deliver(PCS_QAQuestionNotify::kPluginUri, notify);
    PCS_QAAnswerMsg answer;
    answer.qid = 30 + flag;
    answer.msg.answerer = kMe;
    answer.msg.flag = flag;
    Deliver(PCS_QAAnswerMsg::kUri, answer);
    PCS_QAChatMsg chat;
    chat.wid = 40 + flag;
    chat.msg.answerer = kMe;
    chat.msg.flag = flag;
    Deliver(PCS_QAChatMsg::kUri, chat);
    PCS_QAInputStatus input;
    input.qid = 50 + flag;
    input.cid = kMe;
    input.flag = flag;
    Deliver(PCS_QAInputStatus::kUri, input);
    PCS_QAResult result;
    result.qid = 60 + flag;
    result.adopter = kMe;
    result.flag = flag;
    Deliver(PCS_QAResult::kUri, result);
  }
  // Only odd ids appear, because each own item with flag 0 was dropped; the lines follow the order
  // in which the kinds were delivered.
  const Events own = {"17 qid=11 cid=100001 extra=0", "18 qid=21", "19 qid=21", "21 qid=31 from=100001",
                      "22 wid=41 from=100001", "23 qid=51 cid=100001", "20 qid=61 n=0"};
  EXPECT_EQ(watcher.events, own);
  // Dropped items are still logged before the filter, as these flag 0 lines show.
  EXPECT_TRUE(cap.has(1, "CQASystem answermsg arrive, wid:0 qid:30 questioner:0 answerer:100001 seqid:0 timestamp:0"));
  EXPECT_TRUE(cap.has(1, "CQASystem question plugin arrive, gameid:0 wid:0 qid:20 cid:100001 time:0 reward:0 nickname:"));

  // A cid whose high half is set is never the user's.
  watcher.events.clear();
  // (1 << 32) | 100001 is 4295067297. Its low half equals kMe, but the set high half makes it
  // another citizen's, so flag 0 does not drop it.
  ArriveQuestion(70, (uint64_t{1} << 32) | kMe);
  PCS_QAInputStatus input;
  input.qid = 71;
  input.cid = kOther;
  // Input status from kOther with flag 0 is reported, since only the user's own items are
  // filtered.
  Deliver(PCS_QAInputStatus::kUri, input);
  EXPECT_EQ(watcher.events, (Events{"17 qid=70 cid=4295067297 extra=0", "23 qid=71 cid=100002"}));
}

TEST_F(QASystemTest, ListenWorldAlsoListensToTheLinkedWorld) {
  PCS_QAWorldInfo info;
  info.world.wid = 3;
  info.world.linkwid = 7;
  info.world.worldname = "three";
  // Links world 3 to world 7 before listening; the world info event this raises is cleared.
  Deliver(PCS_QAWorldInfo::kUri, info);
  watcher.events.clear();

  std::vector<size_t> eventsAtSend;
  sender.onSend = [&] { eventsAtSend.push_back(watcher.events.size()); };
  // The first listen to world 3 asks for world 7's info, tells the observers OnListenWorld(7),
  // then sends the listen for 3 with qid 0. eventsAtSend therefore records 0 events at the first
  // send and 1 at the second.
  qa->ListenWorld(3);
  EXPECT_EQ(SentUris(), (std::vector<uint32_t>{kUriGetWorldInfo, kUriListenWorld}));
  EXPECT_EQ(eventsAtSend, (std::vector<size_t>{0, 1}));  // OnListenWorld between the two
  EXPECT_EQ(Decode<Uint32Packet>(sender.sent[0].body).value, 7u);
  const auto listen = Decode<PCS_QAWidQid>(sender.sent[1].body);
  EXPECT_EQ(listen.wid, 3u);
  EXPECT_EQ(listen.qid, 0u);
  EXPECT_EQ(watcher.events, (Events{"27 wid=7"}));

  sender.sent.clear();
  // World 7 is already listened, so the repeat sends only the listen for 3 and raises no event.
  qa->ListenWorld(3);
  EXPECT_EQ(SentUris(), (std::vector<uint32_t>{kUriListenWorld}));
  EXPECT_EQ(watcher.events.size(), 1u);

  // The linked world stays listened after the world is left.
  qa->NotListenWorld(3);
  EXPECT_EQ(qa->listenedWorlds(), (std::set<uint32_t>{7}));
  // The leave request names world 3 alone.
  EXPECT_EQ(Decode<PCS_QAWidQid>(sender.sent.back().body).wid, 3u);
  EXPECT_EQ(sender.sent.back().uri, kUriNotListenWorld);
}

TEST_F(QASystemTest, MyWorldIsAnsweredLocallyOnceLoaded) {
  // With no world list loaded yet, the call goes to the server and carries 4 as its value.
  qa->GetMyWorld(4);
  EXPECT_EQ(SentUris(), (std::vector<uint32_t>{kUriGetMyWorld}));
  EXPECT_EQ(Decode<Uint32Packet>(sender.sent[0].body).value, 4u);

  PCS_QAWorldList list;
  list.worlds.resize(2);
  list.worlds[0].wid = 1;
  list.worlds[0].worldname = "one";
  list.worlds[1].wid = 2;
  list.worlds[1].worldname = "two";
  Deliver(PCS_QAWorldList::kUri, list);
  EXPECT_EQ(watcher.events, (Events{"3 worlds=1,2"}));

  sender.sent.clear();
  // World 5 has no info, so listening logs a level 3 warning and sends only the listen request.
  qa->ListenWorld(5);
  watcher.events.clear();
  // The worlds are loaded now, so GetMyWorld(0) is answered from them and sends nothing; SentUris
  // shows only the earlier listen.
  qa->GetMyWorld(0);
  EXPECT_EQ(watcher.events, (Events{"3 worlds=1,2"}));
  EXPECT_TRUE(cap.has(3, "CQASystem wid:5 has no world info"));
  EXPECT_EQ(SentUris(), (std::vector<uint32_t>{kUriListenWorld}));
}

TEST_F(QASystemTest, CitizenAccount) {
  qa->GetCitizenInfo();
  EXPECT_EQ(SentUris(), (std::vector<uint32_t>{kUriGetCitizenInfo}));
  // Not loaded: updates change nothing and call nothing.
  PCS_QAUpdateCitizen update;
  update.addcoins = 5;
  update.subcoins = 20;
  update.exp = 3;
  // Before the account is loaded, an update neither changes the totals nor reaches the observers.
  Deliver(PCS_QAUpdateCitizen::kUri, update);
  EXPECT_TRUE(watcher.events.empty());

  LoadCitizen(10, 100);
  // From 10 coins, adding 5 and subtracting 20 ends at 0 rather than wrapping below zero, while
  // exp goes from 100 to 103.
  Deliver(PCS_QAUpdateCitizen::kUri, update);
  EXPECT_EQ(qa->coins(), 0u);
  EXPECT_EQ(qa->exp(), 103u);
  EXPECT_EQ(watcher.events, (Events{"11 cid=100001 coins=10 exp=100", "24 add=5 sub=20 exp=3"}));

  // Coins add with 32-bit wrapping.
  watcher.events.clear();
  LoadCitizen(0xFFFFFFF0, 0);
  update.addcoins = 0x20;
  update.subcoins = 0;
  update.exp = 0;
  // 0xFFFFFFF0 + 0x20 wraps to 0x10, which is 16.
  Deliver(PCS_QAUpdateCitizen::kUri, update);
  EXPECT_EQ(qa->coins(), 0x10u);

  sender.sent.clear();
  watcher.events.clear();
  // A loaded account is answered locally with the current totals and no request.
  qa->GetCitizenInfo();
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(watcher.events, (Events{"11 cid=100001 coins=16 exp=0"}));
}

TEST_F(QASystemTest, AResultRewardingTheUserUpdatesTheLoadedAccount) {
  PCS_QAResult result;
  result.wid = 1;
  result.qid = 2;
  result.adopter = kOther;
  result.results.resize(2);
  result.results[0].cid = kMe;
  result.results[0].reward = 30;
  result.results[1].cid = 9;
  result.results[1].reward = 5;
  result.adopttime = 1234;
  result.exps = {{kMe, 12}, {9, 1}};

  // With no account loaded the result is only reported, and adopttime 1234 is copied into each
  // result entry.
  Deliver(PCS_QAResult::kUri, result);
  EXPECT_EQ(watcher.events, (Events{"20 qid=2 n=2"}));
  EXPECT_EQ(watcher.results[0][0].adopttime, 1234u);

  LoadCitizen(40, 9);
  watcher.events.clear();
  // Now that the account is loaded, the user's reward of 30 and exp of 12 are applied and reported
  // before the result: 40 + 30 = 70 coins and 9 + 12 = 21 exp. The other citizen's entries leave
  // the totals alone.
  Deliver(PCS_QAResult::kUri, result);
  EXPECT_EQ(watcher.events, (Events{"24 add=30 sub=0 exp=12", "20 qid=2 n=2"}));
  EXPECT_EQ(qa->coins(), 70u);
  EXPECT_EQ(qa->exp(), 21u);
}

TEST_F(QASystemTest, AGameIdListClearsWorldsAndAccountBeforeItIsReported) {
  PCS_QAWorldList list;
  list.worlds.resize(1);
  list.worlds[0].wid = 1;
  Deliver(PCS_QAWorldList::kUri, list);
  LoadCitizen(40, 9);
  ArriveQuestion(5, kOther);
  // Runs inside OnGameidList, which shows that the worlds and the account are already cleared when
  // the observers hear the list.
  watcher.onGameids = [&] {
    EXPECT_FALSE(qa->citizenLoaded());
    EXPECT_TRUE(qa->listenedWorlds().empty());
  };
  UidListPacket games;
  games.uids = {4, 5};
  Deliver(kUriGameidList, games);
  EXPECT_EQ(watcher.events.back(), "1 n=2");
  EXPECT_TRUE(cap.has(1, "CQASystem reset"));
  EXPECT_EQ(qa->questionCache().size(), 1u);  // the cache stays

  sender.sent.clear();
  // After the reset neither the worlds nor the account are loaded, so both calls go to the server
  // again.
  qa->GetMyWorld(0);
  qa->GetCitizenInfo();
  EXPECT_EQ(SentUris(), (std::vector<uint32_t>{kUriGetMyWorld, kUriGetCitizenInfo}));
}

TEST_F(QASystemTest, RequestsCarryTheHostsValues) {
  qa->GetLatestQuestionByWid(1, 2, 0x1ff, 3);
  qa->GetQuestionList(0x1ff, 2, {4}, 3);
  // Little-endian: wid 1, reqcnt 2 and taskid 3, then reqtype as one byte, so 0x1ff is sent as FF
  // while the log line shows 511.
  EXPECT_EQ(Hex(sender.sent[0].body), "01 00 00 00 02 00 00 00 03 00 00 00 FF");
  // Here reqtype takes two bytes (FF 01). It is followed by reqcnt 2, taskid 3 and the gameid list
  // as a count of 1 and the id 4.
  EXPECT_EQ(Hex(sender.sent[1].body), "FF 01 00 00 02 00 00 00 03 00 00 00 01 00 00 00 04 00 00 00");
  EXPECT_TRUE(cap.has(1, "CQASystem get latest question by wid, reqcnt:2 wid:1 reqtype:511"));

  sender.sent.clear();
  qa->SendQuestion("why?", "nick", 7, 8, 30, 9);
  qa->SendResult(9, 0x100000000ull, {QAResultInfo{5, "n", 6, 30, 0x102, 999}});
  qa->SendAnswerMsg(9, 10, 11, 12, MsgTextRecord{"t", "", "", 1, 2, 3, 4}, 0x101);
  qa->SendChatMsg(9, 13, MsgTextRecord{"c", "", "", 0, 0, 0, 0});
  qa->SendInputStatus(9, 14);
  qa->SendSessionOperation(0x1ff, {});
  ASSERT_EQ(sender.sent.size(), 6u);

  const auto question = Decode<PCS_QAQuestion>(sender.sent[0].body);
  EXPECT_EQ(question.taskid, 7u);
  EXPECT_EQ(question.gameid, 8u);
  EXPECT_EQ(question.question.wid, 9u);
  EXPECT_EQ(question.question.reward, 30u);
  EXPECT_EQ(question.question.nickname, "nick");
  EXPECT_EQ(question.question.content, "why?");
  // The client sets none of qid, cid, time and flag, and a zero sum checks all four at once.
  EXPECT_EQ(question.question.qid + question.question.cid + question.question.time + question.question.flag, 0u);
  EXPECT_TRUE(cap.has(1, "CQASystem send question, gameid:8 taskid:7 nickname:nick wid:9 reward:30"));

  const auto result = Decode<PCS_QAResult>(sender.sent[1].body);
  EXPECT_EQ(result.adopter, 0u);
  EXPECT_EQ(result.adopttime, 0u);
  EXPECT_EQ(result.flag, 0);
  EXPECT_TRUE(result.exps.empty());
  ASSERT_EQ(result.results.size(), 1u);
  // The flag 0x102 is cut to one byte, 2, and the qid above 32 bits is logged in full.
  EXPECT_EQ(result.results[0].flag, 2);
  EXPECT_EQ(result.results[0].tag, 6u);
  EXPECT_TRUE(cap.has(1, "CQASystem send result, wid:9 qid:4294967296 result cnt:1"));

  const auto answer = Decode<PCS_QAAnswerMsg>(sender.sent[2].body);
  // answerflag 0x101 likewise travels as 1.
  EXPECT_EQ(answer.answerflag, 1);
  EXPECT_EQ(answer.questioner, 12u);
  EXPECT_EQ(answer.msg.seqid, 11u);
  EXPECT_EQ(answer.msg.answerer + answer.msg.timestamp + answer.msg.flag, 0u);
  EXPECT_EQ(answer.msg.text, (MsgTextRecord{"t", "", "", 1, 2, 3, 4}));

  EXPECT_EQ(Decode<PCS_QAChatMsg>(sender.sent[3].body).msg.text.text1, "c");
  // wid 9 takes four bytes and qid 14 takes eight, followed by nine zero bytes.
  EXPECT_EQ(Hex(sender.sent[4].body), "09 00 00 00 0E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // opsession 0x1ff again goes out as the single byte FF.
  EXPECT_EQ(Hex(sender.sent[5].body), "00 00 00 00 00 00 00 00 FF 00 00 00 00");
}

TEST_F(QASystemTest, AnUnpackableTextSendsNothingAndThrowsNothing) {
  const std::string big(65536, 'x');
  // Each of the four calls has a 65536-byte text, one byte past the 65535 that still fits. Every
  // call logs "not sent", sends nothing and throws nothing.
  qa->SendQuestion(big, "n", 1, 2, 3, 4);
  qa->SendQuestion("q", big, 1, 2, 3, 4);
  qa->SendChatMsg(1, 2, MsgTextRecord{"", "", big, 0, 0, 0, 0});
  qa->SendOperation(1, 2, big, 0, 0);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(cap.countContaining("not sent"), 4u);
  // 65535 bytes still fit.
  qa->SendQuestion(std::string(65535, 'x'), "n", 1, 2, 3, 4);
  EXPECT_EQ(sender.sent.size(), 1u);
}

TEST_F(QASystemTest, RepliesAreConvertedFieldByField) {
  PCS_QAQuestionRes res;
  res.taskid = 4;
  res.worldname = "w";
  res.question.qid = 8;
  res.question.cid = kMe;
  res.question.extra = 6;
  // A reply to the user's own question is reported even with flag 0, and its extra of 6 comes out
  // as 0.
  Deliver(PCS_QAQuestionRes::kUri, res);  // own, and not filtered
  PCS_QAQuestionVector offline;
  offline.questions.resize(1);
  offline.questions[0].extra = 6;
  offline.questions[0].flag = 1;
  // Offline answers keep their extra and flag as sent.
  Deliver(PCS_QAQuestionVector::kOfflineAnswerUri, offline);
  PCS_QAOnlineStatus online;
  online.wid = 2;
  online.cid = 3;
  online.online = 1;
  online.nickname = "m";
  Deliver(PCS_QAOnlineStatus::kUri, online);
  PCS_QAResultRes results;
  results.time = 55;
  results.results.resize(1);
  results.results[0].flag = 0xff;
  // The reply's time of 55 becomes each entry's adopttime, and flag 0xff survives as 255.
  Deliver(PCS_QAResultRes::kUri, results);
  EXPECT_EQ(watcher.events, (Events{"16 taskid=4 qid=8 extra=0", "14 n=1 extra=6 flag=1", "26 wid=2 cid=3 online=1 nick=m",
                                    "7 n=1"}));
  EXPECT_EQ(watcher.results.back()[0].adopttime, 55u);
  EXPECT_EQ(watcher.results.back()[0].flag, 255u);
}

}  // namespace
}  // namespace protocol::qa
