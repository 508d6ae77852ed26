// CImDataService: the image statistics records of finished transfers.
#include <limits>

#include "engine/module_log.h"
#include "login/image_stats_record.h"
#include "chatcore/trouble_shot.h"
#include "services/imdata/im_data_service.h"
#include "services/imdata/im_data_service_task.h"

namespace protocol::imdatasv {
namespace {

// kOk is the only result code that produces a success record; any other code produces a failure
// record.
constexpr uint32_t kOk = 200;

// The decimal number a file name starts with (as atol reads it), saturated at u32.
uint32_t LeadingSize(const std::string& name) {
  // Parsing stops at the first non-digit, so "1024_a.jpg" gives 1024 and "a.jpg" gives 0. The
  // check after each digit keeps the value below ten times 2^32, so the u64 never overflows, and a
  // longer number returns the u32 maximum.
  uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// The substring tests run in order, so a url holding both "upl" and "snd" gives 0, and a url
// holding none of the three gives 255.
uint32_t CImDataService::GetUrlType(const std::string& url) {
  if (url.find("upl") != std::string::npos) return 0;
  if (url.find("sml") != std::string::npos) return 1;
  if (url.find("snd") != std::string::npos) return 2;
  return 255;
}

// isp_ starts at 0, which falls to the default and gives 2, the same as any carrier other than 1
// or 2.
uint32_t CImDataService::GetIspCode() const {
  switch (isp_) {
    case 1: return 0;
    case 2: return 1;
    default: return 2;
  }
}

// The shared fields are set once in base and then copied into the base part of the success or
// failure record. timeUsed and age start at 0 because GetTimeCostAndImageAge leaves them alone
// when no task of the url's key is listed.
void CImDataService::Report(uint32_t action, uint32_t result, const std::string& url, const std::string& name,
                            uint32_t size) {
  ImageStatsRecord base;
  base.action = action;
  base.type = GetUrlType(url);
  base.name = name;
  base.isp = GetIspCode();
  base.protocol = "UDP";
  uint32_t timeUsed = 0;
  uint64_t age = 0;
  if (result == kOk) {
    ImageStatsSuccessRecord record;
    static_cast<ImageStatsRecord&>(record) = base;
    record.size = size;
    GetTimeCostAndImageAge(url, timeUsed, age);
    record.timeused = timeUsed;
    record.age = action == kTypeDownload ? age : 0;
    if (troubleShot_) troubleShot_->DoImageStaticsShotNotify(record);
    return;
  }
  ImageStatsFailRecord record;
  static_cast<ImageStatsRecord&>(record) = base;
  // A failure keeps the size only for uploads and the age only for downloads. The code goes into
  // errcode1 for isp 1, into errcode2 for isp 2, and into neither field otherwise.
  record.size = action == kTypeUpload ? size : 0;
  if (action == kTypeDownload) {
    GetTimeCostAndImageAge(url, timeUsed, age);
    record.age = age;
  }
  if (isp_ == 1) record.errcode1 = result;
  if (isp_ == 2) record.errcode2 = result;
  if (troubleShot_) troubleShot_->DoImageStaticsShotNotify(record);
}

void CImDataService::StatTroubleData(uint32_t uri, const DataLinkdHeader& answer) {
  std::string cost;
  if (!answer.hops.empty()) {
    // Hop timestamps 100 and 160 log Time=60; with no hops, an empty text is logged.
    cost = "Server cost (Time=" + std::to_string(answer.hops.back().timestamp - answer.hops.front().timestamp) + ")";
  }
  ModuleLog::Write(1, "[CImDataService::%s] %s", "protocol::imdatasv::CImDataService::StatTroubleData", cost.c_str());
  if (uri == kUriUploadRes) {
    const auto& res = static_cast<const ImDataUploadRes&>(answer);
    const std::string name = FileKey(res.url);
    // The size is read from the leading digits of the url's last segment, so ".../2048_x.png"
    // reports 2048.
    Report(kTypeUpload, res.resCode, res.url, name, LeadingSize(name));
  } else {
    const auto& res = static_cast<const ImDataDownloadRes&>(answer);
    Report(kTypeDownload, res.resCode, res.url, FileKey(res.url), static_cast<uint32_t>(res.data.size()));
  }
}

void CImDataService::StatUdpTroubleData(const ImDataServiceTask& task) {
  if (task.type() == kTypeAlive) return;
  Report(task.type(), task.resCode(), task.url(), task.file(), static_cast<uint32_t>(task.data().size()));
}

}  // namespace protocol::imdatasv
