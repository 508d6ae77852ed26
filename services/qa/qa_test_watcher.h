/*
 * Each override formats its arguments into one line and appends it to events through add, so a
 * test can compare the whole sequence of callbacks in order. Callbacks that carry questions,
 * results or messages also keep the full records for field checks. The onGameids hook runs before
 * the game id line is recorded, so a test can inspect the system's state while the observers are
 * being told.
 */
#pragma once
// An observer of the question-and-answer service for tests: one short line
// per callback ("<number of the callback> key=value ...", counted from
// OnGameidList as 1), and the records of a few callbacks.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chatcore/qa_system.h"

namespace protocol::qa {

class QaRecorder : public IQASystemWatcher {
 public:
  void OnGameidList(const std::vector<uint32_t>& ids) override {
    // The hook runs first, so events does not yet hold the line for this call.
    if (onGameids) onGameids();
    add("1 n=" + N(ids.size()));
  }
  void OnSidGameid(const std::map<uint32_t, std::vector<uint32_t>>& m) override { add("2 n=" + N(m.size())); }
  void OnMyWorld(const std::vector<QAWorldInfo>& worlds) override {
    std::string ids;
    // Joins the wids with commas: two worlds give "1,2" and no worlds give an empty list.
    for (const QAWorldInfo& w : worlds) ids += (ids.empty() ? "" : ",") + N(w.wid);
    add("3 worlds=" + ids);
  }
  void OnWorldInfo(const QAWorldInfo& w) override { add("4 wid=" + N(w.wid) + " name=" + w.worldname); }
  void OnLatestQuestionByGameid(const uint32_t& reqtype, const uint32_t& taskid,
                                const std::vector<QAQuestionInfo>& q) override {
    add("5 reqtype=" + N(reqtype) + " taskid=" + N(taskid) + " n=" + N(q.size()));
  }
  // Only the wid and the count are recorded; the two other numbers are ignored.
  void OnLatestQuestionByWid(const uint32_t& wid, const uint32_t&, const uint32_t&,
                             const std::vector<QAQuestionInfo>& q) override {
    add("6 wid=" + N(wid) + " n=" + N(q.size()));
  }
  void OnResult(const uint32_t&, const uint64_t&, const std::vector<QAResultInfo>& r) override {
    results.push_back(r);
    add("7 n=" + N(r.size()));
  }
  void OnQuestion(const QAQuestionInfo& q) override { add("8 qid=" + N(q.qid)); }
  void OnMainList(const std::map<uint32_t, std::string>& m) override { add("9 n=" + N(m.size())); }
  void OnQuestionList(const uint32_t&, const std::vector<QAQuestionInfo>& q, const uint32_t&) override {
    add("10 n=" + N(q.size()));
  }
  void OnCitizenInfo(const QACitizenInfo& c) override {
    add("11 cid=" + N(c.cid) + " coins=" + N(c.coins) + " exp=" + N(c.exp));
  }
  void OnRecentChatMsg(const uint32_t& wid, const std::vector<QAChatMsgInfo>& m) override {
    add("12 wid=" + N(wid) + " n=" + N(m.size()));
  }
  void OnAnswerMsgList(const uint32_t& wid, const uint64_t& qid, const std::vector<QAChatMsgInfo>& m) override {
    add("13 wid=" + N(wid) + " qid=" + N(qid) + " n=" + N(m.size()));
  }
  void OnOfflineAnswer(const std::vector<QAQuestionInfo>& q) override { add("14" + Questions(q)); }
  void OnOfflineResult(const std::vector<QAQuestionInfo>& q) override { add("15" + Questions(q)); }
  // Records the taskid and the question; the string argument is ignored.
  void OnQuestionRes(const uint32_t& taskid, const std::string&, const QAQuestionInfo& q) override {
    questions.push_back(q);
    add("16 taskid=" + N(taskid) + " qid=" + N(q.qid) + " extra=" + N(q.extra));
  }
  void OnQuestionArrive(const QAQuestionInfo& q) override {
    questions.push_back(q);
    add("17 qid=" + N(q.qid) + " cid=" + N(q.cid) + " extra=" + N(q.extra));
  }
  void OnQuestionCountArrive(const QAQuestionInfo& q) override { add("18 qid=" + N(q.qid)); }
  void OnQuestionPluginArrive(const QAQuestionInfo& q) override { add("19 qid=" + N(q.qid)); }
  void OnResultArrive(const uint32_t&, const uint64_t& qid, const std::vector<QAResultInfo>& r) override {
    results.push_back(r);
    add("20 qid=" + N(qid) + " n=" + N(r.size()));
  }
  void OnAnswerMsgArrive(const uint32_t&, const uint64_t& qid, const uint64_t&, const QAChatMsgInfo& m) override {
    messages.push_back(m);
    add("21 qid=" + N(qid) + " from=" + N(m.answerer));
  }
  void OnChatMsgArrive(const uint32_t& wid, const QAChatMsgInfo& m) override {
    messages.push_back(m);
    add("22 wid=" + N(wid) + " from=" + N(m.answerer));
  }
  void OnInputStatusArrive(const uint32_t&, const uint64_t& qid, const uint64_t& cid) override {
    add("23 qid=" + N(qid) + " cid=" + N(cid));
  }
  // The parameter is named add_ so that it does not hide the member function add called below.
  void OnUpdateCitizen(const uint32_t& add_, const uint32_t& sub, const uint32_t& exp) override {
    add("24 add=" + N(add_) + " sub=" + N(sub) + " exp=" + N(exp));
  }
  void OnMemberOnline(const uint32_t& wid, const std::vector<QAMemberInfo>& m) override {
    add("25 wid=" + N(wid) + " n=" + N(m.size()));
  }
  void OnOnlineStatusArrive(const uint32_t& wid, const QAMemberInfo& m) override {
    add("26 wid=" + N(wid) + " cid=" + N(m.cid) + " online=" + N(m.online) + " nick=" + m.nickname);
  }
  void OnListenWorld(const uint32_t& wid) override { add("27 wid=" + N(wid)); }

  // A linear search for an exact match with a recorded line.
  bool has(const std::string& event) const {
    for (const std::string& e : events) {
      if (e == event) return true;
    }
    return false;
  }

  std::vector<std::string> events;
  std::vector<QAQuestionInfo> questions;             // OnQuestionRes and OnQuestionArrive
  std::vector<std::vector<QAResultInfo>> results;    // OnResult and OnResultArrive
  std::vector<QAChatMsgInfo> messages;               // OnAnswerMsgArrive and OnChatMsgArrive
  std::function<void()> onGameids;                   // inside OnGameidList

 private:
  // Takes uint64_t so that 64-bit qids and cids print in full, for example 4295067297.
  static std::string N(uint64_t v) { return std::to_string(v); }
  // Sums up a question list by its size plus the extra and flag of the first question only; the
  // extra and flag are omitted for an empty list.
  static std::string Questions(const std::vector<QAQuestionInfo>& q) {
    std::string s = " n=" + N(q.size());
    if (!q.empty()) s += " extra=" + N(q[0].extra) + " flag=" + N(q[0].flag);
    return s;
  }
  // Takes its string by value and moves it into events.
  void add(std::string e) { events.push_back(std::move(e)); }
};

}  // namespace protocol::qa
