/*
 * Maps `qa VERB ...` command lines onto the question-and-answer service and prints one line per
 * watcher callback through the Output given at construction. attach stores the service and
 * registers this object as its watcher; until then, or after detach, run only prints an error
 * line. Requests that need a task id or message sequence take them from two counters: nextTask_
 * for questions, and nextSeq_ shared by answers and chat. Both start at 1 and are incremented per
 * request. Callbacks that deliver lists mostly print only their size, while single questions,
 * messages and members are printed field by field.
 */
#include "host/qa_commands.h"

#include "host/parse_number.h"

namespace chatcore_host {
namespace {

// One help row with the usage shown to the user and its description; run does its own matching and
// does not read this table.
struct QaHelp {
  const char* usage;
  const char* text;
};

constexpr QaHelp kQaCommands[] = {
    {"qa listen WID", "listen to a world (and to the world linked to it)"},
    {"qa unlisten WID", "stop listening to a world"},
    {"qa worlds", "list the user's worlds (from the server the first time)"},
    {"qa ask WID REWARD NICK TEXT...", "ask a question in a world, offering REWARD coins"},
    {"qa answer WID QID QUESTIONER TEXT...", "answer question QID of citizen QUESTIONER"},
    {"qa chat WID TEXT...", "say something in a world's chat"},
    {"qa result WID QID CID REWARD", "reward citizen CID for question QID"},
    {"qa citizen", "show the user's coins and experience"},
    {"qa members WID", "list a world's members and their online states"},
};

// F and S each build one " key=value" field with a leading space, F for numbers and S for text, so
// fields append straight after a line's first word.
std::string F(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }
std::string S(const char* key, const std::string& value) { return std::string(" ") + key + "=" + value; }

// Words from `first` on, joined by single spaces.
std::string Rest(const std::vector<std::string>& words, size_t first) {
  // The original spacing of the text is lost, and a first index past the end gives an empty
  // string.
  std::string text;
  for (size_t i = first; i < words.size(); ++i) text += (i == first ? "" : " ") + words[i];
  return text;
}

}  // namespace

// A null service is stored as it is, so run reports that the module has none.
void QaCommands::attach(protocol::IQASystemHost* qa) {
  qa_ = qa;
  if (qa_) qa_->addWatcher(this);
}

void QaCommands::detach() {
  if (qa_) qa_->removeWatcher(this);
  qa_ = nullptr;
}

void QaCommands::help() const {
  for (const QaHelp& c : kQaCommands) out_(std::string("help ") + c.usage + ": " + c.text);
}

void QaCommands::run(const std::vector<std::string>& words, const std::string& line) {
  if (!qa_) return out_("error this module has no question-and-answer service");
  // args counts the words after the verb. For example, "qa listen 7" splits into three words, so
  // args is 1 and words[2] is the WID. A bare "qa" gives an empty verb and args 0, which matches
  // no branch and ends in the error line.
  const std::string verb = words.size() > 1 ? words[1] : "";
  const size_t args = words.size() - (words.size() > 1 ? 2 : 1);
  uint32_t wid = 0;
  uint32_t n = 0;
  uint64_t qid = 0;
  uint64_t cid = 0;
  // Each condition checks args before reading words[2] or later words, and && stops at the first
  // false, so no index past the end is read.
  if ((verb == "listen" || verb == "unlisten" || verb == "members") && args == 1 && ParseNumber(words[2], wid)) {
    // members prints no qasent line; its answer comes back as qamember lines through
    // OnMemberOnline.
    if (verb == "members") return qa_->GetMemberOnline(wid);
    if (verb == "listen") qa_->ListenWorld(wid);
    if (verb == "unlisten") qa_->NotListenWorld(wid);
    return out_("qasent" + S("verb", verb) + F("wid", wid));
  }
  // worlds and citizen take no arguments and print nothing here; their results arrive later as
  // qaworld (or qaworlds n=0) and qacitizen lines.
  if (verb == "worlds" && args == 0) return qa_->GetMyWorld(0);
  if (verb == "citizen" && args == 0) return qa_->GetCitizenInfo();
  // Example: "qa ask 7 50 Ace how are you" gives WID 7, reward 50, nick Ace and the text "how are
  // you" joined from words[5] on. args >= 4 guarantees at least one text word. The task id is the
  // current nextTask_ value, and no qasent line is printed.
  if (verb == "ask" && args >= 4 && ParseNumber(words[2], wid) && ParseNumber(words[3], n)) {
    return qa_->SendQuestion(Rest(words, 5), words[4], nextTask_++, 0, n, wid);
  }
  // QID and QUESTIONER are parsed as 64-bit numbers. The text starts at words[5], and only the
  // first field of the MsgTextRecord is filled.
  if (verb == "answer" && args >= 4 && ParseNumber(words[2], wid) && ParseNumber(words[3], qid) &&
      ParseNumber(words[4], cid)) {
    qa_->SendAnswerMsg(wid, qid, nextSeq_++, cid, protocol::MsgTextRecord{Rest(words, 5), "", "", 0, 0, 0, 0}, 0);
    return out_("qasent" + S("verb", verb) + F("wid", wid) + F("qid", qid) + F("to", cid));
  }
  // args >= 2 guarantees a WID and at least one text word; the chat takes the next sequence
  // number, the same counter answers use.
  if (verb == "chat" && args >= 2 && ParseNumber(words[2], wid)) {
    qa_->SendChatMsg(wid, nextSeq_++, protocol::MsgTextRecord{Rest(words, 3), "", "", 0, 0, 0, 0});
    return out_("qasent" + S("verb", verb) + F("wid", wid));
  }
  // result needs exactly four arguments. The last one, REWARD, is parsed into n and sent in a
  // single QAResultInfo for citizen CID.
  if (verb == "result" && args == 4 && ParseNumber(words[2], wid) && ParseNumber(words[3], qid) &&
      ParseNumber(words[4], cid) && ParseNumber(words[5], n)) {
    qa_->SendResult(wid, qid, {protocol::QAResultInfo{cid, "", 0, n, 0, 0}});
    return out_("qasent" + S("verb", verb) + F("wid", wid) + F("qid", qid) + F("to", cid));
  }
  // Every unknown verb, wrong argument count or bad number ends here, and the whole line is echoed
  // back.
  out_("error bad qa command: " + line + " (try help)");
}

void QaCommands::OnGameidList(const std::vector<uint32_t>& gameids) { out_("qagameids" + F("n", gameids.size())); }

void QaCommands::OnSidGameid(const std::map<uint32_t, std::vector<uint32_t>>& sidGameids) {
  out_("qasidgameid" + F("n", sidGameids.size()));
}

// An empty list still prints one line so the user sees a reply; otherwise each world goes through
// OnWorldInfo and gets the same qaworld line as a single world update.
void QaCommands::OnMyWorld(const std::vector<protocol::QAWorldInfo>& worlds) {
  if (worlds.empty()) out_("qaworlds n=0");
  for (const protocol::QAWorldInfo& w : worlds) OnWorldInfo(w);
}

void QaCommands::OnWorldInfo(const protocol::QAWorldInfo& world) {
  out_("qaworld" + F("wid", world.wid) + S("name", world.worldname));
}

void QaCommands::OnLatestQuestionByGameid(const uint32_t& reqtype, const uint32_t& taskid,
                                          const std::vector<protocol::QAQuestionInfo>& questions) {
  out_("qalatest" + F("reqtype", reqtype) + F("taskid", taskid) + F("n", questions.size()));
}

void QaCommands::OnLatestQuestionByWid(const uint32_t& wid, const uint32_t& reqtype, const uint32_t& taskid,
                                       const std::vector<protocol::QAQuestionInfo>& questions) {
  out_("qalatestwid" + F("wid", wid) + F("reqtype", reqtype) + F("taskid", taskid) + F("n", questions.size()));
}

void QaCommands::OnResult(const uint32_t& wid, const uint64_t& qid,
                          const std::vector<protocol::QAResultInfo>& results) {
  out_("qaresultlist" + F("wid", wid) + F("qid", qid) + F("n", results.size()));
}

void QaCommands::OnQuestion(const protocol::QAQuestionInfo& q) {
  out_("qainfo" + F("wid", q.wid) + F("qid", q.qid) + F("cid", q.cid) + S("text", q.content));
}

void QaCommands::OnMainList(const std::map<uint32_t, std::string>& mainList) {
  out_("qamainlist" + F("n", mainList.size()));
}

void QaCommands::OnQuestionList(const uint32_t& reqtype, const std::vector<protocol::QAQuestionInfo>& questions,
                                const uint32_t& taskid) {
  out_("qaquestionlist" + F("reqtype", reqtype) + F("taskid", taskid) + F("n", questions.size()));
}

void QaCommands::OnCitizenInfo(const protocol::QACitizenInfo& c) {
  out_("qacitizen" + F("cid", c.cid) + F("coins", c.coins) + F("exp", c.exp));
}

void QaCommands::OnRecentChatMsg(const uint32_t& wid, const std::vector<protocol::QAChatMsgInfo>& msgs) {
  out_("qachatlist" + F("wid", wid) + F("n", msgs.size()));
}

void QaCommands::OnAnswerMsgList(const uint32_t& wid, const uint64_t& qid,
                                 const std::vector<protocol::QAChatMsgInfo>& msgs) {
  out_("qaanswerlist" + F("wid", wid) + F("qid", qid) + F("n", msgs.size()));
}

void QaCommands::OnOfflineAnswer(const std::vector<protocol::QAQuestionInfo>& questions) {
  out_("qaofflineanswer" + F("n", questions.size()));
}

void QaCommands::OnOfflineResult(const std::vector<protocol::QAQuestionInfo>& questions) {
  out_("qaofflineresult" + F("n", questions.size()));
}

// The world name argument is not printed; only the task id and question id identify the reply.
void QaCommands::OnQuestionRes(const uint32_t& taskid, const std::string&, const protocol::QAQuestionInfo& q) {
  out_("qaquestionres" + F("taskid", taskid) + F("qid", q.qid));
}

void QaCommands::OnQuestionArrive(const protocol::QAQuestionInfo& q) {
  out_("qaquestion" + F("wid", q.wid) + F("qid", q.qid) + F("cid", q.cid) + F("reward", q.reward) +
       S("nick", q.nickname) + S("text", q.content));
}

void QaCommands::OnQuestionCountArrive(const protocol::QAQuestionInfo& q) {
  out_("qacount" + F("wid", q.wid) + F("qid", q.qid) + F("cid", q.cid));
}

void QaCommands::OnQuestionPluginArrive(const protocol::QAQuestionInfo& q) {
  out_("qaplugin" + F("wid", q.wid) + F("qid", q.qid) + F("cid", q.cid));
}

void QaCommands::OnResultArrive(const uint32_t& wid, const uint64_t& qid,
                                const std::vector<protocol::QAResultInfo>& results) {
  out_("qaresult" + F("wid", wid) + F("qid", qid) + F("n", results.size()));
}

// The questioner argument is left out, and only the first text field of the message is printed.
void QaCommands::OnAnswerMsgArrive(const uint32_t& wid, const uint64_t& qid, const uint64_t&,
                                   const protocol::QAChatMsgInfo& msg) {
  out_("qaanswer" + F("wid", wid) + F("qid", qid) + F("from", msg.answerer) + S("text", msg.text.text1));
}

void QaCommands::OnChatMsgArrive(const uint32_t& wid, const protocol::QAChatMsgInfo& msg) {
  out_("qachat" + F("wid", wid) + F("from", msg.answerer) + S("text", msg.text.text1));
}

void QaCommands::OnInputStatusArrive(const uint32_t& wid, const uint64_t& qid, const uint64_t& cid) {
  out_("qainput" + F("wid", wid) + F("qid", qid) + F("cid", cid));
}

void QaCommands::OnUpdateCitizen(const uint32_t& addcoins, const uint32_t& subcoins, const uint32_t& exp) {
  out_("qaupdate" + F("add", addcoins) + F("sub", subcoins) + F("exp", exp));
}

// The full list and single status changes both go through member(), so they print identical
// qamember lines, one per member.
void QaCommands::OnMemberOnline(const uint32_t& wid, const std::vector<protocol::QAMemberInfo>& members) {
  for (const protocol::QAMemberInfo& m : members) member(wid, m);
}

void QaCommands::OnOnlineStatusArrive(const uint32_t& wid, const protocol::QAMemberInfo& m) { member(wid, m); }

void QaCommands::OnListenWorld(const uint32_t& wid) { out_("qalisten" + F("wid", wid)); }

void QaCommands::member(uint32_t wid, const protocol::QAMemberInfo& m) {
  out_("qamember" + F("wid", wid) + F("cid", m.cid) + F("online", m.online) + S("nick", m.nickname));
}

}  // namespace chatcore_host
