#pragma once
// CImDataService: the chat-image data service. Each host request becomes an
// ImDataServiceTask that logs in to a data link server and moves the image;
// the service owns the tasks, keeps the master and slave address lists it
// asks the load balancer for, routes every data link answer to its task (by
// the url's file key and the task id text, or by a worker's guid), turns
// finished tasks into observer callbacks and hands image statistics to the
// reporter. Tasks finished by a packet leave the list at once and are deleted
// from a message of the service's own window, never inside the receive path
// of the link the packet came by. Host thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "buddies/work_login_peers.h"
#include "chatcore/data_service.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"
#include "login/login_peer_services.h"
#include "platform/host_loop.h"
#include "services/imdata/im_data_dispatcher.h"
#include "services/imdata/im_data_packets.h"

namespace protocol {
class ITroubleShotHost;
class LinkBase;
class WinDataHandler;
class WinEventHandler;
}  // namespace protocol

namespace protocol::imdatasv {

class ImDataServiceTask;

class CImDataService final : public IDataServiceHost,
                             public LoginDataService,
                             public im::WorkLoginDataService,
                             private hostloop::WindowProc {
 public:
  static constexpr uint32_t kTypeDownload = 0;
  static constexpr uint32_t kTypeUpload = 1;
  static constexpr uint32_t kTypeAlive = 2;
  static constexpr uint32_t kDeleteMessage = 1025;

  using UdpLinkSender = std::function<bool(uint32_t uri, const sox::Marshallable& body)>;
  using RandomSource = std::function<uint32_t()>;

  static const FormTable<CImDataService>& GetFormTable();
  // 0 CTL, 1 CNC, 2 other, from the login's carrier (1 CTL, 2 CNC).
  static uint32_t GetUrlType(const std::string& url);
  // The text after the last "/" (the whole url when it has none).
  static std::string FileKey(const std::string& url);
  // The decimal task id text as a u32; false for anything else.
  static bool ParseTaskId(const std::string& text, uint32_t& id);

  CImDataService(WinEventHandler* eventHandler, WinDataHandler* dataHandler, uint32_t proxy);
  ~CImDataService() override;
  CImDataService(const CImDataService&) = delete;
  CImDataService& operator=(const CImDataService&) = delete;

  LinkHolder& link() { return link_; }
  void SetTroubleShot(ITroubleShotHost* reporter) { troubleShot_ = reporter; }
  // The first logged-in UDP link of the login (imLogin::SendByUdpLink).
  void SetUdpLinkSender(UdpLinkSender sender) { udpLinkSender_ = std::move(sender); }
  // Replaces the OS-seeded generator that picks servers (tests).
  void SetRandomSource(RandomSource source) { randomSource_ = std::move(source); }

  // LoginDataService.
  void Init(uint32_t uid, uint32_t isp, const std::string& cookie, uint32_t value) override;
  // Module reset and destruction.
  void Reset();
  // WorkLoginDataService.
  void GetAllDataLinkd() override;
  void GetMasterDataLinkd();
  void GetSlaveDataLinkd();

  // IDataServiceHost.
  void addWatcher(IDataServiceWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IDataServiceWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void UploadToServer(const ImageTransferRequest& request, const ScreenShotInfo& info) override;
  void DownloadFromServer(const ImageTransferRequest& request, const ScreenShotMsgInfo& info) override;
  void CheckAlive(const ImageCheckRequest& request) override;

  // Handlers.
  void OnUploadRes(ImDataUploadRes& res, LinkBase* link);
  void OnDownloadRes(ImDataDownloadRes& res, LinkBase* link);
  void OnAliveCheckRes(ImDataAliveCheckRes& res, LinkBase* link);
  void OnUdpDataLinkdLoginRes(CImDataServicePacket& res, LinkBase* link);
  void OnTcpDataLinkdLoginRes(CImDataServicePacket& res, LinkBase* link);
  void OnUdpTransmitDataAck(CImDataServicePacket& res, LinkBase* link);
  void OnUdpTransmitData(ImDataTransmitData& res, LinkBase* link);
  void OnTransmitFinishRes(ImDataTransmitFinish& res, LinkBase* link);
  void OnGetDataLinkd(ImDataLinkdListRes& res);

  // For tasks, dispatchers and workers.
  void QueueRemoval(uint32_t id) { removalQueue_.push_back(id); }
  void MapGuid(const std::string& guid, uint32_t id) { guids_[guid] = id; }
  void FillRequestHeader(DataLinkdReqHeader& header) const;
  const DataLinkdAddrMap& masterMap() const { return masterMap_; }
  const DataLinkdAddrMap& slaveMap() const { return slaveMap_; }
  WinEventHandler* eventHandler() const { return eventHandler_; }
  WinDataHandler* dataHandler() const { return dataHandler_; }
  uint32_t proxy() const { return proxy_; }
  uint32_t uid() const { return uid_; }
  const std::string& cookie() const { return cookie_; }
  uint32_t NextRandom();
  void NotifyUploaded(bool failed, const ImageTransferResult& result);
  void NotifyDownloaded(bool failed, const ImageTransferResult& result);
  void NotifyAlive(bool alive, const ImageAliveResult& result);

  // Statistics: an answer over TCP, a task that ended over UDP or failed.
  void StatTroubleData(uint32_t uri, const DataLinkdHeader& answer);
  void StatUdpTroubleData(const ImDataServiceTask& task);
  uint32_t GetIspCode() const;
  // Leaves both outputs alone when no task of the url's key is listed.
  void GetTimeCostAndImageAge(const std::string& url, uint32_t& timeUsed, uint64_t& age) const;

  // Inspection.
  size_t taskCount() const { return tasks_.size(); }
  size_t guidCount() const { return guids_.size(); }
  size_t pendingDeletes() const { return finished_.size(); }
  ImDataServiceTask* findTask(uint32_t id) const;
  std::vector<uint32_t> taskIds() const;

 private:
  struct DataTaskEntry {
    uint32_t id = 0;
    std::string key;
    std::unique_ptr<ImDataServiceTask> task;
    int64_t msgTime = 0;
    uint32_t tick = 0;
  };

  void AddTask(uint32_t type, const std::string& key, const std::string& url, const std::string& file,
               const std::string& data, const std::string& context, int64_t msgTime);
  void RemoveOutDateTask();
  // Takes the entry off both indices and forgets its guids; the task is
  // stopped and deleted from the next message of the window.
  void FinishTask(uint32_t id);
  // Listed task ids of a key, in insertion order.
  std::vector<uint32_t> IdsOfKey(const std::string& key) const;
  // The guid's listed task, logging when there is none.
  ImDataServiceTask* TaskOfGuid(const std::string& guid, const char* fn, int missingLevel) const;
  // The first entry of the key whose id matches the text; 0 when none.
  uint32_t MatchTask(const std::string& key, const std::string& taskIdText) const;
  void ClearTasks();
  // One statistics record: success for 200, failure otherwise.
  void Report(uint32_t action, uint32_t result, const std::string& url, const std::string& name, uint32_t size);
  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

  WatcherList<IDataServiceWatcher> watchers_;
  LinkHolder link_;
  WinEventHandler* eventHandler_;
  WinDataHandler* dataHandler_;
  uint32_t proxy_;
  uint32_t uid_ = 0;
  uint32_t isp_ = 0;
  std::string cookie_;
  uint32_t value_ = 0;
  uint32_t taskIdCounter_;
  std::map<uint32_t, DataTaskEntry> tasks_;           // by id
  std::multimap<std::string, uint32_t> tasksByKey_;   // key -> ids, insertion order
  std::vector<uint32_t> removalQueue_;
  DataLinkdAddrMap masterMap_;
  DataLinkdAddrMap slaveMap_;
  bool slaveReceived_ = false;
  ITroubleShotHost* troubleShot_ = nullptr;
  std::map<std::string, uint32_t> guids_;
  UdpLinkSender udpLinkSender_;
  std::mt19937 random_{std::random_device{}()};
  RandomSource randomSource_;
  std::vector<std::unique_ptr<ImDataServiceTask>> finished_;
  hostloop::HWND window_ = 0;
};

}  // namespace protocol::imdatasv
