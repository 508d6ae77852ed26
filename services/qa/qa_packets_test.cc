/*
 * Checks the question-and-answer messages at the byte level. A table of every message, each filled
 * with non-default values, is written, read into a fresh structure and written again. Fixed hex
 * strings pin the field orders that differ between similar messages, and truncated bodies show
 * which trailing fields fall back to defaults. Bodies whose list or map count runs past the end
 * must fail to unpack.
 */
#include "services/qa/qa_packets.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/containers.h"
#include "engine/shared_packets.h"
#include "tests/support/bytes.h"

namespace protocol::qa {
namespace {

// Every field, extra included, is non-zero and cid exceeds 32 bits, so a field read at the wrong
// width or skipped would change the rewritten bytes.
QuestionRecord2 Question(uint64_t qid) {
  QuestionRecord2 q;
  q.wid = 7;
  q.qid = qid;
  q.cid = 0x100000002ull;
  q.time = 1700000000;
  q.reward = 30;
  q.nickname = "nick";
  q.content = "why?";
  q.attr1 = 11;
  q.attr2 = 12;
  q.flag = 1;
  q.extra = 9;
  return q;
}

// Mixes an empty string with the largest 32-bit value so both pass through the nested text record.
MsgTextRecord Text() { return MsgTextRecord{"a", "bc", "", 1, 2, 3, 0xFFFFFFFF}; }

ChatMsgRecord Chat(uint64_t seqid) {
  ChatMsgRecord m;
  m.answerer = 5;
  m.seqid = seqid;
  // The timestamp is above 32 bits, so cutting it to 32 bits would show in the round trip.
  m.timestamp = 0x123456789ull;
  m.text = Text();
  m.flag = 1;
  return m;
}

ResultRecord Result(uint64_t cid) {
  ResultRecord r;
  r.cid = cid;
  r.nickname = "winner";
  r.tag = 77;
  r.reward = 30;
  r.flag = 2;
  return r;
}

WorldRecord World(uint32_t wid) {
  WorldRecord w;
  w.gameid = 3;
  w.wid = wid;
  w.worldattr = 4;
  w.worldname = "w" + std::to_string(wid);
  w.linkwid = 8;
  // Non-empty so that world lists exercise the required worldtext.
  w.worldtext = "text";
  return w;
}

struct Case {
  const char* name;
  std::shared_ptr<sox::Marshallable> packet;  // filled
  // Builds a default structure of the same type to read into, so nothing from the filled packet
  // carries over.
  std::function<std::unique_ptr<sox::Marshallable>()> fresh;
};

// P must be named at the call, because it cannot be deduced from the generic lambdas passed as
// fill.
template <class P>
Case Of(const char* name, std::function<void(P&)> fill) {
  auto p = std::make_shared<P>();
  fill(*p);
  return Case{name, p, [] { return std::make_unique<P>(); }};
}

// Every message written, read back into a fresh structure and written again
// gives the same bytes: the reader takes each field the writer wrote.
TEST(QaPacketsTest, EveryMessageRoundTrips) {
  const std::vector<Case> cases = {
      Of<PCS_QAGetLatestByGameid>("PCS_QAGetLatestByGameid", [](auto& p) {
        p.gameids = {1, 2};
        p.reqcnt = 3;
        p.taskid = 4;
        p.reqtype = 5;
      }),
      Of<PCS_QAGetLatestByWid>("PCS_QAGetLatestByWid", [](auto& p) {
        p.wid = 1;
        p.reqcnt = 2;
        p.taskid = 3;
        p.reqtype = 4;
      }),
      Of<PCS_QAWidQid>("PCS_QAWidQid", [](auto& p) {
        p.wid = 1;
        p.qid = 0x1122334455ull;
      }),
      Of<PCS_QAGetQuestionList>("PCS_QAGetQuestionList", [](auto& p) {
        // Above one byte, so this 32-bit reqtype would lose its high bits if it were written as a
        // byte.
        p.reqtype = 0x1ff;
        p.reqcnt = 2;
        p.taskid = 3;
        p.gameids = {4};
      }),
      Of<PCS_QAQuestion>("PCS_QAQuestion", [](auto& p) {
        p.taskid = 1;
        p.gameid = 2;
        p.question = Question(3);
        p.extra1 = 4;
        p.extra2 = 5;
      }),
      Of<PCS_QAResult>("PCS_QAResult", [](auto& p) {
        p.wid = 1;
        p.qid = 2;
        p.adopter = 3;
        p.results = {Result(4), Result(5)};
        p.adopttime = 6;
        p.flag = 7;
        // Adopttime, flag and exps are all set, so the optional tail is written and must be read
        // back.
        p.exps = {{4, 12}, {5, 13}};
      }),
      Of<PCS_QAOperation>("PCS_QAOperation", [](auto& p) {
        p.qid = 1;
        p.wid = 2;
        p.id64 = 3;
        p.nickname = "n";
        p.opworld = 4;
        p.opquestion = 5;
      }),
      Of<PCS_QAGetAnswerMsg>("PCS_QAGetAnswerMsg", [](auto& p) {
        p.wid = 1;
        p.qid = 2;
        p.startts = 3;
        p.msgcnt = 4;
      }),
      Of<PCS_QAGetRecentChatMsg>("PCS_QAGetRecentChatMsg", [](auto& p) {
        p.wid = 1;
        p.msgcnt = 2;
      }),
      Of<PCS_QAAnswerMsg>("PCS_QAAnswerMsg", [](auto& p) {
        p.wid = 1;
        p.qid = 2;
        p.questioner = 3;
        p.answerflag = 4;
        p.msg = Chat(5);
      }),
      Of<PCS_QAChatMsg>("PCS_QAChatMsg", [](auto& p) {
        p.wid = 1;
        p.msg = Chat(2);
      }),
      Of<PCS_QAInputStatus>("PCS_QAInputStatus", [](auto& p) {
        p.wid = 1;
        p.qid = 2;
        p.cid = 3;
        p.flag = 4;
      }),
      Of<PCS_QASessionOperation>("PCS_QASessionOperation", [](auto& p) {
        p.id64 = 1;
        p.opsession = 2;
        p.gameids = {3, 4};
      }),
      Of<PCS_QASidGameid>("PCS_QASidGameid", [](auto& p) { p.sidGameids = {{1, {2, 3}}, {4, {}}}; }),
      Of<PCS_QAWorldInfo>("PCS_QAWorldInfo", [](auto& p) { p.world = World(1); }),
      Of<PCS_QAWorldList>("PCS_QAWorldList", [](auto& p) { p.worlds = {World(1), World(2)}; }),
      Of<PCS_QALatestByGameidRes>("PCS_QALatestByGameidRes", [](auto& p) {
        p.questions = {Question(1), Question(2)};
        p.reqtype = 3;
        p.taskid = 4;
      }),
      Of<PCS_QALatestByWidRes>("PCS_QALatestByWidRes", [](auto& p) {
        p.wid = 1;
        p.taskid = 2;
        p.reqtype = 3;
        p.questions = {Question(4), Question(5)};
      }),
      Of<PCS_QAResultRes>("PCS_QAResultRes", [](auto& p) {
        p.wid = 1;
        p.qid = 2;
        p.results = {Result(3)};
        p.time = 4;
      }),
      Of<PCS_QAQuestionInfo>("PCS_QAQuestionInfo", [](auto& p) { p.question = Question(1); }),
      Of<PCS_QAQuestionListRes>("PCS_QAQuestionListRes", [](auto& p) {
        p.reqtype = 1;
        p.taskid = 2;
        p.questions = {Question(3), Question(4)};
      }),
      Of<PCS_QACitizenInfo>("PCS_QACitizenInfo", [](auto& p) {
        p.cid = 1;
        p.coins = 2;
        p.exp = 3;
      }),
      Of<PCS_QAQuestionRes>("PCS_QAQuestionRes", [](auto& p) {
        p.taskid = 1;
        p.worldname = "world";
        p.question = Question(2);
      }),
      Of<PCS_QAQuestionNotify>("PCS_QAQuestionNotify", [](auto& p) {
        p.taskid = 1;
        p.gameid = 2;
        p.question = Question(3);
      }),
      Of<PCS_QAUpdateCitizen>("PCS_QAUpdateCitizen", [](auto& p) {
        p.addcoins = 1;
        p.subcoins = 2;
        p.exp = 3;
      }),
      Of<PCS_QAChatMsgList>("PCS_QAChatMsgList", [](auto& p) {
        p.wid = 1;
        p.msgs = {Chat(2), Chat(3)};
      }),
      Of<PCS_QAAnswerMsgList>("PCS_QAAnswerMsgList", [](auto& p) {
        p.wid = 1;
        p.qid = 2;
        p.msgs = {Chat(3)};
      }),
      Of<PCS_QAQuestionVector>("PCS_QAQuestionVector", [](auto& p) { p.questions = {Question(1), Question(2)}; }),
      Of<PCS_QAMemberList>("PCS_QAMemberList", [](auto& p) {
        p.wid = 1;
        MemberRecord m;
        m.cid = 2;
        m.nickname = "m";
        m.online = 1;
        // Two equal entries both survive, and the list carries a count of two.
        p.members = {m, m};
      }),
      Of<PCS_QAOnlineStatus>("PCS_QAOnlineStatus", [](auto& p) {
        p.qid = 1;
        p.wid = 2;
        p.cid = 3;
        p.nickname = "n";
        p.online = 1;
      }),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = sox::PacketToString(*c.packet);
    std::unique_ptr<sox::Marshallable> back = c.fresh();
    sox::Unpack up(bytes.data(), bytes.size());
    back->unmarshal(up);
    // Checks that all bytes were consumed, so a reader that stopped early, such as one skipping an
    // optional tail, fails here.
    EXPECT_TRUE(up.empty());
    // Comparing the rewritten bytes rather than the fields lets one check cover every message
    // type.
    EXPECT_EQ(Hex(sox::PacketToString(*back)), Hex(bytes));
  }
}

// The fields whose order differs from the neighbouring messages.
TEST(QaPacketsTest, FieldOrders) {
  PCS_QAOperation op;
  op.qid = 1;
  op.wid = 2;
  op.nickname = "n";
  op.opworld = 3;
  op.opquestion = 4;
  // These are 25 bytes: qid in 8, wid in 4, id64 as 8 zeros, the nickname as a two-byte length 1
  // plus its byte, then the two operation bytes.
  EXPECT_EQ(Hex(sox::PacketToString(op)),
            "01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 01 00 6E 03 04");

  PCS_QAGetLatestByGameid latest;
  latest.gameids = {9};
  latest.reqcnt = 2;
  latest.taskid = 3;
  latest.reqtype = 4;
  // These are 17 bytes: the list count 1 and game id 9, then reqcnt and taskid, and reqtype as a
  // single trailing byte.
  EXPECT_EQ(Hex(sox::PacketToString(latest)), "01 00 00 00 09 00 00 00 02 00 00 00 03 00 00 00 04");

  PCS_QAAnswerMsg answer;
  answer.wid = 1;
  answer.qid = 2;
  answer.questioner = 3;
  answer.answerflag = 4;
  // Only seqid and the text are set, so answerer, timestamp and flag write as zeros.
  answer.msg.seqid = 5;
  answer.msg.text = MsgTextRecord{"x", "", "", 6, 0, 0, 0};
  EXPECT_EQ(Hex(sox::PacketToString(answer)),
            "01 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 04 "  // wid qid questioner answerflag
            "00 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "  // answerer seqid timestamp
            "01 00 78 00 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "    // text
            "00");                                                                      // flag

  PCS_QAOnlineStatus online;
  // Reads the same layout as PCS_QAOperation's head, with a one-byte online status at the end.
  ASSERT_TRUE(sox::StringToPacket(
      Bytes("01 00 00 00 00 00 00 00 02 00 00 00 03 00 00 00 00 00 00 00 01 00 6E 01"), online));
  EXPECT_EQ(online.qid, 1u);
  EXPECT_EQ(online.wid, 2u);
  EXPECT_EQ(online.cid, 3u);
  EXPECT_EQ(online.nickname, "n");
  EXPECT_EQ(online.online, 1);

  PCS_QAWorldList empty;
  // An empty list is just its 4-byte zero count.
  EXPECT_EQ(Hex(sox::PacketToString(empty)), "00 00 00 00");
}

TEST(QaPacketsTest, OptionalFieldsTakeTheirDefaultsWhenTheBodyEnds) {
  // Input status of exactly 20 bytes: no flag.
  PCS_QAInputStatus input;
  // Preset so the check below shows that the missing field is reset to its default rather than
  // left as it was.
  input.flag = 7;
  // These are 20 bytes: wid 4, qid 8 and cid 8, ending where flag would start.
  ASSERT_TRUE(sox::StringToPacket(Bytes("01 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"), input));
  EXPECT_EQ(input.cid, 3u);
  EXPECT_EQ(input.flag, 0);

  PCS_QAResult full;
  full.wid = 1;
  full.qid = 2;
  full.adopter = 3;
  full.results = {Result(4)};
  full.adopttime = 5;
  full.flag = 6;
  full.exps = {{4, 7}};
  const std::string bytes = sox::PacketToString(full);
  // Trims the optional tail: adopttime 4 bytes, flag 1, and a one-entry map of 16 (a 4-byte count,
  // an 8-byte key and a 4-byte value). The body then ends right after the results list.
  const size_t afterList = bytes.size() - 4 - 1 - 16;
  PCS_QAResult cut;
  ASSERT_TRUE(sox::StringToPacket(bytes.substr(0, afterList), cut));
  EXPECT_EQ(cut.results.size(), 1u);
  EXPECT_EQ(cut.adopttime, 0u);
  EXPECT_EQ(cut.flag, 0);
  EXPECT_TRUE(cut.exps.empty());
  PCS_QAResult afterTime;
  // Four more bytes restore adopttime alone, so flag and exps still default.
  ASSERT_TRUE(sox::StringToPacket(bytes.substr(0, afterList + 4), afterTime));
  EXPECT_EQ(afterTime.adopttime, 5u);
  EXPECT_EQ(afterTime.flag, 0);
  EXPECT_TRUE(afterTime.exps.empty());

  // A world info without worldtext reads; the same record in a list does not.
  WorldRecord w = World(1);
  // Cleared so worldtext encodes as its two-byte length alone, which the resize then removes.
  w.worldtext.clear();
  std::string world = sox::PacketToString(w);
  world.resize(world.size() - 2);
  PCS_QAWorldInfo info;
  ASSERT_TRUE(sox::StringToPacket(world, info));
  EXPECT_EQ(info.world.worldname, "w1");
  EXPECT_EQ(info.world.linkwid, 8u);
  EXPECT_EQ(info.world.worldtext, "");
  PCS_QAWorldList list;
  // With a count of 1 in front, the list reads the record through the full unmarshal, which
  // requires worldtext, so this fails.
  EXPECT_FALSE(sox::StringToPacket(Bytes("01 00 00 00") + world, list));

  // A question ending after its flag.
  std::string question = sox::PacketToString(Question(3));
  // Drops the one-byte extra, the last field of a QuestionRecord2.
  question.pop_back();
  PCS_QAQuestionInfo single;
  ASSERT_TRUE(sox::StringToPacket(question, single));
  EXPECT_EQ(single.question.flag, 1);
  EXPECT_EQ(single.question.extra, 0);
  EXPECT_EQ(single.question.content, "why?");
}

// A count beyond the bytes left fails before anything is made.
TEST(QaPacketsTest, CountsBeyondTheBodyFail) {
  // A count of 0xFFFFFFFF, placed where each reader expects a list or map count.
  const std::string huge = Bytes("FF FF FF FF");
  const std::string wid = Bytes("01 00 00 00");
  const std::string widQid = wid + Bytes("02 00 00 00 00 00 00 00");
  struct Short {
    const char* name;
    std::function<bool(const std::string&)> read;
    std::string body;
  };
  // Takes the packet by value and returns a mutable closure, so each case reads into its own copy
  // of a default structure.
  auto reader = [](auto packet) {
    return [packet](const std::string& body) mutable { return sox::StringToPacket(body, packet); };
  };
  // Each body supplies the fixed fields before the count. For the result's map, these are wid and
  // qid, adopter, an empty results list, adopttime 5 and flag 0.
  const std::vector<Short> cases = {
      {"game ids", reader(UidListPacket()), huge},
      {"sid map", reader(PCS_QASidGameid()), huge},
      {"sid map's list", reader(PCS_QASidGameid()), Bytes("01 00 00 00 05 00 00 00") + huge},
      {"main list", reader(IdSetPacket()), huge},
      {"worlds", reader(PCS_QAWorldList()), huge},
      {"latest by game", reader(PCS_QALatestByGameidRes()), huge},
      {"latest by world", reader(PCS_QALatestByWidRes()), wid + wid + Bytes("00") + huge},
      {"result list", reader(PCS_QAResultRes()), widQid + huge},
      {"question list", reader(PCS_QAQuestionListRes()), wid + wid + huge},
      {"chat list", reader(PCS_QAChatMsgList()), wid + huge},
      {"answer list", reader(PCS_QAAnswerMsgList()), widQid + huge},
      {"offline questions", reader(PCS_QAQuestionVector()), huge},
      {"members", reader(PCS_QAMemberList()), wid + huge},
      {"result arrive", reader(PCS_QAResult()), widQid + Bytes("03 00 00 00 00 00 00 00") + huge},
      {"result arrive's map",
       reader(PCS_QAResult()),
       widQid + Bytes("03 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 00") + huge},
  };
  for (const Short& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must fail, since none supplies the elements its count promises.
    EXPECT_FALSE(c.read(c.body));
  }
}

}  // namespace
}  // namespace protocol::qa
