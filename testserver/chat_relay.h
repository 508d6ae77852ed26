#pragma once
// The link server's one-to-one chat on loopback. A message (3360) or an
// acknowledgement (3616) from a logged-in user goes to the user its peerUid
// names, with peerUid rewritten to the sender and the status word as it
// came; it comes on the front session or a UDP link (the link's login uid is
// the sender) and leaves on the peer's link of that kind (his UDP link when
// it is online, else his front session). A receipt (1316) goes to its `to`
// with `from` stamped as the sender. What goes to a user who is not logged
// in is dropped.
//
// The offline store keeps each upload (180) and answers 543 {peer, seq,
// result}; the wrapped normal fetch (1460) is answered with a wrapped 1716 of
// what is kept for the user, whose acknowledgement (1972) clears it; the
// forced fetch (692) is answered with 948 from a store the test fills, whose
// acknowledgement (1204) clears it.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testserver {

class FrontServer;
class UdpLinkServer;

constexpr uint32_t kUriChatMsg = 3360;
constexpr uint32_t kUriChatAck = 3616;
constexpr uint32_t kUriChatReceipt = 1316;
constexpr uint32_t kUriOfflineUpload = 180;
constexpr uint32_t kUriOfflineUploadRes = 543;
constexpr uint32_t kUriGetOffline = 1460;
constexpr uint32_t kUriOfflineList = 1716;
constexpr uint32_t kUriAckOffline = 1972;
constexpr uint32_t kUriGetForcedOffline = 692;
constexpr uint32_t kUriForcedOfflineList = 948;
constexpr uint32_t kUriAckForcedOffline = 1204;

class ChatRelay {
 public:
  // One stored message: {peerUid, seqId, body, offlineStamp, kind, grpFlag}.
  struct StoredMsg {
    uint32_t from = 0;
    uint32_t seqId = 0;
    std::string body;  // a marshalled text
    uint32_t grpFlag = 0;
  };

  // Installs the responders; the UDP link server may be null.
  ChatRelay(FrontServer& front, UdpLinkServer* udpLink);
  // Stops both servers: their callbacks reach this object.
  ~ChatRelay();
  ChatRelay(const ChatRelay&) = delete;
  ChatRelay& operator=(const ChatRelay&) = delete;

  // Uploads are answered with this result; 200 keeps them.
  void setUploadResult(uint32_t result);
  void addForced(uint32_t uid, StoredMsg msg);
  std::vector<StoredMsg> stored(uint32_t uid) const;
  std::vector<StoredMsg> forced(uint32_t uid) const;
  // How many copies the relay handed on, per URI.
  size_t relayed(uint32_t uri) const;

 private:
  void relay(uint32_t sender, uint32_t uri, std::string body, bool udp);
  void deliver(uint32_t to, uint32_t uri, const std::string& body, bool udp);

  FrontServer& front_;
  UdpLinkServer* udpLink_;
  mutable std::mutex lock_;
  uint32_t uploadResult_ = 200;
  std::map<uint32_t, std::vector<StoredMsg>> stored_;
  std::map<uint32_t, std::vector<StoredMsg>> forced_;
  std::map<uint32_t, size_t> relayed_;
};

// The body of 1716 and 948: sender uid -> (num, records).
std::string MakeStoredOfflineList(const std::vector<ChatRelay::StoredMsg>& msgs);

}  // namespace testserver
