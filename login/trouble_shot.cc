/*
 * Implements CImTroubleShot, which collects image statistics and passes the host's KPI calls to a
 * monitor. Statistics records from the host queue in three deques, one per record kind. A timer
 * armed in the constructor drains them every kReportIntervalMs into marshalled reports sent on
 * kImageStatsUri, while trouble-shooting records go out at once on kImageTroubleUri. KPI calls are
 * checked against the kinds each operation allows and passed to the CIMReqTimeout in monitor_, or
 * dropped without a log when none is set. Both sends go through Send, which needs the link given
 * by SetLink.
 */
#include "login/trouble_shot.h"

#include <algorithm>
#include <vector>

#include "engine/containers.h"
#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "login/req_timeout.h"
#include "login/request_sender.h"
#include "platform/host_loop.h"

namespace protocol::im {
namespace {

// KPI kinds the host may use through each operation.
constexpr uint32_t kHostTimeoutKind = 6;
// Every host timeout is set with this limit; OnSetTimeout takes no duration from the host.
constexpr uint32_t kHostTimeoutMs = 5000;
constexpr uint32_t kGroupBaseInfoKind = 2;
// DoActionStatsFailNotify accepts kinds 9 through 11 inclusive; 8 and 12 are rejected.
constexpr uint32_t kFirstActionFailKind = 9;
constexpr uint32_t kLastActionFailKind = 11;

// Records moved from each list per pass, and the size that sends a report.
constexpr size_t kSinglePerPass = 2;
constexpr size_t kFailPerPass = 1;
constexpr size_t kSuccessPerPass = 1;
// Checked only after a whole pass, so a report can exceed it: 7 records after one pass plus up to
// 4 more gives 11.
constexpr uint32_t kReportMinRecords = 8;

template <class T>
size_t MoveFront(std::deque<T>& from, std::vector<T>& to, size_t most) {
  const size_t n = std::min(most, from.size());
  for (size_t i = 0; i < n; ++i) {
    to.push_back(std::move(from.front()));
    from.pop_front();
  }
  return n;
}

// Builds keys such as "[KPI-GrpBaseInfo]UID-42:FSimProps"; the uid is printed unsigned in decimal.
std::string GrpBaseInfoKey(uint32_t uid, const char* suffix) {
  return "[KPI-GrpBaseInfo]UID-" + std::to_string(uid) + suffix;
}

std::string GrpMemberInfoKey(uint32_t uid, uint32_t gfid, const char* suffix) {
  return "[KPI-GrpMemberInfo]UID-" + std::to_string(uid) + ",GFID-" + std::to_string(gfid) + suffix;
}

}  // namespace

// Wire body of one statistics report: the three lists marshal in the order single, fail, success,
// and unmarshal reads them back in that same order.
struct CImTroubleShot::Report : sox::Marshallable {
  std::vector<imdatasv::ImageStatsSingleRecord> single;
  std::vector<imdatasv::ImageStatsFailRecord> fail;
  std::vector<imdatasv::ImageStatsSuccessRecord> success;

  void marshal(sox::Pack& pk) const override { pk << single << fail << success; }
  void unmarshal(const sox::Unpack& up) override { up >> single >> fail >> success; }
  void clear() {
    single.clear();
    fail.clear();
    success.clear();
  }
};

// Arms the report timer at construction, so the timer registry must already exist; the destructor
// kills it so no tick reaches a destroyed object.
CImTroubleShot::CImTroubleShot() { reportTimerId_ = WinTimerRegistry::SetTimer(kReportIntervalMs, this); }

CImTroubleShot::~CImTroubleShot() { WinTimerRegistry::KillTimer(reportTimerId_); }

void CImTroubleShot::DoImageStaticsShotNotify(const imdatasv::ImageStatsFailRecord& record) {
  // Records only queue here; nothing is sent until the next report tick.
  failStats_.push_back(record);
  ModuleLog::Write(1,
                   "[CImTroubleShot::DoImageStaticsShotNotify][FinalFail]Add image "
                   "statics:action(%u),type(%u),errcode(%u,%u),name(%s).",
                   record.action, record.type, record.errcode1, record.errcode2, record.name.c_str());
}

void CImTroubleShot::DoImageStaticsShotNotify(const imdatasv::ImageStatsSingleRecord& record) {
  singleStats_.push_back(record);
  ModuleLog::Write(1,
                   "[CImTroubleShot::DoImageStaticsShotNotify][Single]Add image "
                   "statics:action(%u),type(%u),result(%u),errcode(%u),name(%s).",
                   record.action, record.type, record.result, record.errcode, record.name.c_str());
}

void CImTroubleShot::DoImageStaticsShotNotify(const imdatasv::ImageStatsSuccessRecord& record) {
  successStats_.push_back(record);
  ModuleLog::Write(1,
                   "[CImTroubleShot::DoImageStaticsShotNotify][FinalSuccess]Add image "
                   "statics:action(%u),type(%u),timeused(%u)ms,name(%s).",
                   record.action, record.type, record.timeused, record.name.c_str());
}

void CImTroubleShot::DoImageTroubleShotNotify(const imdatasv::ImageTroubleShotRecord& record) {
  // Sent at once with no queueing; on failure the record is logged at level 3 and not kept.
  if (Send(kImageTroubleUri, record)) {
    ModuleLog::Write(1, "[CImTroubleShot::DoImageTroubleShotNotify]Success to send out image troubleshot msg(%s).",
                     record.text4.c_str());
  } else {
    ModuleLog::Write(3, "[CImTroubleShot::DoImageTroubleShotNotify]Failed to send out image troubleshot msg(%s)!",
                     record.text4.c_str());
  }
}

void CImTroubleShot::OnSetTimeout(uint32_t kind, const std::string& key) {
  if (kind != kHostTimeoutKind) {
    ModuleLog::Write(3, "[CImTroubleShot::OnSetTimeout]Invalid kpi type(%u) set from ui!", kind);
    return;
  }
  // With no monitor set the call is dropped silently and not remembered for a monitor given later.
  if (auto* monitor = monitor_.get()) monitor->SetTimeout(kind, key, kHostTimeoutMs);
}

void CImTroubleShot::OnSetExpectCount(uint32_t kind, const std::string& key, uint32_t count) {
  // Kinds 2 and 6 are accepted here, while OnSetTimeout and OnUnSetTimeout take only kind 6.
  if (kind != kGroupBaseInfoKind && kind != kHostTimeoutKind) {
    ModuleLog::Write(3, "[CImTroubleShot::OnSetExpectCount]Invalid kpi type(%u) set from ui!", kind);
    return;
  }
  if (auto* monitor = monitor_.get()) monitor->SetResCount(kind, key, count);
}

void CImTroubleShot::OnUnSetTimeout(uint32_t kind, const std::string& key, uint32_t res) {
  if (kind != kHostTimeoutKind) {
    ModuleLog::Write(3, "[CImTroubleShot::OnUnSetTimeout]Invalid kpi type(%u) set from ui!", kind);
    return;
  }
  if (auto* monitor = monitor_.get()) monitor->UnSetTimeout(kind, key, res);
}

std::string CImTroubleShot::MakeGrpKeyFSimProps(uint32_t uid) { return GrpBaseInfoKey(uid, ":FSimProps"); }

std::string CImTroubleShot::MakeGrpKeyGSimProps(uint32_t uid) { return GrpBaseInfoKey(uid, ":GSimProps"); }

std::string CImTroubleShot::MakeMemberKeyOnlineState(uint32_t uid, uint32_t gfid) {
  return GrpMemberInfoKey(uid, gfid, ":GMemOnlineState");
}

std::string CImTroubleShot::MakeMemberKeySimInfo(uint32_t uid, uint32_t gfid) {
  return GrpMemberInfoKey(uid, gfid, ":GMemSimInfo");
}

void CImTroubleShot::DoActionStatsFailNotify(uint32_t kind, const std::string& key) {
  if (kind < kFirstActionFailKind || kind > kLastActionFailKind) {
    ModuleLog::Write(3, "[CImTroubleShot::DoActionStatsFailNotify]Invalid kpi type(%u) set from ui!", kind);
    return;
  }
  // The failure is stamped with the current tick count.
  if (auto* monitor = monitor_.get()) monitor->SetFailure(kind, key, hostloop::GetTickCount());
}

void CImTroubleShot::markKpiActivity() {
  if (auto* monitor = monitor_.get()) monitor->markKpiActivity();
}

void CImTroubleShot::SetVersion(const std::u16string& version) {
  if (auto* monitor = monitor_.get()) monitor->SetVersion(version);
}

void CImTroubleShot::OnTimer(uint32_t id) {
  // Ticks of any other timer id are ignored.
  if (id == reportTimerId_) DoCheckImageStaticsReport();
}

void CImTroubleShot::DoCheckImageStaticsReport() {
  Report report;
  uint32_t moved = 0;
  // Each pass takes up to 2 single, 1 fail and 1 success record, interleaving the kinds, and a
  // report goes out once it holds 8 or more or the queues are empty. With 10 single, 1 fail and 10
  // success pending, passes reach 4, 7, 10 and send 6,1,3; then 3, 6, 7, 8 and send 4,0,4; then
  // the last 3 success records.
  while (PendingCount() != 0) {
    moved += MoveFront(singleStats_, report.single, kSinglePerPass);
    moved += MoveFront(failStats_, report.fail, kFailPerPass);
    moved += MoveFront(successStats_, report.success, kSuccessPerPass);
    if (moved >= kReportMinRecords || PendingCount() == 0) {
      SendReport(report, moved);
      // The report is cleared whether or not the send succeeded, so the records of a refused
      // report are lost.
      report.clear();
      moved = 0;
    }
  }
}

void CImTroubleShot::SendReport(Report& report, uint32_t moved) {
  // Sizes are taken for the log line, which shows the total followed by the single, fail and
  // success counts.
  const auto single = static_cast<uint32_t>(report.single.size());
  const auto fail = static_cast<uint32_t>(report.fail.size());
  const auto success = static_cast<uint32_t>(report.success.size());
  if (Send(kImageStatsUri, report)) {
    ModuleLog::Write(1, "[CImTroubleShot::DoCheckImageStaticsReport]Success to send out image statics msg(size:%u=%u,%u,%u).",
                     moved, single, fail, success);
  } else {
    ModuleLog::Write(3, "[CImTroubleShot::DoCheckImageStaticsReport]Failed to send out image statics msg(size:%u=%u,%u,%u).",
                     moved, single, fail, success);
  }
}

// False when there is no link, the link refuses, or the body does not fit its fields.
bool CImTroubleShot::Send(uint32_t uri, const sox::Marshallable& body) {
  IRequestSender* sender = link_.get();
  // Without a link the send fails before any packet is built.
  if (sender == nullptr) return false;
  try {
    RequestPacket packet(uri, body);
    return sender->send(packet);
  } catch (const sox::PackError&) {
    return false;
  }
}

}  // namespace protocol::im
