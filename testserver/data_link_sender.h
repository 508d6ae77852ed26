#pragma once
// The sending side of a data link UDP download, paced the way the client
// paces an upload: 1024-byte chunks and then the end marker, a window that
// grows on every acknowledgement and is set back on every 500 ms tick to the
// bytes acknowledged per tick, at most 50 chunks outstanding counting the
// oldest, new chunks only on an in-order acknowledgement, the lowest missing
// chunk sent again on a gap, and a timed resend after 800 ms. Written apart
// from the module's worker on purpose, as testserver/wire.h is: a mistake
// made on one side shows up against the other. The caller serialises the
// calls and sends what they return; times are milliseconds of any clock that
// does not go back.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testserver {

class DataLinkSender {
 public:
  static constexpr uint32_t kChunkBytes = 1024;
  static constexpr uint32_t kTickMs = 500;
  static constexpr uint32_t kResendAfterMs = 800;
  static constexpr uint32_t kResendPerTick = 5;
  static constexpr uint32_t kMaxOutstandingBytes = 51200;
  static constexpr uint32_t kMinThreshold = 2048;
  static constexpr uint32_t kFirstWindow = 1024;
  static constexpr size_t kMaxBuckets = 11;

  using Datagrams = std::vector<std::string>;

  // `image` null: the end marker alone, carrying `result`.
  DataLinkSender(std::string guid, std::shared_ptr<const std::string> image, uint16_t result);

  // The first chunk.
  Datagrams start(uint32_t nowMs);
  Datagrams onAck(uint32_t seq, uint32_t nowMs);
  Datagrams onTick(uint32_t nowMs);

  // The end marker went out and everything sent is acknowledged.
  bool done() const { return ended_ && unacked_.empty(); }
  uint32_t window() const { return window_; }
  uint32_t threshold() const { return threshold_; }
  size_t outstanding() const { return unacked_.size(); }

 private:
  struct Sent {
    uint32_t tick = 0;
    uint32_t payloadBytes = 0;
    std::string datagram;
  };

  // False once the end marker has gone.
  bool sendNext(uint32_t nowMs, Datagrams& out);

  std::string guid_;
  std::shared_ptr<const std::string> image_;
  uint16_t result_;
  std::map<uint32_t, Sent> unacked_;
  uint32_t next_ = 0;
  size_t offset_ = 0;
  bool ended_ = false;
  uint32_t lastGap_ = 0;
  uint32_t gapCount_ = 0;
  uint32_t threshold_ = kMinThreshold;
  uint32_t inFlight_ = 0;
  uint32_t window_ = kFirstWindow;
  std::list<uint32_t> buckets_{0};
};

}  // namespace testserver
