#pragma once
// The example host's `qa` commands and the lines its question-and-answer
// observer prints, one per callback, named after it; a free text comes last
// as text=... (the rest of the line).
//
//   qagameids n=<count>                         OnGameidList
//   qasidgameid n=<count>                       OnSidGameid
//   qaworld wid=<w> name=<name>                 OnMyWorld (one line per world; qaworlds n=0 when none), OnWorldInfo
//   qalatest reqtype=<t> taskid=<t> n=<count>   OnLatestQuestionByGameid
//   qalatestwid wid=<w> reqtype=<t> taskid=<t> n=<count>   OnLatestQuestionByWid
//   qaresultlist wid=<w> qid=<q> n=<count>      OnResult
//   qainfo wid=<w> qid=<q> cid=<c> text=<content>          OnQuestion
//   qamainlist n=<count>                        OnMainList
//   qaquestionlist reqtype=<t> taskid=<t> n=<count>        OnQuestionList
//   qacitizen cid=<c> coins=<n> exp=<n>         OnCitizenInfo
//   qachatlist wid=<w> n=<count>                OnRecentChatMsg
//   qaanswerlist wid=<w> qid=<q> n=<count>      OnAnswerMsgList
//   qaofflineanswer n=<count>                   OnOfflineAnswer
//   qaofflineresult n=<count>                   OnOfflineResult
//   qaquestionres taskid=<t> qid=<q>            OnQuestionRes
//   qaquestion wid= qid= cid= reward= nick= text=          OnQuestionArrive
//   qacount wid=<w> qid=<q> cid=<c>             OnQuestionCountArrive
//   qaplugin wid=<w> qid=<q> cid=<c>            OnQuestionPluginArrive
//   qaresult wid=<w> qid=<q> n=<count>          OnResultArrive
//   qaanswer wid= qid= from= text=              OnAnswerMsgArrive
//   qachat wid= from= text=                     OnChatMsgArrive
//   qainput wid=<w> qid=<q> cid=<c>             OnInputStatusArrive
//   qaupdate add=<n> sub=<n> exp=<n>            OnUpdateCitizen
//   qamember wid= cid= online= nick=            OnMemberOnline (one per member), OnOnlineStatusArrive
//   qalisten wid=<w>                            OnListenWorld
//   qasent verb=<v> wid=<w> [qid=<q> to=<c>]    `qa listen`, `unlisten`, `chat`, `answer` or
//                                               `result` was handed to the module

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chatcore/qa_system.h"

namespace chatcore_host {

class QaCommands final : public protocol::IQASystemWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit QaCommands(Output output) : out_(std::move(output)) {}
  QaCommands(const QaCommands&) = delete;
  QaCommands& operator=(const QaCommands&) = delete;

  // Observes the service (null: the module has none) until detach.
  void attach(protocol::IQASystemHost* qa);
  void detach();
  // One `help` line per qa command.
  void help() const;
  // `words[0]` is "qa"; `line` the whole command line.
  void run(const std::vector<std::string>& words, const std::string& line);

  void OnGameidList(const std::vector<uint32_t>& gameids) override;
  void OnSidGameid(const std::map<uint32_t, std::vector<uint32_t>>& sidGameids) override;
  void OnMyWorld(const std::vector<protocol::QAWorldInfo>& worlds) override;
  void OnWorldInfo(const protocol::QAWorldInfo& world) override;
  void OnLatestQuestionByGameid(const uint32_t& reqtype, const uint32_t& taskid,
                                const std::vector<protocol::QAQuestionInfo>& questions) override;
  void OnLatestQuestionByWid(const uint32_t& wid, const uint32_t& reqtype, const uint32_t& taskid,
                             const std::vector<protocol::QAQuestionInfo>& questions) override;
  void OnResult(const uint32_t& wid, const uint64_t& qid, const std::vector<protocol::QAResultInfo>& results) override;
  void OnQuestion(const protocol::QAQuestionInfo& question) override;
  void OnMainList(const std::map<uint32_t, std::string>& mainList) override;
  void OnQuestionList(const uint32_t& reqtype, const std::vector<protocol::QAQuestionInfo>& questions,
                      const uint32_t& taskid) override;
  void OnCitizenInfo(const protocol::QACitizenInfo& citizen) override;
  void OnRecentChatMsg(const uint32_t& wid, const std::vector<protocol::QAChatMsgInfo>& msgs) override;
  void OnAnswerMsgList(const uint32_t& wid, const uint64_t& qid,
                       const std::vector<protocol::QAChatMsgInfo>& msgs) override;
  void OnOfflineAnswer(const std::vector<protocol::QAQuestionInfo>& questions) override;
  void OnOfflineResult(const std::vector<protocol::QAQuestionInfo>& questions) override;
  void OnQuestionRes(const uint32_t& taskid, const std::string& worldname,
                     const protocol::QAQuestionInfo& question) override;
  void OnQuestionArrive(const protocol::QAQuestionInfo& question) override;
  void OnQuestionCountArrive(const protocol::QAQuestionInfo& question) override;
  void OnQuestionPluginArrive(const protocol::QAQuestionInfo& question) override;
  void OnResultArrive(const uint32_t& wid, const uint64_t& qid,
                      const std::vector<protocol::QAResultInfo>& results) override;
  void OnAnswerMsgArrive(const uint32_t& wid, const uint64_t& qid, const uint64_t& questioner,
                         const protocol::QAChatMsgInfo& msg) override;
  void OnChatMsgArrive(const uint32_t& wid, const protocol::QAChatMsgInfo& msg) override;
  void OnInputStatusArrive(const uint32_t& wid, const uint64_t& qid, const uint64_t& cid) override;
  void OnUpdateCitizen(const uint32_t& addcoins, const uint32_t& subcoins, const uint32_t& exp) override;
  void OnMemberOnline(const uint32_t& wid, const std::vector<protocol::QAMemberInfo>& members) override;
  void OnOnlineStatusArrive(const uint32_t& wid, const protocol::QAMemberInfo& member) override;
  void OnListenWorld(const uint32_t& wid) override;

 private:
  void member(uint32_t wid, const protocol::QAMemberInfo& m);

  Output out_;
  protocol::IQASystemHost* qa_ = nullptr;
  uint32_t nextTask_ = 1;
  uint64_t nextSeq_ = 1;
};

}  // namespace chatcore_host
