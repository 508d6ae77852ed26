#pragma once
// TransferRetransmission: the file-transfer service's retransmission flows.
// A single-channel transfer starts again on another path (the sender asks,
// the receiver answers with a fresh transfer under the same GUID); a
// multi-channel task goes back to its peer's channel set, and the peer is
// told. The service owns it and hands it the matching rows of its table.

#include <cstdint>
#include <string>

#include "p2p/service/p2p_ui_imp.h"

namespace protocol::p2p {

class TransferRetransmission {
 public:
  explicit TransferRetransmission(P2PUiImp& t) : t_(t) {}
  TransferRetransmission(const TransferRetransmission&) = delete;
  TransferRetransmission& operator=(const TransferRetransmission&) = delete;

  // The user's retransmit and the multi-channel set's own.
  bool RetransmitTransmit(const std::string& guid, uint32_t method);
  void MainHandleMxChanTaskRetransmit(uint32_t puid, const std::string& guid, uint8_t role, uint8_t flag);
  // The peer's messages.
  void OnRetransmitRequest(RetransmitRequest& req);
  void OnRetransmitResponse(RetransmitResponse& res);
  void HandleMxGhostMxChanRequest(GhostMxChanRequest& req);
  void HandleMxRetransmitRequest(MxRetransmitRequest& req);
  void OnMxHandleMxRetransmitRes(MxHandleMxRetransmitRes& res);
  void OnMxRequestRetransmit(MxRequestRetransmit& req);

 private:
  bool Retransmit(const std::string& guid, uint32_t method);
  // A multi-channel task that may not retransmit again: its progress stops
  // and the host hears the state.
  void EndFailedMxTask(CP2PTransmitTask& task, uint32_t state);

  P2PUiImp& t_;
};

}  // namespace protocol::p2p
