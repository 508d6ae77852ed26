#pragma once
// Host interface of the file-transfer service (the module object's getP2PUi)
// and the observer the host implements for it.
//
// A transfer is named by its GUID (35 upper-case hexadecimal characters).
// The sender offers a file or a folder, the receiver hears of it in
// OnIncomingTransfer and answers with AcceptTransmit or RefuseTransmit; both
// sides then follow OnTransferState and OnTransferProgress until the host ends
// the transfer with RemoveTransmit. Paths are UTF-16, GUIDs narrow strings.
// Host thread only.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

// One transfer as the host sees it.
struct TransferDescription {
  std::string guid;
  uint32_t uid = 0;     // the peer (on the wire: the offering sender)
  bool sender = false;  // this side sends the data
  uint32_t kind = 0;    // 0 file, 1 folder, 2 chat
  std::u16string path;  // the sender's file or folder
  uint64_t size = 0;
  std::u16string storedDir;  // where the receiver saves, set when it accepts
  // Kept locally, not sent.
  uint64_t resumeSize = 0;  // bytes done: what the receiver already holds, then what has moved
  uint64_t resumeBase = 0;
  uint32_t pathCode = 255;   // the data path: 0 LAN UDP, 4 LAN UDT, 2 WAN UDP, 21 WAN UDT, 11/12 bridge, 31/32 linkd
  std::u16string errnoNote;  // the last file that had an input/output error
  uint32_t peerGone = 0;     // 1 only while a dead peer's Cancel is reported
  // Later fields: at the end, so that the ones above keep their places.
  // Receiver: where the finished file or folder landed (a free name, never
  // one that was there before), set before OnTransferFinished.
  std::u16string receivedPath;
  // Why the transfer ended in a failure state, as the side that failed put it
  // (for example "Read-only file system"); empty otherwise.
  std::string failureCause;
};

// The troubleshooting record the service files at each step of a transfer.
struct StatShotReport {
  std::string key;  // the transfer's GUID, or a channel's id
  uint32_t senderUid = 0;
  uint32_t receiverUid = 0;
  uint32_t role = 0;  // 0 this side sends, 1 this side receives
  uint32_t kind = 0;
  std::string senderPath;
  std::string receiverPath;
  std::string extra;
  uint32_t pathState = 0;
  uint32_t code = 0;
  uint32_t category = 0;
  std::string text;
  uint64_t totalSize = 0;
  uint64_t doneSize = 0;
  uint32_t fileCount = 0;
  uint32_t taskValue = 0;  // the service sets the length of the accept queue here
  uint8_t taskFlag1 = 0;
  uint8_t taskFlag2 = 0;
  struct NetInfo {
    uint8_t netType = 0;
    std::string publicIp;
    uint16_t publicPort = 0;
    std::string localIp;
    uint16_t localPort = 0;
  };
  NetInfo myNet;
  NetInfo peerNet;
  std::vector<std::string> myIps;
  std::vector<std::string> peerIps;
  uint32_t version = 201206010;
  uint32_t bridgeKind = 1;
  uint32_t state = 255;
  std::string bridgeAddr = "N/A";
  std::string extra2 = "N/A";
  uint32_t taskCount = 0;
  uint32_t taskElapsed = 0xFFFFFFFF;
  uint32_t connectElapsed = 0xFFFFFFFF;
  uint8_t taskFlag3 = 1;
  uint8_t taskFlag4 = 0;
  uint32_t phase = 255;
  std::vector<uint32_t> pathCodes;
};

class FileTransferWatcher {
 public:
  // Slots 0 and 1: never called.
  virtual void OnTransferReserved0() {}
  virtual void OnTransferReserved1() {}
  // The peer answered an offer: 0 accept, 1 refuse.
  virtual void OnPeerResponse(const TransferDescription& /*desc*/, uint32_t& /*answer*/) {}
  virtual void OnTransferState(const TransferDescription& /*desc*/, uint32_t& /*state*/) {}
  // An offered file or folder; desc.resumeSize is what is already held, and
  // `held` says whether part of it is. The host may accept from inside.
  virtual void OnIncomingTransfer(const TransferDescription& /*desc*/, bool& /*held*/) {}
  virtual void OnTransferProgress(const TransferDescription& /*desc*/, uint32_t /*elapsedSeconds*/,
                                  uint64_t /*bytes*/, uint64_t /*rate*/, bool /*finished*/) {}
  // Just before the Finish state is reported.
  virtual void OnTransferFinished(const TransferDescription& /*desc*/, uint32_t& /*pathCode*/) {}

 protected:
  ~FileTransferWatcher() = default;
};

class IP2PUiHost {
 public:
  virtual ~IP2PUiHost() = default;
  virtual void addWatcher(FileTransferWatcher* watcher) = 0;
  virtual void removeWatcher(FileTransferWatcher* watcher) = 0;
  // The new transfer's GUID, or empty when none could be made.
  virtual std::string SendFile(uint32_t peer, const std::u16string& path, uint64_t size) = 0;
  virtual std::string SendDirectory(uint32_t peer, const std::u16string& path,
                                    const std::vector<std::u16string>& names, uint64_t size) = 0;
  // flag 1: the user cancels; anything else is an automatic cancel.
  virtual void CancelTransmit(const std::string& guid, uint8_t flag) = 0;
  virtual void RefuseTransmit(const std::string& guid) = 0;
  virtual bool AcceptTransmit(const std::string& guid, bool resume, const std::u16string& storedDir) = 0;
  // method: TransmitMethod (0 any path, 1-4 a bridge, 5-6 a linkd relay).
  virtual bool RetransmitTransmit(const std::string& guid, uint32_t method) = 0;
  // The only way a transfer ends; `unlock` releases the file lock and lets
  // the next accepted reception start.
  virtual void RemoveTransmit(const std::string& guid, uint32_t state, bool unlock) = 0;
  // Bit 0: refuse every offer; bit 1: send no prepare-connection request.
  virtual void CustomAcceptParam(uint32_t param) = 0;
  virtual void Reserved11(uint32_t /*value*/) {}
  // role: 1 sender, 0 receiver, assumed when no task is found; chan 0xFFFF
  // for none.
  virtual void OnStatShot(StatShotReport& report, uint32_t role, uint16_t chan) = 0;
};

}  // namespace protocol
