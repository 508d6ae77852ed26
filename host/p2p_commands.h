#pragma once
// The example host's file-transfer commands and the lines its observer prints.
// Texts are percent-encoded (space, '%', '=' and control characters).
//
//   p2p-offer guid=G                          sendfile or senddir made a transfer
//   p2p-incoming guid=G peer=U kind=K size=N resume=N held=0|1 path=P
//                                             the peer offers a file (kind 0) or folder (1)
//   p2p-response guid=G answer=A              the peer answered an offer (0 accept, 1 refuse)
//   p2p-state guid=G state=S name=N           a transfer's state changed
//   p2p-progress guid=G elapsed=S bytes=N rate=R finished=F
//   p2p-finished guid=G pathcode=C path=P
//   p2p-waited state=S                        a `waitp2p` saw its state or event
//   p2p-accepted guid=G dir=D resume=0|1      an offer was accepted (`accept`, `autoaccept`)
//   p2p-refused guid=G                        `refuse` refused an offer
//   p2p-cancelled guid=G                      `cancel` cancelled a transfer
//   p2p-removed guid=G state=S                a transfer was ended (`remove`, or by the host)
//   acceptparam param=N                       `acceptparam` set the acceptance parameter
//
// The host ends a transfer itself (RemoveTransmit, with a p2p-removed line)
// once it finished (its Finish state and its p2p-finished report both came)
// or was cancelled; the service removes a refused one. A
// failed transfer stays for `retransmit`: the sender's until `remove`, the
// receiver's until the next acceptance, as the service starts one reception
// at a time and queues the next until the running one is removed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chatcore/p2p_ui.h"

namespace chatcore_host {

// Space, '%', '=' and control characters as %XX.
std::string PercentEncode(const std::string& text);

class P2PCommands final : public protocol::FileTransferWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;
  using Clock = std::chrono::steady_clock;

  explicit P2PCommands(Output output) : out_(std::move(output)) {}
  P2PCommands(const P2PCommands&) = delete;
  P2PCommands& operator=(const P2PCommands&) = delete;

  // Observes the service (null: the module has none) until detach.
  void attach(protocol::IP2PUiHost* p2p);
  void detach();
  void help() const;
  // False when the words are no file-transfer command.
  bool run(const std::vector<std::string>& words, const std::string& line);
  // A `waitp2p` that has not seen its state yet; later commands wait for it.
  bool waiting();
  std::optional<int64_t> waitLeftMs() const;
  // Removes the transfers that ended since the last call: outside the
  // service's callbacks, after the callbacks of the same report.
  void pump();

  void OnPeerResponse(const protocol::TransferDescription& desc, uint32_t& answer) override;
  void OnTransferState(const protocol::TransferDescription& desc, uint32_t& state) override;
  void OnIncomingTransfer(const protocol::TransferDescription& desc, bool& held) override;
  void OnTransferProgress(const protocol::TransferDescription& desc, uint32_t elapsed, uint64_t bytes, uint64_t rate,
                          bool finished) override;
  void OnTransferFinished(const protocol::TransferDescription& desc, uint32_t& pathCode) override;

 private:
  void sendFile(const std::vector<std::string>& words, const std::string& line);
  void sendDir(const std::vector<std::string>& words, const std::string& line);
  void accept(const std::vector<std::string>& words);
  void autoAccept(const std::vector<std::string>& words);
  void remove(const std::vector<std::string>& words);
  void waitFor(const std::vector<std::string>& words);
  // Ends a running wait for `event` (a state number, "incoming" or "response").
  void seen(const std::string& event);
  // Accepts an offer with its p2p-accepted line; the failed receptions go
  // first, so that this one is not queued behind them.
  bool acceptOffer(const std::string& guid, bool resume, const std::string& dir);
  void removeTransfer(const std::string& guid, uint32_t state, bool unlock);
  bool known(const std::string& guid);
  void noteState(const std::string& guid, uint32_t state);

  struct Transfer {
    bool sender = false;
    std::optional<uint32_t> failedIn;  // the state it failed in, until it runs again
    // Finish may come from the peer's notice before this side's own report
    // of the finished transfer: it is removed once both came.
    bool finishState = false;
    bool finishedReport = false;
  };

  Output out_;
  std::map<std::string, Transfer> transfers_;  // offered or incoming, not yet removed
  std::vector<std::pair<std::string, uint32_t>> ended_;  // to remove, with their final state
  protocol::IP2PUiHost* p2p_ = nullptr;
  std::optional<std::string> autoAcceptDir_;
  bool autoResume_ = false;
  std::optional<std::string> waitEvent_;
  Clock::time_point waitUntil_;
};

}  // namespace chatcore_host
