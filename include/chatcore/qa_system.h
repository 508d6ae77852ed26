#pragma once
// Host interface of the question-and-answer service (the module object's
// getQASystem) and the observer interface the host implements for it.
//
// Each game has worlds; inside a world citizens ask questions offering a
// reward in coins, others answer, and the asker rewards the answers he takes.
// Every request goes out once, with no retry and no time-out; answers and the
// server's notices reach the observers as these plain records. The service
// keeps the user's worlds, the worlds he listens to and his own coins and
// experience, and reports each arriving question once. Items of the user's
// own that the server relays back reach no observer unless their flag is set.
// Texts are UTF-8 bytes as the host gives them. Host thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chatcore/gchat_msg_cache.h"

namespace protocol {

struct QAQuestionInfo {
  uint32_t wid = 0;
  uint64_t qid = 0;
  uint64_t cid = 0;
  uint32_t time = 0;
  uint32_t reward = 0;
  uint32_t attr1 = 0;
  uint32_t attr2 = 0;
  std::string nickname;
  std::string content;
  uint32_t flag = 0;
  uint8_t extra = 0;
  uint32_t age = 0;  // 0 towards the host
  bool operator==(const QAQuestionInfo&) const = default;
};

struct QAWorldInfo {
  uint32_t gameid = 0;
  uint32_t wid = 0;
  uint32_t worldattr = 0;
  std::string worldname;
  uint32_t linkwid = 0;  // listened together with this world; 0 for none
  std::string worldtext;
  bool operator==(const QAWorldInfo&) const = default;
};

struct QAResultInfo {
  uint64_t cid = 0;
  std::string nickname;
  uint64_t tag = 0;
  uint32_t reward = 0;
  uint32_t flag = 0;       // only its low byte is sent
  uint32_t adopttime = 0;  // not sent
  bool operator==(const QAResultInfo&) const = default;
};

struct QAChatMsgInfo {
  uint64_t answerer = 0;
  uint64_t seqid = 0;
  uint64_t timestamp = 0;
  MsgTextRecord text;
  uint32_t flag = 0;
  bool operator==(const QAChatMsgInfo&) const = default;
};

struct QAMemberInfo {
  uint64_t cid = 0;
  uint32_t online = 0;
  std::string nickname;
  bool operator==(const QAMemberInfo&) const = default;
};

struct QACitizenInfo {
  uint64_t cid = 0;
  uint32_t coins = 0;
  uint32_t exp = 0;
  bool operator==(const QACitizenInfo&) const = default;
};

// Every callback goes to each observer in the order they were attached.
class IQASystemWatcher {
 public:
  virtual void OnGameidList(const std::vector<uint32_t>& gameids) = 0;
  virtual void OnSidGameid(const std::map<uint32_t, std::vector<uint32_t>>& sidGameids) = 0;
  virtual void OnMyWorld(const std::vector<QAWorldInfo>& worlds) = 0;
  virtual void OnWorldInfo(const QAWorldInfo& world) = 0;
  virtual void OnLatestQuestionByGameid(const uint32_t& reqtype, const uint32_t& taskid,
                                        const std::vector<QAQuestionInfo>& questions) = 0;
  virtual void OnLatestQuestionByWid(const uint32_t& wid, const uint32_t& reqtype, const uint32_t& taskid,
                                     const std::vector<QAQuestionInfo>& questions) = 0;
  virtual void OnResult(const uint32_t& wid, const uint64_t& qid, const std::vector<QAResultInfo>& results) = 0;
  virtual void OnQuestion(const QAQuestionInfo& question) = 0;
  virtual void OnMainList(const std::map<uint32_t, std::string>& mainList) = 0;
  virtual void OnQuestionList(const uint32_t& reqtype, const std::vector<QAQuestionInfo>& questions,
                              const uint32_t& taskid) = 0;
  virtual void OnCitizenInfo(const QACitizenInfo& citizen) = 0;
  virtual void OnRecentChatMsg(const uint32_t& wid, const std::vector<QAChatMsgInfo>& msgs) = 0;
  virtual void OnAnswerMsgList(const uint32_t& wid, const uint64_t& qid, const std::vector<QAChatMsgInfo>& msgs) = 0;
  virtual void OnOfflineAnswer(const std::vector<QAQuestionInfo>& questions) = 0;
  virtual void OnOfflineResult(const std::vector<QAQuestionInfo>& questions) = 0;
  // The server took the user's question: its qid, cid and time are filled.
  virtual void OnQuestionRes(const uint32_t& taskid, const std::string& worldname,
                             const QAQuestionInfo& question) = 0;
  // A question of another citizen, once per qid for about 20 minutes.
  virtual void OnQuestionArrive(const QAQuestionInfo& question) = 0;
  virtual void OnQuestionCountArrive(const QAQuestionInfo& question) = 0;
  virtual void OnQuestionPluginArrive(const QAQuestionInfo& question) = 0;
  virtual void OnResultArrive(const uint32_t& wid, const uint64_t& qid, const std::vector<QAResultInfo>& results) = 0;
  virtual void OnAnswerMsgArrive(const uint32_t& wid, const uint64_t& qid, const uint64_t& questioner,
                                 const QAChatMsgInfo& msg) = 0;
  virtual void OnChatMsgArrive(const uint32_t& wid, const QAChatMsgInfo& msg) = 0;
  virtual void OnInputStatusArrive(const uint32_t& wid, const uint64_t& qid, const uint64_t& cid) = 0;
  // The user's coins and experience changed by these amounts.
  virtual void OnUpdateCitizen(const uint32_t& addcoins, const uint32_t& subcoins, const uint32_t& exp) = 0;
  virtual void OnMemberOnline(const uint32_t& wid, const std::vector<QAMemberInfo>& members) = 0;
  virtual void OnOnlineStatusArrive(const uint32_t& wid, const QAMemberInfo& member) = 0;
  // A world linked to one the user listens to is now listened too.
  virtual void OnListenWorld(const uint32_t& wid) = 0;

 protected:
  ~IQASystemWatcher() = default;
};

// The u8 values (reqtype of the latest-by-world request, opworld,
// opquestion, opsession, answerflag, a result's flag) go out as their low
// byte. No argument is checked.
class IQASystemHost {
 public:
  virtual void addWatcher(IQASystemWatcher* watcher) = 0;
  virtual void removeWatcher(IQASystemWatcher* watcher) = 0;

 protected:
  // The module owns the service.
  virtual ~IQASystemHost() = default;

 public:
  virtual void GetSidGameid() = 0;
  // Answered at once from the listened worlds once the user's worlds came.
  virtual void GetMyWorld(uint32_t wid) = 0;
  virtual void GetWorldInfo(uint32_t wid) = 0;
  virtual void GetLatestQuestionByGameid(uint32_t reqcnt, const std::vector<uint32_t>& gameids, uint32_t reqtype,
                                         uint32_t taskid) = 0;
  virtual void GetLatestQuestionByWid(uint32_t wid, uint32_t reqcnt, uint32_t reqtype, uint32_t taskid) = 0;
  virtual void GetResult(uint32_t wid, uint64_t qid) = 0;
  virtual void GetQuestion(uint32_t wid, uint64_t qid) = 0;
  virtual void GetMainList() = 0;
  virtual void GetQuestionList(uint32_t reqtype, uint32_t reqcnt, const std::vector<uint32_t>& gameids,
                               uint32_t taskid) = 0;
  // Answered at once once the user's citizen information came.
  virtual void GetCitizenInfo() = 0;
  virtual void GetAnswerMsg(uint32_t wid, uint64_t qid, uint64_t startts, uint32_t msgcnt) = 0;
  virtual void GetRecentChatMsg(uint32_t wid, uint32_t msgcnt) = 0;
  virtual void GetMemberOnline(uint32_t wid) = 0;
  virtual void GetOfflineAnswer() = 0;
  virtual void GetOfflineResult() = 0;
  virtual void SendQuestion(const std::string& content, const std::string& nickname, uint32_t taskid, uint32_t gameid,
                            uint32_t reward, uint32_t wid) = 0;
  virtual void SendResult(uint32_t wid, uint64_t qid, const std::vector<QAResultInfo>& results) = 0;
  virtual void SendAnswerMsg(uint32_t wid, uint64_t qid, uint64_t seqid, uint64_t questioner,
                             const MsgTextRecord& text, uint32_t answerflag) = 0;
  virtual void SendChatMsg(uint32_t wid, uint64_t seqid, const MsgTextRecord& text) = 0;
  virtual void SendInputStatus(uint32_t wid, uint64_t qid) = 0;
  virtual void SendOperation(uint32_t wid, uint64_t qid, const std::string& nickname, uint32_t opworld,
                             uint32_t opquestion) = 0;
  virtual void SendSessionOperation(uint32_t opsession, const std::vector<uint32_t>& gameids) = 0;
  // Also listens to the world's linked world.
  virtual void ListenWorld(uint32_t wid) = 0;
  // A linked world stays listened.
  virtual void NotListenWorld(uint32_t wid) = 0;
  virtual void SetGameid(uint32_t gameid) = 0;
};

}  // namespace protocol
