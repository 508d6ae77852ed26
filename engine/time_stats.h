#pragma once
// Response timing: the time between 19 kinds of requests and their answers,
// measured with the high-resolution counter. Links stamp what they send, the
// dispatcher matches what arrives. The newest 1024 records are kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace protocol {

struct ResponseTimeRecord {
  uint32_t requestUri = 0;
  uint32_t responseUri = 0;
  uint32_t elapsedMs = 0;
  // The link the answer came over; 0 for packets delivered without a link.
  uint32_t address = 0;
  uint16_t port = 0;
};

class timeStats {
 public:
  static constexpr size_t kMaxRecords = 1024;

  // Created on first use; lives to the end of the process.
  static timeStats& instance();

  // Remembers when a measured request was last sent.
  void stampRequest(uint32_t uri);
  // Whether `uri` answers a request that was stamped and not answered yet:
  // when false, matchResponse would record nothing.
  bool timesResponse(uint32_t uri) const;
  // Records the time since the matching request's stamp, if there is one.
  void matchResponse(uint32_t uri, uint32_t address, uint16_t port);

  // The kept records, oldest first.
  std::vector<ResponseTimeRecord> records() const;
  // Forgets stamps and records.
  void clear();

 private:
  timeStats();

  std::unordered_map<uint32_t, int64_t> sendStamps_;  // request URI -> counter at send
  int64_t frequency_;
  std::array<ResponseTimeRecord, kMaxRecords> records_{};
  size_t next_ = 0;   // slot of the next record
  size_t count_ = 0;  // records held
};

}  // namespace protocol
