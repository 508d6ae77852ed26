#pragma once
// CImWrapRequest: receives what the server wraps or cuts up for the client and
// dispatches the packet inside as if it had arrived by itself:
//   68119 a wrapped answer to a request of the retry manager, tested against
//         the current connection and, for automatic tasks, against repeats;
//         the retry manager's task being answered is set meanwhile;
//   67863 a piece of a packet cut into UDP fragments;
//   68631 a compressed packet;
//   3323  a query for a time window of the module log or the P2P log, which
//         is answered with URI 3579; the P2P log lives above this layer and
//         is handed in (no P2P log: its query finds no file).
// Host thread only.

#include <cstdint>
#include <map>
#include <string>

#include "engine/form_table.h"
#include "engine/timer_sense.h"

namespace protocol {

class CImRetryManager;
class LoginP2PLog;
class PCS_CompressPacket;
class UdpFragmentChannel;
class WinDataHandler;
struct PCS_QueryStatistics;
struct PCS_QueryStatisticsRes;
struct PCS_UdpFragment;
struct PCS_WrapRequest;

class CImWrapRequest {
 public:
  static constexpr uint32_t kRepeatSweepMs = 10000;
  static constexpr uint32_t kRepeatMaxAge = 601;

  static const FormTable<CImWrapRequest>& GetFormTable();

  CImWrapRequest();
  ~CImWrapRequest();
  CImWrapRequest(const CImWrapRequest&) = delete;
  CImWrapRequest& operator=(const CImWrapRequest&) = delete;

  void SetDataHandler(WinDataHandler* dispatcher) { dispatcher_ = dispatcher; }
  void SetFragmentChannel(UdpFragmentChannel* channel) { fragmentChannel_ = channel; }
  void SetRetryManager(CImRetryManager* manager) { retryManager_ = manager; }
  void SetP2PLog(const LoginP2PLog* log) { p2pLog_ = log; }

  void OnPCS_WrapRequest(PCS_WrapRequest& wrap);
  void OnPCS_UdpFragment(PCS_UdpFragment& fragment);
  void OnPCS_QueryStatistics(PCS_QueryStatistics& request);
  void OnPCS_CompressPacket(PCS_CompressPacket& packet);

  void __RepeatSweep();

 private:
  // Whether the answer's task belongs to a connection before the current one.
  // Task numbers wrap past 2^32, so they are compared by their distance.
  bool IsEarlierConnection(uint32_t task) const;
  void Dispatch(uint32_t uri, const std::string& body);
  void AnswerStatistics(const PCS_QueryStatistics& request, PCS_QueryStatisticsRes& answer);

  WinDataHandler* dispatcher_ = nullptr;
  UdpFragmentChannel* fragmentChannel_ = nullptr;
  CImRetryManager* retryManager_ = nullptr;
  const LoginP2PLog* p2pLog_ = nullptr;
  std::map<uint32_t, uint32_t> repeatFilter_;  // task -> first seen, seconds
  TimerSense repeatTimer_;
};

}  // namespace protocol
