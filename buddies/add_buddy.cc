/*
 * Sends the add-buddy requests (by question, by points, their test forms, and the points request
 * with a verification) and hands each answer to the watchers. Every request first passes through
 * RefuseAddBuddy, which may stop it after notifying the error listeners. Otherwise one packet goes
 * out on link_ and an ok line is logged. Answers come in through the form table, which maps each
 * answer URI to a handler. Each handler converts UTF-8 text to u16string, calls one watcher slot
 * on every watcher, and logs the outcome.
 */
#include "buddies/add_buddy.h"

#include <cstdio>

#include "buddies/add_buddy_packets.h"
#include "buddies/add_buddy_refusal.h"
#include "buddies/link_send.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/perf_scope.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"

namespace protocol::im {
namespace {

constexpr uint32_t kUriReqAddBuddyByQuestion = 27677;       // (108, 29)
constexpr uint32_t kUriReqAddBuddyByScore = 26909;          // (105, 29)
constexpr uint32_t kUriTestReqAddBuddyByScore = 31005;      // (121, 29)
constexpr uint32_t kUriTestReqAddBuddyByQuestion = 31517;   // (123, 29)
constexpr uint32_t kUriReqAddBuddyByScoreVerify = 55837;    // (218, 29)

constexpr uint32_t kUriAnswerBuddyQuestionRes = 27933;      // (109, 29)
constexpr uint32_t kUriReqAddBuddyByScoreRes = 27165;       // (106, 29)
constexpr uint32_t kUriTestReqAddBuddyByScoreRes = 31261;   // (122, 29)
constexpr uint32_t kUriTestAnswerBuddyQuestionRes = 31773;  // (124, 29)
constexpr uint32_t kUriAnswerBuddyQuestion2VerifyRes = 56093;  // (219, 29)

// Shared by the real and the test question answers, so both log under the OnAnswerBuddyQuestionRes
// name.
void LogQuestionRes(bool success, uint32_t uid) {
  ModuleLog::Write(1, success ? "[CImAddBuddy::OnAnswerBuddyQuestionRes] bid:%u,ok"
                              : "[CImAddBuddy::OnAnswerBuddyQuestionRes] bid:%u,failed",
                   uid);
}

}  // namespace

// Built once on first use. Each row binds an answer URI to the handler whose body type it is
// decoded into. Every handler here takes (uint32_t, body&, uint32_t).
const FormTable<CImAddBuddy>& CImAddBuddy::GetFormTable() {
  using T = FormTable<CImAddBuddy>;
  static const T table{
      T::row<fpt_fun_vucr, &CImAddBuddy::OnAnswerBuddyQuestionRes>(kUriAnswerBuddyQuestionRes),
      T::row<fpt_fun_vucr, &CImAddBuddy::OnReqAddBuddyByScoreRes>(kUriReqAddBuddyByScoreRes),
      T::row<fpt_fun_vucr, &CImAddBuddy::OnTestReqAddBuddyByScoreRes>(kUriTestReqAddBuddyByScoreRes),
      T::row<fpt_fun_vucr, &CImAddBuddy::OnTestAnswerBuddyQuestionRes>(kUriTestAnswerBuddyQuestionRes),
      T::row<fpt_fun_vucr, &CImAddBuddy::OnAnswerBuddyQuestion2VerifyRes>(kUriAnswerBuddyQuestion2VerifyRes),
  };
  return table;
}

bool CImAddBuddy::refused(const char* op, uint32_t uid) {
  // The buffer holds the bracketed prefix for the longest op name used here; snprintf truncates
  // rather than writing past it.
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "[CImAddBuddy::%s] uId", op);
  // With the prefix, refusal lines read "[CImAddBuddy::<op>] uId:<uid>,REQADD_BUDDY, ...", which
  // the tests match per op.
  return RefuseAddBuddy(buddyList_, errors_, prefix, uid);
}

void CImAddBuddy::sendQuestion(const char* op, uint32_t uri, uint32_t uid, uint32_t number,
                               const std::u16string& answer) {
  // A refused request sends nothing and writes no ok line; RefuseAddBuddy has already notified the
  // error listeners and logged.
  if (refused(op, uid)) return;
  UintPairStringPacket req;
  req.first = uid;
  req.second = number;
  // The u16string answer goes on the wire as a narrow varstr; the uid and question number fill the
  // pair.
  req.text = WStringToString(answer);
  SendOnLink(link_, uri, req);
  ModuleLog::Write(1, "[CImAddBuddy::%s] uId:%u,ok", op, uid);
}

void CImAddBuddy::sendScore(const char* op, uint32_t uri, uint32_t uid) {
  if (refused(op, uid)) return;
  // The body is the bare uid, so the real and test points requests differ only in URI and log
  // name.
  SendOnLink(link_, uri, Uint32Packet(uid));
  ModuleLog::Write(1, "[CImAddBuddy::%s] uId:%u,ok", op, uid);
}

void CImAddBuddy::ReqAddBuddyByQuestion(uint32_t uid, uint32_t number, const std::u16string& answer) {
  PERF_SCOPE("protocol::im::CImAddBuddy::ReqAddBuddyByQuestion");
  sendQuestion("ReqAddBuddyByQuestion", kUriReqAddBuddyByQuestion, uid, number, answer);
}

void CImAddBuddy::TestReqAddBuddyByQuestion(uint32_t uid, uint32_t number, const std::u16string& answer) {
  PERF_SCOPE("protocol::im::CImAddBuddy::TestReqAddBuddyByQuestion");
  sendQuestion("TestReqAddBuddyByQuestion", kUriTestReqAddBuddyByQuestion, uid, number, answer);
}

void CImAddBuddy::ReqAddBuddyByScore(uint32_t uid) {
  PERF_SCOPE("protocol::im::CImAddBuddy::ReqAddBuddyByScore");
  sendScore("ReqAddBuddyByScore", kUriReqAddBuddyByScore, uid);
}

void CImAddBuddy::TestReqAddBuddyByScore(uint32_t uid) {
  PERF_SCOPE("protocol::im::CImAddBuddy::TestReqAddBuddyByScore");
  sendScore("TestReqAddBuddyByScore", kUriTestReqAddBuddyByScore, uid);
}

void CImAddBuddy::ReqAddBuddyByScoreVerify(uint32_t uid, const std::u16string& key, const std::u16string& value) {
  PERF_SCOPE("protocol::im::CImAddBuddy::ReqAddBuddyByScoreVerify");
  // It cannot share sendScore because its body is PCS_KeyValueRequest, which carries the
  // verification key and the value the user typed.
  if (refused("ReqAddBuddyByScoreVerify", uid)) return;
  PCS_KeyValueRequest req;
  req.uid = uid;
  req.key = WStringToString(key);
  req.value = WStringToString(value);
  SendOnLink(link_, kUriReqAddBuddyByScoreVerify, req);
  ModuleLog::Write(1, "[CImAddBuddy::ReqAddBuddyByScoreVerify] bid:%ustrKey:%s strValue:%s", uid, req.key.c_str(),
                   req.value.c_str());
}

// res.first is the result code, second the uid and third the points. The real and test points
// handlers share this log line, so both log as OnReqAddBuddyByScoreRes.
void CImAddBuddy::logScoreRes(const Uint32TripleRecord& res) {
  ModuleLog::Write(1, IsResSuccess(res.first) ? "[CImAddBuddy::OnReqAddBuddyByScoreRes] bid:%u,jifen:%u,ok"
                                              : "[CImAddBuddy::OnReqAddBuddyByScoreRes] bid:%u,jifen:%u,failed",
                   res.second, res.third);
}

void CImAddBuddy::OnAnswerBuddyQuestionRes(uint32_t, PCS_AnswerBuddyQuestionRes& res, uint32_t) {
  PERF_SCOPE("protocol::im::CImAddBuddy::OnAnswerBuddyQuestionRes");
  // Success is judged from the body's resCode; the dispatcher's result code argument is unnamed
  // and ignored, as in every handler here.
  const bool success = IsResSuccess(res.resCode);
  forEachWatcher5(watchers_, &IAddBuddyWatcher::OnAnswerBuddyQuestion, res.uid, success, res.resCode,
                  StringToWString(res.text1), StringToWString(res.text2));
  LogQuestionRes(success, res.uid);
}

void CImAddBuddy::OnReqAddBuddyByScoreRes(uint32_t, Uint32TripleRecord& res, uint32_t) {
  PERF_SCOPE("protocol::im::CImAddBuddy::OnReqAddBuddyByScoreRes");
  // Watchers get the uid from second, success from first and the points from third.
  forEachWatcher3(watchers_, &IAddBuddyWatcher::OnReqAddBuddyByScore, res.second, IsResSuccess(res.first),
                  res.third);
  logScoreRes(res);
}

void CImAddBuddy::OnTestReqAddBuddyByScoreRes(uint32_t, Uint32TripleRecord& res, uint32_t) {
  PERF_SCOPE("protocol::im::CImAddBuddy::OnTestReqAddBuddyByScoreRes");
  forEachWatcher3(watchers_, &IAddBuddyWatcher::OnTestReqAddBuddyByScore, res.second, IsResSuccess(res.first),
                  res.third);
  logScoreRes(res);
}

void CImAddBuddy::OnTestAnswerBuddyQuestionRes(uint32_t, PCS_TestAnswerBuddyQuestionRes& res, uint32_t) {
  PERF_SCOPE("protocol::im::CImAddBuddy::OnTestAnswerBuddyQuestionRes");
  const bool success = IsResSuccess(res.resCode);
  // The test answer passes its value field where the real answer passes resCode.
  forEachWatcher5(watchers_, &IAddBuddyWatcher::OnTestAnswerBuddyQuestion, res.uid, success, res.value,
                  StringToWString(res.text1), StringToWString(res.text2));
  LogQuestionRes(success, res.uid);
}

void CImAddBuddy::OnAnswerBuddyQuestion2VerifyRes(uint32_t, PCS_VerifyImageRes& res, uint32_t) {
  PERF_SCOPE("protocol::im::CImAddBuddy::OnAnswerBuddyQuestion2VerifyRes");
  // Unlike the other answers, the code comes before the uid, and the image is passed as the base's
  // data pointer and length.
  forEachWatcher5(watchers_, &IAddBuddyWatcher::OnAnswerBuddyQuestion2Verify, res.code, res.uid,
                  StringToWString(res.key), res.imageData(), res.imageLength());
  ModuleLog::Write(1, "[CImAddBuddy::OnAnswerBuddyQuestion2VerifyRes]: bid:%u key=%s maxValue:%u", res.uid,
                   res.key.c_str(), res.maxValue);
}

}  // namespace protocol::im
