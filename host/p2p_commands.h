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

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

  Output out_;
  protocol::IP2PUiHost* p2p_ = nullptr;
  std::optional<std::string> autoAcceptDir_;
  bool autoResume_ = false;
  std::optional<std::string> waitEvent_;
  Clock::time_point waitUntil_;
};

}  // namespace chatcore_host
