#pragma once
// CImAddBuddy: the add-buddy requests that meet a user's policy, by points
// ("score", "JiFen") or by answering his question, their "test" forms that
// only ask whether the request would pass, and the points request that
// carries a verification. Requests for the user himself or for a buddy are
// refused locally; the others go out once on the front link and every answer
// reaches the host's observers. Host thread only.

#include <cstdint>
#include <string>

#include "chatcore/add_buddy.h"
#include "engine/error_listener_list.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"

namespace protocol {
struct Uint32TripleRecord;
}

namespace protocol::im {

class BuddyList;
struct PCS_AnswerBuddyQuestionRes;
struct PCS_TestAnswerBuddyQuestionRes;
struct PCS_VerifyImageRes;

class CImAddBuddy final : public IAddBuddyHost {
 public:
  static const FormTable<CImAddBuddy>& GetFormTable();

  CImAddBuddy() = default;
  CImAddBuddy(const CImAddBuddy&) = delete;
  CImAddBuddy& operator=(const CImAddBuddy&) = delete;

  LinkHolder& link() { return link_; }
  void SetBuddyList(BuddyList* buddyList) { buddyList_ = buddyList; }

  // IAddBuddyHost
  void addWatcher(IAddBuddyWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IAddBuddyWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void ReqAddBuddyByQuestion(uint32_t uid, uint32_t number, const std::u16string& answer) override;
  void ReqAddBuddyByScore(uint32_t uid) override;
  void TestReqAddBuddyByScore(uint32_t uid) override;
  void TestReqAddBuddyByQuestion(uint32_t uid, uint32_t number, const std::u16string& answer) override;
  void ReqAddBuddyByScoreVerify(uint32_t uid, const std::u16string& key, const std::u16string& value) override;
  IErrorListenerList& errorListeners() override { return errors_; }

  // Handlers.
  void OnAnswerBuddyQuestionRes(uint32_t uid, PCS_AnswerBuddyQuestionRes& res, uint32_t resCode);
  void OnReqAddBuddyByScoreRes(uint32_t uid, Uint32TripleRecord& res, uint32_t resCode);
  void OnTestReqAddBuddyByScoreRes(uint32_t uid, Uint32TripleRecord& res, uint32_t resCode);
  void OnTestAnswerBuddyQuestionRes(uint32_t uid, PCS_TestAnswerBuddyQuestionRes& res, uint32_t resCode);
  void OnAnswerBuddyQuestion2VerifyRes(uint32_t uid, PCS_VerifyImageRes& res, uint32_t resCode);

 private:
  bool refused(const char* op, uint32_t uid);
  // The question and its test form share the body and the log line.
  void sendQuestion(const char* op, uint32_t uri, uint32_t uid, uint32_t number, const std::u16string& answer);
  void sendScore(const char* op, uint32_t uri, uint32_t uid);
  static void logScoreRes(const Uint32TripleRecord& res);

  WatcherList<IAddBuddyWatcher> watchers_;
  LinkHolder link_;
  ErrorListenerList errors_;
  BuddyList* buddyList_ = nullptr;
};

}  // namespace protocol::im
