#pragma once
// CCDoWorkSet: the user's own policy for requests to add him as a buddy (the
// CeLue) with its points limit or question and answer. It sends the policy
// to the server and fetches it back, keeps what the server answered for the
// host's getters, and tells the host's observers when an answer arrived. It
// also keeps the own IM id, which the login worker stores after login and the
// chat service reads. Host thread only.

#include <cstdint>
#include <string>

#include "buddies/work_set_packets.h"
#include "chatcore/work_set.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/req_timeout_holder.h"
#include "engine/watcher_list.h"

namespace protocol::im {

class CCDoWorkSet final : public IWorkSetHost {
 public:
  static constexpr uint32_t kGetCeLueUri = 5917;  // (23, 29), empty body
  static constexpr uint32_t kGetCeLueTimeoutSeconds = 120;
  static constexpr uint32_t kNoImId = 0xFFFFFFFF;
  static constexpr uint32_t kQuestionCeLue = 4;
  static constexpr uint32_t kJiFenCeLue = 3;

  static const FormTable<CCDoWorkSet>& GetFormTable();

  CCDoWorkSet() { Reset(); }
  ~CCDoWorkSet() = default;
  CCDoWorkSet(const CCDoWorkSet&) = delete;
  CCDoWorkSet& operator=(const CCDoWorkSet&) = delete;

  LinkHolder& link() { return link_; }
  ReqTimeoutHolder& reqTimeout() { return monitor_; }

  // IWorkSetHost.
  void addWatcher(IWorkSetWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IWorkSetWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void Ansy_SetCeLue(uint32_t celue) override;
  void Ansy_SetJiFenLimit(uint32_t jifen) override;
  void Ansy_SetQuestionLimit(const std::u16string& question, const std::u16string& answer) override;
  void SetQuestionLimit(const std::u16string& question, const std::u16string& answer, uint8_t flag) override;
  void Ansy_GetCeLue() override;
  void GetCeLue(uint32_t& celue) override { celue = celue_; }
  void GetJiFenLimit(uint32_t& jifen) override { jifen = jifen_; }
  void GetQuestionEx(std::u16string& question, std::u16string& answer, uint8_t& flag) override;
  void GetQuestion(std::u16string& question, std::u16string& answer) override;
  void GetMyImIdText(std::u16string& text) override;

  // The own IM id, kNoImId until the login worker stores it.
  uint32_t GetMyImId() const { return imid_; }
  void SetMyImId(uint32_t imid) { imid_ = imid; }
  // Policy 1 with no parameters, no IM id.
  void Reset();

  // Handlers.
  void onSetCeLueRes(uint32_t uid, PCS_SetCeLueRes& res, uint16_t resCode);
  void onSetCeLueRes2(uint32_t uid, PCS_SetCeLueRes2& res, uint16_t resCode);
  void onGetCeLueRes(uint32_t uid, PCS_GetCeLueRes& res, uint16_t resCode);

 private:
  void SendCeLue(uint32_t celue, uint32_t value, const std::string& answer, const std::string& question,
                 uint8_t flag);
  // A set answer replaces the policy and all its parameters.
  void StoreSetAnswer(const CeLueRecord& policy, const char* handler);
  void StoreCeLue(uint32_t celue, const char* handler);

  WatcherList<IWorkSetWatcher> watchers_;
  LinkHolder link_;
  ReqTimeoutHolder monitor_;
  uint32_t celue_ = 1;
  uint32_t jifen_ = 0;
  uint32_t imid_ = kNoImId;
  std::string question_;  // UTF-8
  std::string answer_;    // UTF-8
  uint8_t questionFlag_ = 0;
};

}  // namespace protocol::im
