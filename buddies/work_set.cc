/*
 * Sends the user's add-buddy policy and its parameters to the server, fetches it back, and keeps
 * what the server answered for the host's getters. Outgoing requests change nothing locally; only
 * the three answer handlers write the stored policy, and they tell the watchers afterwards. Set
 * answers overwrite every parameter, while the fetch answer stores only the parameters its policy
 * uses. The fetch is watched for a timeout from Ansy_GetCeLue until onGetCeLueRes.
 */
#include "buddies/work_set.h"

#include "buddies/link_send.h"
#include "engine/module_log.h"
#include "engine/text_convert.h"
#include "login/login_packets.h"
#include "login/req_timeout.h"

namespace protocol::im {
namespace {

// The only result code treated as success, checked on the header and, where present, on the body.
constexpr uint16_t kResOk = 200;

}  // namespace

const FormTable<CCDoWorkSet>& CCDoWorkSet::GetFormTable() {
  using T = FormTable<CCDoWorkSet>;
  static const T table{
      T::row<fpt_fun_vucr, &CCDoWorkSet::onSetCeLueRes>(PCS_SetCeLueRes::kUri),
      T::row<fpt_fun_vucr, &CCDoWorkSet::onSetCeLueRes2>(PCS_SetCeLueRes2::kUri),
      T::row<fpt_fun_vucr, &CCDoWorkSet::onGetCeLueRes>(PCS_GetCeLueRes::kUri),
  };
  return table;
}

// Sets policy 1 with no points limit, no question, flag 0 and no IM id; the constructor calls this
// too.
void CCDoWorkSet::Reset() {
  celue_ = 1;
  jifen_ = 0;
  imid_ = kNoImId;
  question_.clear();
  answer_.clear();
  questionFlag_ = 0;
}

void CCDoWorkSet::SendCeLue(uint32_t celue, uint32_t value, const std::string& answer, const std::string& question,
                            uint8_t flag) {
  PCS_SetCeLue req;
  req.celue = celue;
  req.value = value;
  req.answer = answer;
  req.question = question;
  req.flag = flag;
  // Sending goes through the link. A request too large for the wire is logged as not sent rather
  // than thrown, as the tests check.
  SendOnLink(link_, PCS_SetCeLue::kUri, req);
}

void CCDoWorkSet::Ansy_SetCeLue(uint32_t celue) {
  // Only policies 1 and 2 are sent from here; any other value is dropped without a request but is
  // still logged.
  if (celue == 1 || celue == 2) SendCeLue(celue, 0, std::string(), std::string(), 0);
  ModuleLog::Write(1, "[CCDoWorkSet::Ansy_SetCeLue] celue:%u ok", celue);
}

void CCDoWorkSet::Ansy_SetJiFenLimit(uint32_t jifen) {
  SendCeLue(kJiFenCeLue, jifen, std::string(), std::string(), 0);
  ModuleLog::Write(1, "[CCDoWorkSet::Ansy_SetJiFenLimit] jifen:%u ok", jifen);
}

void CCDoWorkSet::Ansy_SetQuestionLimit(const std::u16string& question, const std::u16string& answer) {
  const std::string q = WStringToString(question);
  const std::string a = WStringToString(answer);
  ModuleLog::Write(1, "[CCDoWorkSet::Ansy_SetQuestionLimit] question:%s,start", q.c_str());
  // The flag is always 0 on this path; SetQuestionLimit is the call that passes a flag.
  SendCeLue(kQuestionCeLue, 0, a, q, 0);
  ModuleLog::Write(1, "[CCDoWorkSet::Ansy_SetQuestionLimit] question:%s,ok", q.c_str());
}

void CCDoWorkSet::SetQuestionLimit(const std::u16string& question, const std::u16string& answer, uint8_t flag) {
  SendCeLue(kQuestionCeLue, 0, WStringToString(answer), WStringToString(question), flag);
  ModuleLog::Write(1, "[CCDoWorkSet::SetQuestionLimit] ok");
}

void CCDoWorkSet::Ansy_GetCeLue() {
  SendOnLink(link_, kGetCeLueUri, EmptyPacket());
  ModuleLog::Write(1, "[CCDoWorkSet::Ansy_GetCeLue] ok");
  // The timeout is armed only when a monitor is set, and only after the request has gone out.
  if (imreqtimeout::CIMReqTimeout* monitor = monitor_.get()) {
    monitor->AddUriTimeout(kGetCeLueUri, kGetCeLueTimeoutSeconds);
  }
}

void CCDoWorkSet::GetQuestionEx(std::u16string& question, std::u16string& answer, uint8_t& flag) {
  GetQuestion(question, answer);
  flag = questionFlag_;
}

void CCDoWorkSet::GetQuestion(std::u16string& question, std::u16string& answer) {
  question = StringToWString(question_);
  answer = StringToWString(answer_);
}

void CCDoWorkSet::GetMyImIdText(std::u16string& text) {
  // kNoImId yields empty text rather than its decimal form.
  text = imid_ == kNoImId ? std::u16string() : StringToWString(std::to_string(imid_));
}

// Policies 1 to 4 are stored as they come; a policy this module does not know
// is kept as the server sent it, so that the getters report what the server has.
void CCDoWorkSet::StoreCeLue(uint32_t celue, const char* handler) {
  if (celue < 1 || celue > kQuestionCeLue) ModuleLog::Write(2, "[CCDoWorkSet::%s] unknown celue:%u", handler, celue);
  celue_ = celue;
}

void CCDoWorkSet::StoreSetAnswer(const CeLueRecord& policy, const char* handler) {
  // The flag is left alone here; only the handlers whose packets carry a flag store it.
  StoreCeLue(policy.celue, handler);
  answer_ = policy.answer;
  question_ = policy.question;
  jifen_ = policy.value;
}

void CCDoWorkSet::onSetCeLueRes(uint32_t, PCS_SetCeLueRes& res, uint16_t resCode) {
  // Both the header code and the body code must equal kResOk; otherwise the stored state and the
  // watchers are untouched.
  if (resCode != kResOk || res.resCode != kResOk) {
    ModuleLog::Write(1, "[CCDoWorkSet::onSetCeLueRes] failed");
    return;
  }
  StoreSetAnswer(res.policy, "onSetCeLueRes");
  forEachWatcher0(watchers_, &IWorkSetWatcher::onCeLueSet);
  ModuleLog::Write(1, "[CCDoWorkSet::onSetCeLueRes] celue:%u,after forEachWatcher0", celue_);
}

void CCDoWorkSet::onSetCeLueRes2(uint32_t, PCS_SetCeLueRes2& res, uint16_t resCode) {
  if (resCode != kResOk || res.resCode != kResOk) {
    ModuleLog::Write(1, "[CCDoWorkSet::onSetCeLueRes2] failed");
    return;
  }
  StoreSetAnswer(res.policy, "onSetCeLueRes2");
  questionFlag_ = res.policy.flag;
  forEachWatcher0(watchers_, &IWorkSetWatcher::onCeLueSet);
  ModuleLog::Write(1, "[CCDoWorkSet::onSetCeLueRes2] celue:%u,after forEachWatcher0", celue_);
}

void CCDoWorkSet::onGetCeLueRes(uint32_t, PCS_GetCeLueRes& res, uint16_t resCode) {
  // The watch ends on any answer, before the result check.
  if (imreqtimeout::CIMReqTimeout* monitor = monitor_.get()) monitor->RemoveUriTimeout(kGetCeLueUri);
  // The fetch answer has no body code of its own, so only the header is checked.
  if (resCode != kResOk) {
    ModuleLog::Write(1, "[CCDoWorkSet::onGetCeLueRes] faield");
    return;
  }
  const CeLueRecord& policy = res.policy;
  StoreCeLue(policy.celue, "onGetCeLueRes");
  // Only the parameters of the received policy are stored: policy 3 keeps the old question, policy
  // 4 keeps the old points limit, and any other policy keeps both. Example: after a fetch of
  // policy 3 with 120, a fetch of policy 1 leaves the limit at 120.
  if (policy.celue == kJiFenCeLue) {
    jifen_ = policy.value;
  } else if (policy.celue == kQuestionCeLue) {
    answer_ = policy.answer;
    question_ = policy.question;
    questionFlag_ = policy.flag;
  }
  forEachWatcher0(watchers_, &IWorkSetWatcher::onCeLueGot);
  ModuleLog::Write(1, "[CCDoWorkSet::onGetCeLueRes] celue:%u, after forEachWatcher0", celue_);
}

}  // namespace protocol::im
