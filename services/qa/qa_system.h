#pragma once
// CQASystem: the client of the question-and-answer community (services 182
// to 187). Host calls become requests sent once over the module's request
// sender; the server's answers and notices become observer callbacks. It
// keeps the worlds it was told of, the worlds the user listens to, the user's
// own coins and experience, and the question cache that reports each
// arriving question once. Host thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chatcore/qa_system.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"
#include "services/qa/qa_packets.h"
#include "services/qa/qa_system_manager.h"

namespace protocol::qa {

class CQASystem final : public IQASystemHost {
 public:
  static const FormTable<CQASystem>& GetFormTable();

  CQASystem() = default;
  ~CQASystem() override = default;
  CQASystem(const CQASystem&) = delete;
  CQASystem& operator=(const CQASystem&) = delete;

  LinkHolder& link() { return link_; }
  void SetMyUid(uint32_t uid) { myUid_ = uid; }
  // At logout and on a game id list: forgets the worlds and the account; the
  // observers and the question cache stay.
  void Reset();

  // IQASystemHost.
  void addWatcher(IQASystemWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IQASystemWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void GetSidGameid() override;
  void GetMyWorld(uint32_t wid) override;
  void GetWorldInfo(uint32_t wid) override;
  void GetLatestQuestionByGameid(uint32_t reqcnt, const std::vector<uint32_t>& gameids, uint32_t reqtype,
                                 uint32_t taskid) override;
  void GetLatestQuestionByWid(uint32_t wid, uint32_t reqcnt, uint32_t reqtype, uint32_t taskid) override;
  void GetResult(uint32_t wid, uint64_t qid) override;
  void GetQuestion(uint32_t wid, uint64_t qid) override;
  void GetMainList() override;
  void GetQuestionList(uint32_t reqtype, uint32_t reqcnt, const std::vector<uint32_t>& gameids,
                       uint32_t taskid) override;
  void GetCitizenInfo() override;
  void GetAnswerMsg(uint32_t wid, uint64_t qid, uint64_t startts, uint32_t msgcnt) override;
  void GetRecentChatMsg(uint32_t wid, uint32_t msgcnt) override;
  void GetMemberOnline(uint32_t wid) override;
  void GetOfflineAnswer() override;
  void GetOfflineResult() override;
  void SendQuestion(const std::string& content, const std::string& nickname, uint32_t taskid, uint32_t gameid,
                    uint32_t reward, uint32_t wid) override;
  void SendResult(uint32_t wid, uint64_t qid, const std::vector<QAResultInfo>& results) override;
  void SendAnswerMsg(uint32_t wid, uint64_t qid, uint64_t seqid, uint64_t questioner, const MsgTextRecord& text,
                     uint32_t answerflag) override;
  void SendChatMsg(uint32_t wid, uint64_t seqid, const MsgTextRecord& text) override;
  void SendInputStatus(uint32_t wid, uint64_t qid) override;
  void SendOperation(uint32_t wid, uint64_t qid, const std::string& nickname, uint32_t opworld,
                     uint32_t opquestion) override;
  void SendSessionOperation(uint32_t opsession, const std::vector<uint32_t>& gameids) override;
  void ListenWorld(uint32_t wid) override;
  void NotListenWorld(uint32_t wid) override;
  void SetGameid(uint32_t gameid) override;

  // Handlers.
  void OnGameidList(UidListPacket& res);
  void OnSidGameid(PCS_QASidGameid& res);
  void OnMyWorld(PCS_QAWorldList& res);
  void OnWorldInfo(PCS_QAWorldInfo& res);
  void OnLatestQuestionByGameid(PCS_QALatestByGameidRes& res);
  void OnLatestQuestionByWid(PCS_QALatestByWidRes& res);
  void OnResult(PCS_QAResultRes& res);
  void OnQuestion(PCS_QAQuestionInfo& res);
  void OnMainList(IdSetPacket& res);
  void OnQuestionList(PCS_QAQuestionListRes& res);
  void OnCitizenInfo(PCS_QACitizenInfo& res);
  void OnRecentChatMsg(PCS_QAChatMsgList& res);
  void OnAnswerMsgList(PCS_QAAnswerMsgList& res);
  void OnOfflineAnswer(PCS_QAQuestionVector& res);
  void OnOfflineResult(PCS_QAQuestionVector& res);
  void OnQuestionRes(PCS_QAQuestionRes& res);
  void OnQuestionArrive(PCS_QAQuestion& res);
  void OnQuestionCountArrive(PCS_QAQuestionNotify& res);
  void OnQuestionPluginArrive(PCS_QAQuestionNotify& res);
  void OnResultArrive(PCS_QAResult& res);
  void OnUpdateCitizen(PCS_QAUpdateCitizen& res);
  void OnAnswerMsgArrive(PCS_QAAnswerMsg& res);
  void OnChatMsgArrive(PCS_QAChatMsg& res);
  void OnInputStatusArrive(PCS_QAInputStatus& res);
  void OnMemberOnline(PCS_QAMemberList& res);
  void OnOnlineStatusArrive(PCS_QAOnlineStatus& res);

  const CQASystemManager& questionCache() const { return questionCache_; }
  const std::set<uint32_t>& listenedWorlds() const { return listenedWorlds_; }
  bool citizenLoaded() const { return citizenLoaded_; }
  uint32_t coins() const { return coins_; }
  uint32_t exp() const { return exp_; }

 private:
  bool Send(uint32_t uri, const sox::Marshallable& body);
  // A citizen id of the user himself: high half 0, low half the own uid.
  bool IsMine(uint64_t cid) const;
  // True (after the caller's log line) when the item is the user's own with
  // flag 0: it reaches no observer.
  bool DropOwn(uint64_t cid, uint32_t flag) const;
  // Question count and question plugin arrive: logged, filtered, reported.
  void QuestionNotice(const char* what, const PCS_QAQuestionNotify& res,
                      void (IQASystemWatcher::*slot)(const QAQuestionInfo&));

  WatcherList<IQASystemWatcher> watchers_;
  LinkHolder link_;
  uint32_t myUid_ = 0;
  bool worldsLoaded_ = false;
  std::map<uint32_t, QAWorldInfo> worlds_;
  std::set<uint32_t> listenedWorlds_;
  CQASystemManager questionCache_;
  bool citizenLoaded_ = false;
  uint32_t coins_ = 0;
  uint32_t exp_ = 0;
};

}  // namespace protocol::qa
