#pragma once
// CImRetryManager: sends requests that must survive a lost or slow link. Each
// request gets a task number and goes out wrapped (PCS_WrapRequest) over the
// TCP front link; the retried kinds keep a copy and send it again over UDP
// fragments and finally TCP until the answer ends the task or four sends were
// made.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/timer_sense.h"
#include "login/app_data_manager.h"

namespace sox {
class Marshallable;
}

namespace protocol {

class FragmentChannel;
struct PCS_WrapRequest;

class IRequestSender;

class CImRetryManager {
 public:
  static constexpr uint32_t kNoTask = 0xFFFFFFFF;
  static constexpr uint32_t kLoginRequestUri = 4631;

  CImRetryManager();
  ~CImRetryManager();
  CImRetryManager(const CImRetryManager&) = delete;
  CImRetryManager& operator=(const CImRetryManager&) = delete;

  // The module-wide instance; cleared when that instance is destroyed.
  static CImRetryManager* Instance();
  static void SetInstance(CImRetryManager* manager);

  void SetFragmentChannel(FragmentChannel* channel) { fragmentChannel_ = channel; }
  // The login controller's request sender, which sends every TCP copy.
  void SetRequestSender(IRequestSender* sender) { sender_ = sender; }

  // Each dispatch returns false only when the request could not be marshalled;
  // nothing is then kept or sent.
  bool SlotDispatch(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids, uint32_t svid);
  bool SlotDispatch(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid);
  bool SlotDispatch2(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids, uint32_t svid);
  bool SlotDispatch2(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid);
  bool SlotDispatchAuto(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids,
                        uint32_t svid);
  bool SlotDispatchAuto(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid);
  bool SlotDispatchAuto(uint32_t uri, const std::string& body, const std::vector<uint32_t>& ids, uint32_t svid,
                        uint32_t flags);
  bool SlotDispatchAuto2(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids,
                         uint32_t svid);
  bool SlotDispatchAuto2(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid);
  bool SlotDispatchTCP(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids, uint32_t svid,
                       uint32_t count);
  bool SlotDispatchTCP(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid, uint32_t count);
  bool SlotDispatchTCP(uint32_t uri, const std::string& body, const std::vector<uint32_t>& ids, uint32_t svid,
                       uint32_t flags, uint32_t count);
  bool SlotDispatchUDP(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids, uint32_t svid,
                       uint32_t count);
  bool SlotDispatchUDP(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid, uint32_t count);

  // Replaces the pending copy of the task being answered; task, flags and the
  // resend schedule stay.
  bool UpdateSlotDispatch(uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids,
                          uint32_t svid);
  bool UpdateSlotDispatch(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t svid);
  // Ends the task being answered: its pending copy and its app data go.
  void UnSlotDispatch();
  void CancelRetryByTaskId(uint32_t task);
  uint8_t IsAutoTask(uint32_t task) const;
  // One plain request over TCP, not wrapped.
  bool SendByTcp(uint32_t uri, const sox::Marshallable& packet);

  // App data of the task the next dispatch will use (set) or of the task being
  // answered (get, update).
  void SetAppData(const std::string& key, const AppDataRequest& record);
  const AppDataRequest& GetAppDataRef(const std::string& key) const;
  AppDataRequest GetAppData(const std::string& key) const;
  void UpdateAppData(const std::string& key, const AppDataRequest& record);

  void Reset();

  // Set by the wrapped-request receiver around the dispatch of an answer.
  void SetCurrentTask(uint32_t task) { currentTask_ = task; }
  uint32_t GetCurrentTask() const { return currentTask_; }
  uint32_t GetConnectionFirstTask() const { return connectionFirstTask_; }
  uint32_t GetNextTask() const { return nextTask_; }
  uint32_t GetWrapFlags() const { return wrapFlags_; }
  void SetWrapFlags(uint32_t flags) { wrapFlags_ = flags; }
  bool GetTcpPrepareDelay() const { return TcpPrepareDelay_; }
  bool HasPendingCopy(uint32_t task) const;

  void __RetryHandler();
  void __AutoTaskSweep();

 private:
  struct RetryRecord {
    uint32_t task;
    uint32_t uri;
    std::string payload;
    std::vector<uint32_t> ids;
    uint32_t svid;
    uint32_t flags;
  };
  struct RetryEntry {
    std::string localKey;
    uint32_t due;
    uint32_t count;
  };
  struct AutoTask {
    uint32_t time;
    uint8_t flag;
  };
  enum class Variant { kSlotDispatch, kSlotDispatch2, kSlotDispatchAuto, kSlotDispatchAuto2 };

  static std::string LocalKey(uint32_t task);
  static bool Marshal(uint32_t uri, const sox::Marshallable& packet, std::string& payload);
  bool MarshalForDispatch(uint32_t uri, const sox::Marshallable& packet, std::string& payload);
  bool DispatchPacket(Variant variant, uint32_t uri, const sox::Marshallable& packet, const std::vector<uint32_t>& ids,
                      uint32_t svid);
  bool DispatchWithRetry(Variant variant, uint32_t uri, std::string payload, const std::vector<uint32_t>& ids,
                         uint32_t svid, uint32_t flags);
  bool DispatchOnce(uint8_t route, uint32_t uri, std::string payload, const std::vector<uint32_t>& ids, uint32_t svid,
                    uint32_t flags, uint32_t count);
  static PCS_WrapRequest WrapOf(const RetryRecord& record, uint32_t count, uint8_t route, uint32_t flags);
  bool SendWrapped(const PCS_WrapRequest& wrap);
  using PendingMap = std::map<std::string, RetryRecord>;
  void ResendEntry(PendingMap::iterator it, RetryEntry entry, uint32_t now);

  PendingMap pending_;
  std::deque<RetryEntry> retryList_;
  uint32_t nextTask_;
  uint32_t connectionFirstTask_;
  FragmentChannel* fragmentChannel_ = nullptr;
  IRequestSender* sender_ = nullptr;
  std::map<uint32_t, AutoTask> AutoTaskMap_;
  uint32_t currentTask_ = kNoTask;
  CAppDataManager appData_;
  bool TcpPrepareDelay_ = false;
  uint32_t wrapFlags_ = 0;
  TimerSense autoTaskTimer_;
  TimerSense retryTimer_;
};

}  // namespace protocol
