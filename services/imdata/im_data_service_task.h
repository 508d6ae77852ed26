#pragma once
// ImDataServiceTask: one upload, download or alive check. It owns a master
// and a slave dispatcher; each attempt makes a new worker (one data link
// login) on one of them, alternating roles on the retry schedule 2000,
// 30000, 30000, 60000 and 120000 ms, and the task gives up at the fifth
// expiry (242 s after its start): its workers and their timers go, it
// queues itself for removal and reports the failure. Created and deleted by
// the service only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/request_packet.h"
#include "engine/win_timer_registry.h"
#include "services/imdata/im_data_dispatcher.h"

namespace protocol::imdatasv {

class CImDataService;
class CImDataServiceTaskWorker;

class ImDataServiceTask final : public WinTimerReceiver {
 public:
  static constexpr uint32_t kRetryPeriodsMs[] = {2000, 30000, 30000, 60000, 120000};
  static constexpr uint32_t kRetries = 5;
  static constexpr uint32_t kWorkerIdleMs = 10000;
  static constexpr uint32_t kNoAnswer = 504;
  static constexpr uint32_t kNotFound = 404;

  ImDataServiceTask(CImDataService* service, uint32_t type, uint32_t id, std::string url, std::string file,
                    std::string data, std::string context);
  ~ImDataServiceTask();
  ImDataServiceTask(const ImDataServiceTask&) = delete;
  ImDataServiceTask& operator=(const ImDataServiceTask&) = delete;

  void Start();
  void OnUdpDataLinkdLoginRes(const std::string& guid);
  void OnTcpDataLinkdLoginRes(const std::string& guid);
  void OnTransmitAck(const std::string& guid, uint32_t seq);
  void OnTransmitData(const std::string& guid, uint32_t seq, uint32_t innerUri, const std::string& payload);
  void OnReceiveDone(const std::string& data, uint32_t resCode);
  void RespFailToUI();
  // The upload request for upload tasks, the alive check for checks, the
  // download request otherwise; false when it cannot be packed.
  bool MakeRequest(RequestPacket& packet) const;
  void OnTimer(uint32_t id) override;
  // Kills every timer of the task, its workers and dispatchers: the task is
  // finished and waits for its deletion.
  void Stop();

  uint32_t type() const { return type_; }
  uint32_t id() const { return id_; }
  std::string idText() const { return std::to_string(id_); }
  const std::string& url() const { return url_; }
  const std::string& file() const { return file_; }
  const std::string& data() const { return data_; }
  const std::string& context() const { return context_; }
  uint32_t retryCount() const { return retryCount_; }
  bool received() const { return received_; }
  uint32_t resCode() const { return resCode_; }
  void setResCode(uint32_t code) { resCode_ = code; }
  // Every guid a worker of this task logged in with.
  const std::vector<std::string>& guids() const;
  CImDataServiceTaskWorker* worker(const std::string& guid) const;
  size_t workerCount() const;
  bool hasWorkerTimer(const std::string& guid) const { return workerTimers_.count(guid) != 0; }
  ImDataDispatcher& dispatcher(bool master) { return master ? *master_ : *slave_; }

 private:
  bool LoginMasterDataLinkd() { return Login(true); }
  bool LoginSlaveDataLinkd() { return Login(false); }
  bool Login(bool master);
  void RetryDatalinkd();
  void RearmWorkerTimer(const std::string& guid);
  void DropWorker(const std::string& guid);
  void SendAliveCheck(ImDataDispatcher& dispatcher, uint32_t retryCount);
  // The strings fit their 16-bit length fields.
  bool Packable() const;
  void GiveUp(const char* why, int level);
  void KillTaskTimer();
  void OnLoginRes(const std::string& guid, bool udp);

  CImDataService* service_;
  uint32_t type_;
  uint32_t id_;
  std::string url_;
  std::string file_;
  std::string data_;
  std::string context_;
  std::unique_ptr<ImDataDispatcher> master_;
  std::unique_ptr<ImDataDispatcher> slave_;
  bool useMaster_ = true;
  uint32_t retryCount_ = 0;
  uint32_t timer_ = 0;
  bool received_ = false;
  uint32_t resCode_ = kNoAnswer;
  bool aliveCheck_ = false;
  std::map<std::string, std::unique_ptr<CImDataServiceTaskWorker>> workers_;
  std::map<std::string, uint32_t> workerTimers_;
  std::map<uint32_t, std::string> roleGuids_;
  std::vector<std::string> allGuids_;
};

}  // namespace protocol::imdatasv
