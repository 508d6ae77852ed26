#pragma once
// P2PTransmission: one single-channel transfer on one side. The file-transfer
// service creates it for every offer, keeps it under the transfer's GUID and
// calls the steps below; the transport behind those steps (address exchange,
// direct path, relays, the data phase) is not built yet, so each step only
// logs itself and records that it was asked for. Host thread only; destroyed
// through the service's deferred deletion.

#include <cstdint>
#include <string>
#include <vector>

#include "chatcore/p2p_ui.h"
#include "p2p/common/transmit_names.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/service/transfer_records.h"

namespace protocol {
class LinkBase;
}

namespace protocol::p2p {

// What a transmission reports to the service.
class TransmitStatusSink {
 public:
  virtual void OnTransmitStatus(const TransferDescription& desc, uint32_t& state) = 0;
  virtual void OnTransmitProgress(const TransferDescription& desc, uint32_t elapsed, uint64_t bytes, uint64_t rate,
                                  bool finished) = 0;

 protected:
  ~TransmitStatusSink() = default;
};

class P2PTransmission {
 public:
  P2PTransmission() = default;
  virtual ~P2PTransmission();
  P2PTransmission(const P2PTransmission&) = delete;
  P2PTransmission& operator=(const P2PTransmission&) = delete;

  void Attach(TransmitStatusSink* sink, const TransferDescription& desc);
  void SetOwnUid(uint32_t uid) { ownUid_ = uid; }
  void SetItem(const TransferItem& item) { item_ = item; }
  void SetResume(const ResumeExtra& resume) { resume_ = resume; }
  // Records the user's resume choice; resuming resumable data saves into the
  // folder that holds it.
  void ApplyAcceptParam(bool resume);

  TransferDescription& description() { return desc_; }
  const TransferItem& item() const { return item_; }
  const ResumeExtra& resume() const { return resume_; }
  bool isSender() const { return desc_.sender; }
  TransmitStatusSink* sink() const { return sink_; }
  uint32_t func = 0;
  uint32_t method = kMethodNotRetrans;
  uint32_t lastBridgeId = 0;
  uint32_t state = 255;
  bool normalSuccess = false;

  // Transport steps.
  void StartConnect(uint32_t how);
  void StartPrconnect();
  void OnGetBridge(const GetBridgeRes& answer);
  void OnGetP2PLinkd(const GetP2PLinkdRes& answer);
  void OnTransmitMessage(uint32_t uri, const std::string& body, LinkBase* link);
  void DoStaticsShotMsgPacket(StatShotReport& report);
  void UninstallAllTimers();
  void StopProgress();

  // The steps asked for so far, by name, for whoever follows the transport.
  const std::vector<std::string>& steps() const { return steps_; }

 private:
  void Step(const char* name);

  TransmitStatusSink* sink_ = nullptr;
  TransferDescription desc_;
  TransferItem item_;
  ResumeExtra resume_;
  uint32_t ownUid_ = 0;
  std::vector<std::string> steps_;
};

}  // namespace protocol::p2p
