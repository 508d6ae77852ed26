/*
 * Carries one worker from login to the end of its transfer. Start sends the same login over UDP
 * and TCP, and OnLoginRes keeps whichever transport answers first. A UDP upload sends chunks paced
 * by acknowledgements in OnTransmitAck and by the 500 ms OnTick. A download is put back in order
 * by OnTransmitData and handed to the task through Finish. chunks_ serves both directions: on
 * upload it holds sent chunks until they are acknowledged, and on download it holds packets that
 * arrived early.
 */
#include "services/imdata/im_data_service_task_worker.h"

#include <algorithm>
#include <numeric>

#include "engine/module_log.h"
#include "engine/shared_packets.h"
#include "platform/host_loop.h"
#include "services/imdata/im_data_dispatcher.h"
#include "services/imdata/im_data_packets.h"
#include "services/imdata/im_data_service.h"
#include "services/imdata/im_data_service_task.h"

namespace protocol::imdatasv {
namespace {

constexpr int kInfo = 1;
constexpr int kError = 3;
// This result code goes into the upload end marker and into the download finish echo; a download
// whose end marker carries it after an unparsable chunk is reported as kResultCorrupt instead.
constexpr uint16_t kOk = 200;

}  // namespace

CImDataServiceTaskWorker::CImDataServiceTaskWorker(std::string guid, ImDataServiceTask* task,
                                                   ImDataDispatcher* dispatcher)
    : guid_(std::move(guid)), task_(task), dispatcher_(dispatcher) {}

// The timer is killed first so no tick reaches a worker being destroyed; then both connections and
// the dispatcher's timers go, since the dispatcher belongs to the task and outlives the worker.
CImDataServiceTaskWorker::~CImDataServiceTaskWorker() {
  Stop();
  dispatcher_->DestroyTcpConn();
  dispatcher_->DestroyUdpConn();
  dispatcher_->KillTimers();
}

void CImDataServiceTaskWorker::Stop() {
  if (timer_ != 0) WinTimerRegistry::KillTimer(timer_);
  timer_ = 0;
}

void CImDataServiceTaskWorker::SetParams(uint32_t uid, const std::string& cookie, uint32_t type,
                                         const std::string& url, const std::string& file, const std::string& data,
                                         const std::string& context, uint32_t retryCount) {
  uid_ = uid;
  cookie_ = cookie;
  type_ = type;
  url_ = url;
  file_ = file;
  // Only uploads keep the bytes; a download starts with an empty data_ that collects the received
  // chunks, so its login carries dataLength 0.
  data_ = type == CImDataService::kTypeUpload ? data : std::string();
  context_ = context;
  retryCount_ = retryCount;
}

// Returns false before touching any connection when CheckAddr fails; loggedIn_ is cleared so that
// the first login answer decides the transport.
bool CImDataServiceTaskWorker::Start() {
  if (!dispatcher_->CheckAddr()) return false;
  dispatcher_->DestroyTcpConn();
  dispatcher_->DestroyUdpConn();
  dispatcher_->RandomSelectAddr();
  dispatcher_->ConnectTcp();
  dispatcher_->ConnectUdp();
  loggedIn_ = false;
  ImDataLogin login;
  login.type = static_cast<uint8_t>(type_);
  login.guid = guid_;
  login.uid = uid_;
  login.retryCount = retryCount_;
  login.dataLength = static_cast<uint32_t>(data_.size());
  login.cookie = cookie_;
  login.url = url_;
  login.file = file_;
  login.taskId = task_->idText();
  dispatcher_->SendUdp(kUriUdpLogin, login);
  dispatcher_->SendTcp(kUriTcpLogin, login);
  return true;
}

void CImDataServiceTaskWorker::OnLoginRes(bool udp) {
  const char* fn = udp ? "protocol::imdatasv::CImDataServiceTaskWorker::OnUdpDataLinkdLoginRes"
                       : "protocol::imdatasv::CImDataServiceTaskWorker::OnTcpDataLinkdLoginRes";
  // A later answer, whether from the other transport or a repeat, is only logged, so the transport
  // chosen first stays.
  if (loggedIn_) {
    ModuleLog::Write(kInfo, "[CImDataServiceTaskWorker::%s] Has login already. Url(%s)", fn, url_.c_str());
    return;
  }
  ModuleLog::Write(kInfo, "[CImDataServiceTaskWorker::%s] Login success. Url(%s)", fn, url_.c_str());
  loggedIn_ = true;
  udp_ = udp;
  if (udp) {
    dispatcher_->DestroyTcpConn();
  } else {
    dispatcher_->DestroyUdpConn();
  }
  if (type_ == CImDataService::kTypeUpload) {
    // UDP upload state is reset here: the window starts at 1024 bytes, the threshold at 2048, with
    // one empty rate bucket and the 500 ms tick running. TCP uses none of this.
    if (udp) {
      seq_ = 0;
      Stop();
      timer_ = WinTimerRegistry::SetTimer(kTickMs, this);
      offset_ = 0;
      lastGap_ = 0;
      gapCount_ = 0;
      threshold_ = kMinThreshold;
      inFlight_ = 0;
      window_ = kFirstWindow;
      buckets_.assign(1, 0);
    }
    // Over UDP this sends only the first chunk; later chunks follow from acknowledgements or from
    // the tick when nothing is outstanding.
    SendNextChunk();
  } else if (type_ == CImDataService::kTypeDownload) {
    // For downloads seq_ is the next expected sequence number.
    seq_ = 0;
    DownloadStart();
  }
}

void CImDataServiceTaskWorker::DownloadStart() {
  const CImDataServicePacket start(guid_, uid_);
  if (udp_) {
    dispatcher_->SendUdp(kUriUdpDownloadStart, start);
    dispatcher_->SendUdp(kUriUdpDownloadStart, start);
  } else {
    dispatcher_->SendTcp(kUriTcpDownloadStart, start);
  }
}

void CImDataServiceTaskWorker::SendData(uint32_t seq, const ChunkEntry& entry) {
  ImDataTransmitData packet;
  packet.guid = guid_;
  packet.uid = uid_;
  packet.seq = seq;
  packet.innerUri = entry.innerUri;
  packet.payload = entry.payload;
  dispatcher_->SendUdp(kUriTransmitData, packet);
}

bool CImDataServiceTaskWorker::SendNextChunk() {
  if (!udp_) {
    ImDataUploadReq req;
    req.uid = uid_;
    req.cookie = cookie_;
    req.url = url_;
    req.file = file_;
    req.s4 = task_->idText();
    // Lent to the request, not copied: an image can be megabytes.
    req.data.swap(data_);
    dispatcher_->SendTcp(kUriUploadReq, req);
    // Swapped back so data_ holds the image again after the request is sent.
    data_.swap(req.data);
    return true;
  }
  // kEndOffset means the end marker has gone, so there is nothing left to send.
  if (offset_ == kEndOffset) return false;
  ChunkEntry entry;
  entry.tick = hostloop::GetTickCount();
  bool more = true;
  // Example: 2500 bytes give chunks at offsets 0, 1024 and 2048 as seqs 0 to 2, the last holding
  // 452 bytes, and then the end marker as seq 3. An empty image sends only the end marker, at seq
  // 0.
  if (offset_ >= data_.size()) {
    entry.innerUri = kUriTransmitEnd;
    sox::PacketToString(ImDataTransmitFinish(guid_, kOk), entry.payload);
    offset_ = kEndOffset;
    more = false;
  } else {
    StringPacket chunk;
    chunk.text = data_.substr(offset_, kChunkBytes);
    entry.innerUri = kUriChunk;
    sox::PacketToString(chunk, entry.payload);
    offset_ += kChunkBytes;
  }
  // inFlight_ counts packed payload sizes, not raw image bytes. The entry stays in chunks_ under
  // its seq until it is acknowledged.
  const uint32_t seq = seq_++;
  inFlight_ += static_cast<uint32_t>(entry.payload.size());
  const ChunkEntry& stored = chunks_[seq] = std::move(entry);
  SendData(seq, stored);
  return more;
}

// Unknown or already acknowledged seqs are ignored. Acknowledged bytes leave inFlight_ (clamped at
// 0) and are added to the newest rate bucket. At or under the threshold the window grows by 2048;
// above it, it grows by 1048576/window+1024, so a window of 4096 becomes 4096+256+1024=5376.
void CImDataServiceTaskWorker::OnTransmitAck(uint32_t n) {
  auto it = chunks_.find(n);
  if (it == chunks_.end()) return;
  const uint32_t length = static_cast<uint32_t>(it->second.payload.size());
  inFlight_ = inFlight_ > length ? inFlight_ - length : 0;
  if (!buckets_.empty()) buckets_.back() += length;
  window_ = window_ <= threshold_ ? window_ + 2048 : window_ + 1048576 / window_ + 1024;
  // An ack of the lowest outstanding seq sends new chunks while in-flight bytes stay under the
  // window and fewer than 50 chunks (51200 bytes) lie between n and the next seq.
  if (n == chunks_.begin()->first) {
    while (inFlight_ < window_) {
      if (static_cast<uint64_t>(seq_ - n) * kChunkBytes >= kMaxOutstandingBytes) break;
      if (!SendNextChunk()) break;
    }
  } else {
    // An ack above a gap fast-resends the lowest unacknowledged chunk. Repeats with the same
    // lowest seq are counted: it is resent while the count is below 5, then only at 10, 20 and so
    // on.
    const uint32_t lowest = chunks_.begin()->first;
    if (lowest == lastGap_) {
      ++gapCount_;
    } else {
      lastGap_ = lowest;
      gapCount_ = 0;
    }
    if (gapCount_ < 5 || gapCount_ % 10 == 0) SendData(lowest, chunks_.begin()->second);
  }
  // Erased last so that the begin() comparisons above still see n in the map.
  chunks_.erase(n);
}

void CImDataServiceTaskWorker::OnTimer(uint32_t id) {
  if (id != 0 && id == timer_) OnTick();
}

// The threshold becomes the average number of bytes acknowledged per bucket, with 2048 as its
// floor, and the window falls back to it. Buckets of 3000, 5000 and 0 give 2666. At most 11
// buckets are kept: each tick pushes an empty one and drops the oldest once the list is full.
void CImDataServiceTaskWorker::OnTick() {
  if (!buckets_.empty()) {
    const uint64_t sum = std::accumulate(buckets_.begin(), buckets_.end(), uint64_t{0});
    threshold_ = std::max<uint32_t>(static_cast<uint32_t>(sum / buckets_.size()), kMinThreshold);
  }
  window_ = threshold_;
  const bool full = buckets_.size() > kMaxBuckets - 1;
  buckets_.push_back(0);
  if (full) buckets_.pop_front();
  const uint32_t now = hostloop::GetTickCount();
  uint32_t looked = 0;
  // Only the five lowest outstanding chunks are checked; those stamped at least 800 ms ago are
  // resent. The unsigned difference stays correct when the tick count wraps.
  for (auto it = chunks_.begin(); it != chunks_.end() && looked < kResendPerTick; ++it, ++looked) {
    if (now - it->second.tick >= kResendAfterMs) SendData(it->first, it->second);
  }
  // With nothing outstanding the next chunk goes, which restarts a stalled upload; after the end
  // marker is acknowledged, SendNextChunk returns at once.
  if (chunks_.empty()) SendNextChunk();
}

// An unparsable chunk still counts, so the sequence moves on, but the image is marked corrupt.
// Passing kMaxImageBytes ends the download with kResultTooLarge and an empty image, and done_
// makes later packets only acknowledged.
bool CImDataServiceTaskWorker::Append(const std::string& payload) {
  StringPacket chunk;
  if (!sox::StringToPacket(payload, chunk)) {
    corrupt_ = true;
    return true;
  }
  if (data_.size() + chunk.text.size() > kMaxImageBytes) {
    ModuleLog::Write(kError, "[CImDataServiceTaskWorker::%s] Image beyond %zu bytes. Url(%s)",
                     "protocol::imdatasv::CImDataServiceTaskWorker::OnTransmitData", kMaxImageBytes, url_.c_str());
    done_ = true;
    chunks_.clear();
    task_->OnReceiveDone(std::string(), kResultTooLarge);
    return false;
  }
  data_ += chunk.text;
  return true;
}

// The result comes from the end marker, or is kResultCorrupt when the marker cannot be parsed. The
// task receives the image before the finish echo is sent, twice, over UDP.
void CImDataServiceTaskWorker::Finish(const std::string& payload) {
  ImDataTransmitFinish end;
  uint32_t result = sox::StringToPacket(payload, end) ? end.resCode : kResultCorrupt;
  if (corrupt_ && result == kOk) result = kResultCorrupt;
  done_ = true;
  chunks_.clear();
  task_->OnReceiveDone(data_, result);
  const ImDataTransmitFinish finish(guid_, kOk);
  dispatcher_->SendUdp(kUriTransmitFinish, finish);
  dispatcher_->SendUdp(kUriTransmitFinish, finish);
}

void CImDataServiceTaskWorker::Ack(uint32_t seq) { dispatcher_->SendUdp(kUriTransmitAck, CImDataServicePacket(guid_, seq)); }

void CImDataServiceTaskWorker::OnTransmitData(uint32_t n, uint32_t innerUri, const std::string& payload) {
  if (done_) {
    Ack(n);
    return;
  }
  // An in-order chunk is appended, then held packets continuing the run are drained from chunks_
  // in key order; a held end marker at the next seq finishes the download.
  if (n == seq_) {
    if (innerUri == kUriChunk) {
      if (!Append(payload)) return;
      ++seq_;
      for (auto it = chunks_.begin(); it != chunks_.end();) {
        if (it->first != seq_) {
          ++it;
          continue;
        }
        if (it->second.innerUri == kUriTransmitEnd) {
          const std::string end = it->second.payload;
          Finish(end);
          break;
        }
        if (it->second.innerUri != kUriChunk) {
          ++it;
          continue;
        }
        if (!Append(it->second.payload)) return;
        ++seq_;
        it = chunks_.erase(it);
      }
    } else if (innerUri == kUriTransmitEnd) {
      Finish(payload);
    }
  } else if (n - seq_ > kReorderSpan) {
    // Below the expected number (wrapped) it is only acknowledged; far ahead it is dropped.
    if (static_cast<int32_t>(n - seq_) > 0) return;
  } else {
    // Within the span ahead of seq_, a packet is held until the gap fills; emplace keeps the first
    // copy of a duplicate.
    chunks_.emplace(n, ChunkEntry{hostloop::GetTickCount(), innerUri, payload});
  }
  // Everything reaching here is acknowledged, including packets behind seq_ and packets being
  // held.
  Ack(n);
}

}  // namespace protocol::imdatasv
