#pragma once
// The host's entry to the KPI monitor and the collector of chat-image
// transfer statistics: checks and forwards the host's KPI calls to
// CIMReqTimeout, queues image statistics and reports them every 15 s
// (URI 28411), and sends image trouble-shooting records at once (URI 3067).

#include <cstdint>
#include <deque>
#include <string>

#include "chatcore/trouble_shot.h"
#include "engine/link_holder.h"
#include "engine/req_timeout_holder.h"
#include "engine/win_timer_registry.h"
#include "login/image_stats_record.h"

namespace protocol::im {

class CImTroubleShot : public ITroubleShotHost, public WinTimerReceiver {
 public:
  static constexpr uint32_t kImageStatsUri = 28411;    // (110, 251)
  static constexpr uint32_t kImageTroubleUri = 3067;   // (11, 251)
  static constexpr uint32_t kReportIntervalMs = 15000;

  CImTroubleShot();
  virtual ~CImTroubleShot();
  CImTroubleShot(const CImTroubleShot&) = delete;
  CImTroubleShot& operator=(const CImTroubleShot&) = delete;

  // The login controller's request sender and the module's time-out monitor; not owned.
  void SetLink(IRequestSender* sender) { link_.set(sender); }
  void SetReqTimeout(imreqtimeout::CIMReqTimeout* monitor) { monitor_.set(monitor); }

  void DoImageStaticsShotNotify(const imdatasv::ImageStatsFailRecord& record) override;
  void DoImageStaticsShotNotify(const imdatasv::ImageStatsSingleRecord& record) override;
  void DoImageStaticsShotNotify(const imdatasv::ImageStatsSuccessRecord& record) override;
  void DoImageTroubleShotNotify(const imdatasv::ImageTroubleShotRecord& record) override;

  void OnSetTimeout(uint32_t kind, const std::string& key) override;
  void OnSetExpectCount(uint32_t kind, const std::string& key, uint32_t count) override;
  void OnUnSetTimeout(uint32_t kind, const std::string& key, uint32_t res) override;

  std::string MakeGrpKeyFSimProps(uint32_t uid) override;
  std::string MakeGrpKeyGSimProps(uint32_t uid) override;
  std::string MakeMemberKeyOnlineState(uint32_t uid, uint32_t gfid) override;
  std::string MakeMemberKeySimInfo(uint32_t uid, uint32_t gfid) override;

  void DoActionStatsFailNotify(uint32_t kind, const std::string& key) override;
  void markKpiActivity() override;
  void SetVersion(const std::u16string& version) override;

  void OnTimer(uint32_t id) override;
  // Drains every pending record in reports of at least 8 records (the last may be smaller).
  void DoCheckImageStaticsReport();

  size_t PendingCount() const { return singleStats_.size() + failStats_.size() + successStats_.size(); }

 private:
  struct Report;
  bool Send(uint32_t uri, const sox::Marshallable& body);
  void SendReport(Report& report, uint32_t moved);

  LinkHolder link_;
  ReqTimeoutHolder monitor_;
  std::deque<imdatasv::ImageStatsSingleRecord> singleStats_;
  std::deque<imdatasv::ImageStatsFailRecord> failStats_;
  std::deque<imdatasv::ImageStatsSuccessRecord> successStats_;
  uint32_t reportTimerId_ = 0;
};

}  // namespace protocol::im
