#pragma once
// The link server's question-and-answer side (services 182 to 187): a world
// store the test fills, per-world listeners (81078, 81334), citizens with
// coins and experience (cid = uid), and the questions, answers, results and
// world chat its users send, relayed between them:
// - a question (79542) gets the next qid, the asker as cid and the server's
//   time; the asker gets 79798, every other listener of its world 79542;
// - an answer message (76984) goes to the question's asker, a world chat
//   message (76986) to the world's other listeners, an input status (77242)
//   to the asker, each with the sender filled in; answers and chat are kept;
// - a result (80054) goes to every rewarded citizen who is online, with the
//   sender as adopter, the server's time, flag 0 and the experience map the
//   test set, and the rewards and experience are added to the citizens;
// - the lists are answered from what is stored or set; 1975 and 77755 are
//   only recorded.
// Every question is written with its extra byte. Safe to set up and read from
// the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/script.h"

namespace testserver {

class FrontServer;
class WireReader;
class WireWriter;

struct QaWorld {
  uint32_t gameid = 0;
  uint32_t wid = 0;
  uint32_t worldattr = 0;
  std::string name;
  uint32_t linkwid = 0;
  std::string text;
};

struct QaCitizen {
  uint32_t coins = 0;
  uint32_t exp = 0;
  std::string nickname;
};

struct QaQuestion {
  uint32_t gameid = 0;
  uint32_t wid = 0;
  uint64_t qid = 0;
  uint64_t cid = 0;
  uint32_t time = 0;
  uint32_t reward = 0;
  std::string nickname;
  std::string content;
  uint32_t attr1 = 0;
  uint32_t attr2 = 0;
  uint8_t flag = 0;
  uint8_t extra = 0;
};

class QaServices {
 public:
  static constexpr uint32_t kUriQuestionCount = 83638;
  static constexpr uint32_t kUriQuestionPlugin = 85174;

  // Installs the responders on the server's script.
  explicit QaServices(FrontServer& server);
  // Stops the server: its callbacks reach this object.
  ~QaServices();
  QaServices(const QaServices&) = delete;
  QaServices& operator=(const QaServices&) = delete;

  void setSidGameids(std::map<uint32_t, std::vector<uint32_t>> sidGameids);
  void setMainList(std::map<uint32_t, std::string> mainList);
  void setWorld(QaWorld world);
  // The worlds a user's my-world request answers.
  void setMyWorlds(uint32_t uid, std::vector<uint32_t> wids);
  void setCitizen(uint32_t uid, QaCitizen citizen);
  // The experience map every relayed result carries.
  void setResultExp(std::map<uint64_t, uint32_t> exps);
  void setOfflineAnswers(uint32_t uid, std::vector<QaQuestion> questions);
  void setOfflineResults(uint32_t uid, std::vector<QaQuestion> questions);

  // Messages the test pushes to a user; false when he has no session.
  bool pushGameidList(uint32_t uid, const std::vector<uint32_t>& gameids);
  bool pushOnlineStatus(uint32_t uid, uint64_t qid, uint32_t wid, uint64_t cid, const std::string& nickname,
                        uint8_t online);
  bool pushUpdateCitizen(uint32_t uid, uint32_t addcoins, uint32_t subcoins, uint32_t exp);
  // kUriQuestionCount or kUriQuestionPlugin.
  bool pushQuestionNotify(uint32_t uid, uint32_t uri, uint32_t taskid, const QaQuestion& question);

  QaCitizen citizen(uint32_t uid) const;
  std::set<uint32_t> listeners(uint32_t wid) const;
  // The game id each user set last.
  std::map<uint32_t, uint32_t> gameids() const;
  size_t sessionOperations() const;

 private:
  struct ChatMsg {
    uint64_t answerer = 0;
    uint64_t seqid = 0;
    uint64_t timestamp = 0;
    std::string text;  // the text record as it came
    uint8_t flag = 0;
  };
  struct Result {
    uint64_t cid = 0;
    std::string nickname;
    uint64_t tag = 0;
    uint32_t reward = 0;
    uint8_t flag = 0;
  };
  struct ResultSet {
    std::vector<Result> results;
    uint32_t time = 0;
  };

  // Runs `handle` with the sender's uid and the body under the lock; drops
  // what comes from a session without a login or does not read.
  void on(uint32_t uri, void (QaServices::*handle)(Session&, uint32_t, WireReader&));

  void onGetSidGameid(Session& from, uint32_t uid, WireReader& r);
  void onSetGameid(Session& from, uint32_t uid, WireReader& r);
  void onGetMainList(Session& from, uint32_t uid, WireReader& r);
  void onGetMyWorld(Session& from, uint32_t uid, WireReader& r);
  void onGetWorldInfo(Session& from, uint32_t uid, WireReader& r);
  void onGetCitizen(Session& from, uint32_t uid, WireReader& r);
  void onListen(Session& from, uint32_t uid, WireReader& r);
  void onNotListen(Session& from, uint32_t uid, WireReader& r);
  void onQuestion(Session& from, uint32_t uid, WireReader& r);
  void onGetQuestion(Session& from, uint32_t uid, WireReader& r);
  void onGetResult(Session& from, uint32_t uid, WireReader& r);
  void onLatestByGameid(Session& from, uint32_t uid, WireReader& r);
  void onLatestByWid(Session& from, uint32_t uid, WireReader& r);
  void onQuestionList(Session& from, uint32_t uid, WireReader& r);
  void onAnswer(Session& from, uint32_t uid, WireReader& r);
  void onGetAnswers(Session& from, uint32_t uid, WireReader& r);
  void onChat(Session& from, uint32_t uid, WireReader& r);
  void onGetRecentChat(Session& from, uint32_t uid, WireReader& r);
  void onInputStatus(Session& from, uint32_t uid, WireReader& r);
  void onResult(Session& from, uint32_t uid, WireReader& r);
  void onGetMembers(Session& from, uint32_t uid, WireReader& r);
  void onGetOfflineAnswers(Session& from, uint32_t uid, WireReader& r);
  void onGetOfflineResults(Session& from, uint32_t uid, WireReader& r);
  void onSessionOperation(Session& from, uint32_t uid, WireReader& r);

  // The stored questions of `gameids` (or of world `wid` when set), newest
  // first, at most `count`.
  std::vector<QaQuestion> latest(const std::vector<uint32_t>* gameids, const uint32_t* wid, uint32_t count) const;
  void sendTo(uint64_t cid, uint32_t uri, const std::string& body);

  FrontServer& server_;
  mutable std::mutex lock_;
  std::map<uint32_t, std::vector<uint32_t>> sidGameids_;
  std::map<uint32_t, std::string> mainList_;
  std::map<uint32_t, QaWorld> worlds_;
  std::map<uint32_t, std::vector<uint32_t>> myWorlds_;
  std::map<uint32_t, QaCitizen> citizens_;
  std::map<uint64_t, uint32_t> resultExp_;
  std::map<uint32_t, std::vector<QaQuestion>> offlineAnswers_;
  std::map<uint32_t, std::vector<QaQuestion>> offlineResults_;
  std::map<uint32_t, std::set<uint32_t>> listeners_;
  std::map<uint64_t, QaQuestion> questions_;
  uint64_t nextQid_ = 1;
  std::map<uint64_t, std::vector<ChatMsg>> answers_;  // by qid
  std::map<uint32_t, std::vector<ChatMsg>> chats_;    // by wid
  std::map<uint64_t, ResultSet> results_;             // by qid
  std::map<uint32_t, uint32_t> gameids_;
  size_t sessionOperations_ = 0;
};

}  // namespace testserver
