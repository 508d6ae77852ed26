#include "engine/time_stats.h"

#include "engine/module_log.h"
#include "platform/host_loop.h"

namespace protocol {

namespace {

struct UriPair {
  uint32_t request;
  uint32_t response;
};

constexpr UriPair kPairs[] = {
    {4353, 29185},   {6916, 2308},    {212738, 205314}, {205570, 205826}, {209922, 210178},
    {210690, 212994}, {25346, 25346},  {25090, 25090},   {8450, 8450},     {8706, 8706},
    {16647, 16647},  {16903, 16903},  {12546, 12546},   {12290, 12290},   {43010, 43010},
    {17410, 17410},  {11010, 19202},  {42242, 42498},   {264, 71944},
};

}  // namespace

timeStats& timeStats::instance() {
  static timeStats* const stats = new timeStats();
  return *stats;
}

timeStats::timeStats() : frequency_(hostloop::QueryPerformanceFrequency()) {
  ModuleLog::Write(1, "timeStats: Create a new instance");
  for (const UriPair& p : kPairs) {
    pairs_.emplace(p.response, p.request);
    requestUris_.insert(p.request);
  }
}

void timeStats::stampRequest(uint32_t uri) {
  if (!requestUris_.contains(uri)) return;
  sendStamps_[uri] = hostloop::QueryPerformanceCounter();
}

void timeStats::matchResponse(uint32_t uri, uint32_t address, uint16_t port) {
  const auto pair = pairs_.find(uri);
  if (pair == pairs_.end()) return;
  const uint32_t request = pair->second;
  const auto stamp = sendStamps_.find(request);
  if (stamp == sendStamps_.end()) return;
  const uint64_t ticks = static_cast<uint64_t>(hostloop::QueryPerformanceCounter() - stamp->second);
  const auto elapsed = static_cast<uint32_t>(ticks * 1000 / static_cast<uint64_t>(frequency_));
  sendStamps_.erase(stamp);
  records_[next_] = ResponseTimeRecord{request, uri, elapsed, address, port};
  next_ = (next_ + 1) % kMaxRecords;
  if (count_ < kMaxRecords) ++count_;
}

std::vector<ResponseTimeRecord> timeStats::records() const {
  std::vector<ResponseTimeRecord> out;
  out.reserve(count_);
  const size_t first = (next_ + kMaxRecords - count_) % kMaxRecords;
  for (size_t i = 0; i < count_; ++i) out.push_back(records_[(first + i) % kMaxRecords]);
  return out;
}

void timeStats::clear() {
  sendStamps_.clear();
  next_ = 0;
  count_ = 0;
}

}  // namespace protocol
