#pragma once
// CImDataServiceTaskWorker: one login of a task to one data link server and
// the transfer after it. It logs in over TCP and UDP at once and goes on
// with whichever answers first. Over TCP an upload is one request; over UDP
// the image goes in 1024-byte chunks under a congestion window with an
// acknowledgement per chunk, fast and timed resends and an end marker. A UDP
// download puts the chunks back in order, acknowledges every packet it keeps
// and hands the image to its task. Owned by its task.

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "engine/limits.h"
#include "engine/win_timer_registry.h"

namespace protocol::imdatasv {

class ImDataDispatcher;
class ImDataServiceTask;

class CImDataServiceTaskWorker final : public WinTimerReceiver {
 public:
  static constexpr uint32_t kChunkBytes = 1024;
  static constexpr uint32_t kTickMs = 500;
  static constexpr uint32_t kResendAfterMs = 800;
  static constexpr uint32_t kResendPerTick = 5;
  static constexpr uint32_t kMaxOutstandingBytes = 51200;
  static constexpr uint32_t kMinThreshold = 2048;
  static constexpr uint32_t kFirstWindow = 1024;
  static constexpr size_t kMaxBuckets = 11;
  // Download bounds (engine/limits.h).
  static constexpr uint32_t kReorderSpan = kMaxImageReorderSpan;
  static constexpr size_t kMaxImageBytes = kMaxChatImageSize;
  static constexpr uint32_t kResultTooLarge = 413;
  static constexpr uint32_t kResultCorrupt = 422;
  static constexpr uint32_t kEndOffset = 0xFFFFFFFF;

  struct ChunkEntry {
    uint32_t tick = 0;
    uint32_t innerUri = 0;
    std::string payload;
  };

  CImDataServiceTaskWorker(std::string guid, ImDataServiceTask* task, ImDataDispatcher* dispatcher);
  ~CImDataServiceTaskWorker();
  CImDataServiceTaskWorker(const CImDataServiceTaskWorker&) = delete;
  CImDataServiceTaskWorker& operator=(const CImDataServiceTaskWorker&) = delete;

  void SetParams(uint32_t uid, const std::string& cookie, uint32_t type, const std::string& url,
                 const std::string& file, const std::string& data, const std::string& context, uint32_t retryCount);
  // False when the dispatcher has no address.
  bool Start();
  void OnUdpDataLinkdLoginRes() { OnLoginRes(true); }
  void OnTcpDataLinkdLoginRes() { OnLoginRes(false); }
  void OnTransmitAck(uint32_t seq);
  void OnTransmitData(uint32_t seq, uint32_t innerUri, const std::string& payload);
  void OnTimer(uint32_t id) override;
  void OnTick();
  // True while more may follow.
  bool SendNextChunk();
  void DownloadStart();
  // Kills the worker's timer.
  void Stop();

  const std::string& guid() const { return guid_; }
  uint32_t type() const { return type_; }
  bool loggedIn() const { return loggedIn_; }
  bool overUdp() const { return loggedIn_ && udp_; }
  uint32_t seq() const { return seq_; }
  uint32_t window() const { return window_; }
  uint32_t threshold() const { return threshold_; }
  uint32_t inFlight() const { return inFlight_; }
  uint32_t gapCount() const { return gapCount_; }
  const std::map<uint32_t, ChunkEntry>& chunks() const { return chunks_; }
  const std::string& data() const { return data_; }
  bool corrupt() const { return corrupt_; }

 private:
  void OnLoginRes(bool udp);
  void Finish(const std::string& payload);
  // Appends a chunk's bytes; false once the image passed its bound.
  bool Append(const std::string& payload);
  void SendData(uint32_t seq, const ChunkEntry& entry);
  void Ack(uint32_t seq);

  std::string guid_;
  ImDataServiceTask* task_;
  ImDataDispatcher* dispatcher_;
  uint32_t uid_ = 0;
  std::string cookie_;
  uint32_t type_ = 0;
  std::string url_;
  std::string file_;
  std::string data_;
  std::string context_;
  uint32_t retryCount_ = 0;
  bool loggedIn_ = false;
  bool udp_ = false;
  std::map<uint32_t, ChunkEntry> chunks_;
  uint32_t seq_ = 0;
  uint32_t timer_ = 0;
  uint32_t offset_ = 0;
  uint32_t lastGap_ = 0;
  uint32_t gapCount_ = 0;
  uint32_t threshold_ = kMinThreshold;
  uint32_t inFlight_ = 0;
  uint32_t window_ = kFirstWindow;
  std::list<uint32_t> buckets_;
  bool corrupt_ = false;
  bool done_ = false;
};

}  // namespace protocol::imdatasv
