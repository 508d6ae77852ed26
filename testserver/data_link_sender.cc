/*
 * Produces the datagrams of one UDP download and decides when each goes out. sendNext cuts the
 * next chunk or the end marker and keeps it in unacked_ under its sequence number. onAck frees its
 * bytes, grows the window, and then either sends more or resends the lowest missing one. onTick
 * resets the window from the bytes acknowledged per tick and resends stale chunks.
 */
#include "testserver/data_link_sender.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kUriTransmitData = 5217;
constexpr uint32_t kUriChunk = 4961;
constexpr uint32_t kUriTransmitEnd = 5729;

// One write of the whole datagram: the server must not be the slow end.
std::string DataDatagram(const std::string& guid, uint32_t seq, uint32_t inner, std::string_view payload) {
  WireWriter w;
  w.reserve(kHeaderBytes + 18 + guid.size() + payload.size());
  w.u32(0).u32(kUriTransmitData).u16(kResOk);
  w.varstr(guid).u32(0).u32(seq).u32(inner).varstr(payload);
  // The length covers the whole datagram, header included, so it is written last over the zero
  // placeholder.
  w.patchU32(0, static_cast<uint32_t>(w.bytes().size()));
  return w.take();
}

}  // namespace

DataLinkSender::DataLinkSender(std::string guid, std::shared_ptr<const std::string> image, uint16_t result)
    : guid_(std::move(guid)), image_(std::move(image)), result_(result) {}

DataLinkSender::Datagrams DataLinkSender::start(uint32_t nowMs) {
  Datagrams out;
  sendNext(nowMs, out);
  return out;
}

bool DataLinkSender::sendNext(uint32_t nowMs, Datagrams& out) {
  if (ended_) return false;
  const size_t size = image_ ? image_->size() : 0;
  std::string payload;
  uint32_t inner = kUriChunk;
  if (offset_ >= size) {
    // With no image or an empty one, the first datagram is already the marker.
    payload = WireWriter().varstr(guid_).u16(result_).take();
    inner = kUriTransmitEnd;
    ended_ = true;
  } else {
    const std::string_view chunk = std::string_view(*image_).substr(offset_, kChunkBytes);
    payload = WireWriter().reserve(2 + chunk.size()).varstr(chunk).take();
    // Stepping a full chunk past a short last one still meets the end test. For example, 1025
    // bytes give chunk 0, then a one-byte chunk 1, then the marker as seq 2.
    offset_ += kChunkBytes;
  }
  const uint32_t seq = next_++;
  const uint32_t bytes = static_cast<uint32_t>(payload.size());
  // The payload is counted with its two-byte prefix, so a full chunk counts as 1026 bytes.
  inFlight_ += bytes;
  Sent& sent = unacked_[seq] = Sent{nowMs, bytes, DataDatagram(guid_, seq, inner, payload)};
  out.push_back(sent.datagram);
  return !ended_;
}

DataLinkSender::Datagrams DataLinkSender::onAck(uint32_t n, uint32_t nowMs) {
  Datagrams out;
  auto it = unacked_.find(n);
  if (it == unacked_.end()) return out;
  const uint32_t length = it->second.payloadBytes;
  inFlight_ = inFlight_ > length ? inFlight_ - length : 0;
  buckets_.back() += length;
  // Trace from the start: a window of 1024 is at most the threshold 2048, so it becomes 3072;
  // next, 3072 + 1048576/3072 + 1024 gives 4437.
  window_ = window_ <= threshold_ ? window_ + 2048 : window_ + 1048576 / window_ + 1024;
  // Only the lowest outstanding seq counts as in order. The entry is erased after this branch, so
  // the comparison with begin() still works.
  if (it == unacked_.begin()) {
    // At most 50 outstanding, n among them.
    while (inFlight_ < window_ && static_cast<uint64_t>(next_ - n) * kChunkBytes < kMaxOutstandingBytes &&
           sendNext(nowMs, out)) {
    }
  } else {
    const uint32_t lowest = unacked_.begin()->first;
    if (lowest == lastGap_) {
      ++gapCount_;
    } else {
      lastGap_ = lowest;
      gapCount_ = 0;
    }
    // The lowest is resent on gap counts 0 to 4, then on 10, 20 and so on.
    if (gapCount_ < 5 || gapCount_ % 10 == 0) out.push_back(unacked_.begin()->second.datagram);
  }
  unacked_.erase(it);
  return out;
}

DataLinkSender::Datagrams DataLinkSender::onTick(uint32_t nowMs) {
  Datagrams out;
  const uint64_t sum = std::accumulate(buckets_.begin(), buckets_.end(), uint64_t{0});
  // Averages every kept bucket, the current one included, and never goes below 2048; one tick of 3
  // x 1026 bytes gives 3078.
  threshold_ = std::max<uint32_t>(static_cast<uint32_t>(sum / buckets_.size()), kMinThreshold);
  window_ = threshold_;
  const bool full = buckets_.size() >= kMaxBuckets;
  buckets_.push_back(0);
  if (full) buckets_.pop_front();
  uint32_t looked = 0;
  for (auto it = unacked_.begin(); it != unacked_.end() && looked < kResendPerTick; ++it, ++looked) {
    // Only the five lowest outstanding are examined. A resend keeps its first send time, so a
    // stale chunk goes again on every tick.
    if (nowMs - it->second.tick >= kResendAfterMs) out.push_back(it->second.datagram);
  }
  // With nothing outstanding, one more datagram goes out; once the marker has gone, nothing does.
  if (unacked_.empty()) sendNext(nowMs, out);
  return out;
}

}  // namespace testserver
