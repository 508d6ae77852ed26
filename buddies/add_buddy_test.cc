/*
 * Tests CImAddBuddy with a buddy list holding own uid 100 and buddy 200, a fake sender, and a
 * dispatcher fed with encoded answers. It checks three things. Every request refuses the user and
 * a buddy before sending. Each allowed request goes out with its URI and body. Each answer reaches
 * its watcher slot and its log line.
 */
#include "buddies/add_buddy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buddies/add_buddy_packets.h"
#include "buddies/buddy_add_test_support.h"
#include "engine/module_win_data_handler.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::im {
namespace {

using testing::Decode;
using testing::Feed;
using testing::PrepareBuddies;
using testing::RecordingErrors;
using testing::RecordingTree;

constexpr uint32_t kOwn = 100;
constexpr uint32_t kBuddy = 200;

// Watcher text is narrowed so the recorded calls compare as plain strings.
std::string Narrow(const std::u16string& text) { return RecordingTree::Narrow(text); }

// Records each callback as one string holding its name and arguments, so a single vector compare
// covers which slots ran, in what order and with what values.
class RecordingAdd final : public IAddBuddyWatcher {
 public:
  void OnReqAddBuddyByScore(uint32_t& uid, bool& success, uint32_t& points) override {
    calls.push_back("score " + std::to_string(uid) + " " + std::to_string(success) + " " + std::to_string(points));
  }
  void OnAnswerBuddyQuestion(uint32_t& uid, bool& success, uint32_t& resCode, std::u16string& text1,
                             std::u16string& text2) override {
    calls.push_back("answer " + std::to_string(uid) + " " + std::to_string(success) + " " + std::to_string(resCode) +
                    " " + Narrow(text1) + " " + Narrow(text2));
  }
  void OnTestReqAddBuddyByScore(uint32_t& uid, bool& success, uint32_t& points) override {
    calls.push_back("testscore " + std::to_string(uid) + " " + std::to_string(success) + " " +
                    std::to_string(points));
  }
  void OnTestAnswerBuddyQuestion(uint32_t& uid, bool& success, uint32_t& value, std::u16string& text1,
                                 std::u16string& text2) override {
    calls.push_back("testanswer " + std::to_string(uid) + " " + std::to_string(success) + " " +
                    std::to_string(value) + " " + Narrow(text1) + " " + Narrow(text2));
  }
  void OnAnswerBuddyQuestion2Verify(uint32_t& code, uint32_t& uid, std::u16string& keyText, const char*& image,
                                    uint32_t& length) override {
    calls.push_back("verify " + std::to_string(code) + " " + std::to_string(uid) + " " + Narrow(keyText) + " " +
                    (image ? std::string(image, length) : "null/" + std::to_string(length)));
  }
  std::vector<std::string> calls;
};

class AddBuddyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes kOwn the own uid and puts kBuddy in the list, the two cases the refusal test needs.
    PrepareBuddies(buddies, kOwn, {{kBuddy, 1}});
    add.link().set(&sender);
    add.SetBuddyList(&buddies);
    add.addWatcher(&host);
    add.errorListeners().add(&errors);
    dispatcher.addForms(CImAddBuddy::GetFormTable(), &add);
  }

  TempDataDir dataDir;
  protocol::testing::FakeSender sender;
  ModuleWinDataHandler dispatcher;
  BuddyList buddies;
  CImAddBuddy add;
  RecordingAdd host;
  RecordingErrors errors;
};

TEST_F(AddBuddyTest, EveryRequestRefusesTheUserHimselfAndBuddies) {
  LogCapture cap;
  // Each entry pairs the op name, used to build the expected log prefix, with a call that takes
  // only the uid.
  const std::vector<std::pair<const char*, std::function<void(uint32_t)>>> ops = {
      {"ReqAddBuddyByQuestion", [&](uint32_t uid) { add.ReqAddBuddyByQuestion(uid, 1, u"a"); }},
      {"ReqAddBuddyByScore", [&](uint32_t uid) { add.ReqAddBuddyByScore(uid); }},
      {"TestReqAddBuddyByScore", [&](uint32_t uid) { add.TestReqAddBuddyByScore(uid); }},
      {"TestReqAddBuddyByQuestion", [&](uint32_t uid) { add.TestReqAddBuddyByQuestion(uid, 1, u"a"); }},
      {"ReqAddBuddyByScoreVerify", [&](uint32_t uid) { add.ReqAddBuddyByScoreVerify(uid, u"k", u"v"); }},
  };
  for (const auto& [name, call] : ops) {
    SCOPED_TRACE(name);
    // Errors are cleared for each op so each iteration checks only its own two notices.
    errors.errors.clear();
    call(kOwn);
    call(kBuddy);
    using Errors = std::vector<std::pair<uint32_t, uint32_t>>;
    // The own-uid pair comes first because call(kOwn) runs before call(kBuddy), matching the
    // self-then-buddy log lines below.
    EXPECT_EQ(errors.errors, (Errors{{8, 10032}, {8, 10031}}));
    const std::string prefix = std::string("[CImAddBuddy::") + name + "] uId:";
    EXPECT_TRUE(cap.has(1, prefix + "100,REQADD_BUDDY, RES_CANNOT_ADD_SELE"));
    EXPECT_TRUE(cap.has(1, prefix + "200,REQADD_BUDDY, RES_ALREDY_BUDDY"));
  }
  // After all five ops nothing was sent and no watcher heard anything, because refusal happens
  // before the link is used.
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(AddBuddyTest, RequestsCarryTheirBodies) {
  LogCapture cap;
  add.ReqAddBuddyByQuestion(301, 4, u"red");
  add.ReqAddBuddyByScore(302);
  add.TestReqAddBuddyByScore(303);
  add.TestReqAddBuddyByQuestion(304, 5, u"green");
  add.ReqAddBuddyByScoreVerify(305, u"key", u"typed");
  ASSERT_EQ(sender.sent.size(), 5u);
  // The URIs are in call order and must match the request constants in add_buddy.cc.
  const std::vector<uint32_t> uris = {27677, 26909, 31005, 31517, 55837};
  for (size_t i = 0; i < uris.size(); ++i) EXPECT_EQ(sender.sent[i].uri, uris[i]) << i;

  // The question and its test form share UintPairStringPacket: first is the uid, second the
  // question number and text the answer.
  const UintPairStringPacket question = Decode<UintPairStringPacket>(sender.sent[0].body);
  EXPECT_EQ(question.first, 301u);
  EXPECT_EQ(question.second, 4u);
  EXPECT_EQ(question.text, "red");
  EXPECT_EQ(Decode<Uint32Packet>(sender.sent[1].body).value, 302u);
  EXPECT_EQ(Decode<Uint32Packet>(sender.sent[2].body).value, 303u);
  EXPECT_EQ(Decode<UintPairStringPacket>(sender.sent[3].body).text, "green");
  const PCS_KeyValueRequest verify = Decode<PCS_KeyValueRequest>(sender.sent[4].body);
  EXPECT_EQ(verify.uid, 305u);
  EXPECT_EQ(verify.key, "key");
  EXPECT_EQ(verify.value, "typed");

  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::ReqAddBuddyByQuestion] uId:301,ok"));
  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::ReqAddBuddyByScore] uId:302,ok"));
  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::TestReqAddBuddyByScore] uId:303,ok"));
  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::TestReqAddBuddyByQuestion] uId:304,ok"));
  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::ReqAddBuddyByScoreVerify] bid:305strKey:key strValue:typed"));
}

TEST_F(AddBuddyTest, AnswersReachTheirSlotsAndTestAnswersLogAsTheRealOnes) {
  LogCapture cap;
  PCS_AnswerBuddyQuestionRes answer;
  answer.resCode = 200;
  answer.uid = 301;
  answer.text1 = "t1";
  answer.text2 = "t2";
  Feed(dispatcher, 27933, answer);
  Uint32TripleRecord score;
  // With 403 the real points answer fails. The same record is then fed with 200 as the test
  // answer, so one record checks both failure and success.
  score.first = 403;
  score.second = 302;
  score.third = 90;
  Feed(dispatcher, 27165, score);
  score.first = 200;
  Feed(dispatcher, 31261, score);
  PCS_TestAnswerBuddyQuestionRes test;
  // With 500 the test answer fails, and it logs under the real question handler's name, as checked
  // below.
  test.resCode = 500;
  test.uid = 304;
  test.value = 6;
  test.text1 = "a";
  test.text2 = "b";
  Feed(dispatcher, 31773, test);
  PCS_VerifyImageRes image;
  image.uid = 305;
  image.code = 17;
  image.key = "k";
  // No image data is set, so the watcher gets a null pointer and length 0.
  Feed(dispatcher, 56093, image);

  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "answer 301 1 200 t1 t2",
                            "score 302 0 90",
                            "testscore 302 1 90",
                            "testanswer 304 0 6 a b",
                            "verify 17 305 k null/0",
                        }));
  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::OnAnswerBuddyQuestionRes] bid:301,ok"));
  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::OnReqAddBuddyByScoreRes] bid:302,jifen:90,failed"));
  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::OnReqAddBuddyByScoreRes] bid:302,jifen:90,ok"));
  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::OnAnswerBuddyQuestionRes] bid:304,failed"));
  // The test never sets maxValue, so the logged value is whatever VerifyImageBase holds after
  // decoding.
  EXPECT_TRUE(cap.has(1, "[CImAddBuddy::OnAnswerBuddyQuestion2VerifyRes]: bid:305 key=k maxValue:16"));
}

}  // namespace
}  // namespace protocol::im
