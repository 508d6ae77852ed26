/*
 * Measures response times for a fixed set of request/response URI pairs. stampRequest stores the
 * high-resolution counter for a measured request URI; matchResponse maps an arriving URI back to
 * its request, turns the counter difference into milliseconds, drops the stamp and writes a record
 * into a ring of kMaxRecords slots. The pair table is sorted at compile time once by each URI, so
 * both lookups are a binary search.
 */
#include "engine/time_stats.h"

#include <algorithm>

#include "engine/module_log.h"
#include "platform/host_loop.h"

namespace protocol {

namespace {

struct UriPair {
  uint32_t request;
  uint32_t response;
};

// No request URI and no response URI appears twice, so each lookup finds at most one pair; some
// pairs answer with their own URI.
constexpr std::array<UriPair, 19> kPairs = {{
    {4353, 29185},   {6916, 2308},    {212738, 205314}, {205570, 205826}, {209922, 210178},
    {210690, 212994}, {25346, 25346},  {25090, 25090},   {8450, 8450},     {8706, 8706},
    {16647, 16647},  {16903, 16903},  {12546, 12546},   {12290, 12290},   {43010, 43010},
    {17410, 17410},  {11010, 19202},  {42242, 42498},   {264, 71944},
}};

// Every received packet is looked up: a binary search over a sorted array
// costs a few compares where a hash lookup costs a division.
template <uint32_t UriPair::*Key>
constexpr std::array<UriPair, kPairs.size()> SortedBy() {
  auto sorted = kPairs;
  std::sort(sorted.begin(), sorted.end(), [](const UriPair& a, const UriPair& b) { return a.*Key < b.*Key; });
  return sorted;
}
constexpr auto kByRequest = SortedBy<&UriPair::request>();
constexpr auto kByResponse = SortedBy<&UriPair::response>();

template <uint32_t UriPair::*Key>
const UriPair* Find(const std::array<UriPair, kPairs.size()>& sorted, uint32_t uri) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), uri,
                                   [](const UriPair& p, uint32_t v) { return p.*Key < v; });
  // lower_bound gives the first entry not below `uri`; it counts as a hit only if its key equals
  // `uri`.
  return it != sorted.end() && (*it).*Key == uri ? &*it : nullptr;
}

}  // namespace

timeStats& timeStats::instance() {
  // Allocated and never deleted, so the object stays usable while other static objects are
  // destroyed at exit.
  static timeStats* const stats = new timeStats();
  return *stats;
}

timeStats::timeStats() : frequency_(hostloop::QueryPerformanceFrequency()) {
  ModuleLog::Write(1, "timeStats: Create a new instance");
}

void timeStats::stampRequest(uint32_t uri) {
  // Unmeasured URIs stop here, so the map only ever holds request URIs from the table.
  if (Find<&UriPair::request>(kByRequest, uri) == nullptr) return;
  sendStamps_[uri] = hostloop::QueryPerformanceCounter();
}

bool timeStats::timesResponse(uint32_t uri) const {
  const UriPair* pair = sendStamps_.empty() ? nullptr : Find<&UriPair::response>(kByResponse, uri);
  return pair != nullptr && sendStamps_.count(pair->request) != 0;
}

void timeStats::matchResponse(uint32_t uri, uint32_t address, uint16_t port) {
  const UriPair* pair = Find<&UriPair::response>(kByResponse, uri);
  if (pair == nullptr) return;
  const uint32_t request = pair->request;
  const auto stamp = sendStamps_.find(request);
  if (stamp == sendStamps_.end()) return;
  const uint64_t ticks = static_cast<uint64_t>(hostloop::QueryPerformanceCounter() - stamp->second);
  // Whole milliseconds, rounded down: with a frequency of 10,000,000 and 405,000 ticks,
  // 405,000,000 / 10,000,000 gives 40.
  const auto elapsed = static_cast<uint32_t>(ticks * 1000 / static_cast<uint64_t>(frequency_));
  sendStamps_.erase(stamp);
  records_[next_] = ResponseTimeRecord{request, uri, elapsed, address, port};
  next_ = (next_ + 1) % kMaxRecords;
  if (count_ < kMaxRecords) ++count_;
}

std::vector<ResponseTimeRecord> timeStats::records() const {
  std::vector<ResponseTimeRecord> out;
  out.reserve(count_);
  // After 3000 records, next_ is 3000 % 1024 = 952 and count_ is 1024, so first is 952, the slot
  // of record 1976, the oldest one kept; before the ring wraps, next_ equals count_ and first is
  // 0.
  const size_t first = (next_ + kMaxRecords - count_) % kMaxRecords;
  for (size_t i = 0; i < count_; ++i) out.push_back(records_[(first + i) % kMaxRecords]);
  return out;
}

void timeStats::clear() {
  sendStamps_.clear();
  // Old records stay in the array; a count_ of 0 hides them from records().
  next_ = 0;
  count_ = 0;
}

}  // namespace protocol
