#pragma once
// Host interface of the one-to-one chat (the module object's getImChat) and
// the observer interface the host implements for it. Peers are named by user
// node keys ("<uid>_@U"); texts are UTF-16. A message goes out over the TCP
// link and a UDP link at once and is re-sent every 10 s until the peer
// acknowledges it; after ten re-sends it is also stored offline, after
// nineteen it is given up (onSendMsgFail). Every call and callback is on the
// host thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protocol {

// The host's font record; the module carries the three numbers unchanged.
struct ChatFont {
  uint32_t attr1 = 0;
  std::u16string face = u"Arial";
  uint32_t attr2 = 0;
  uint32_t attr3 = 0;
};

// A text with its font and the time the sender's host gave it.
struct TextChat {
  ChatFont font;
  std::u16string text;
  uint32_t time = 0;
};

// A private text between two users who meet through a group; contextId is
// chosen by the sender's host and reaches the peer as a user node key.
struct TextChat4Grp {
  ChatFont font;
  uint32_t contextId = 0;
  std::u16string text;
  uint32_t time = 0;
  uint32_t imId = 0;
};

// One offline message as the observers receive it (contextId 0 for a
// one-to-one text).
struct OfflineMsgItem {
  TextChat text;
  uint32_t imId = 0;
  uint32_t contextId = 0;
  uint32_t seqId = 0;
};

// One sender's offline messages; num is the count the server gave.
struct OfflineMsgBatch {
  uint32_t senderUid = 0;
  uint32_t num = 0;
  std::vector<OfflineMsgItem> items;
};

// One stored group message.
struct GOfflineMsgItem {
  uint32_t senderUid = 0;
  uint32_t time = 0;
  TextChat4Grp text;
};

// A received message as the receive path hands it on (the carrier without
// its status word); body is the marshalled text.
struct ReceivedChatMsg {
  uint32_t peerUid = 0;
  std::string body;
  uint32_t seqId = 0;
  uint32_t sendTime = 0;
  uint32_t peerStatus = 0;
  bool isBuddy = false;
  uint64_t guid = 0;
};

struct PCS_SayToGrpPeerVerifyCodeRes;

// Failure codes of onSendMsgFail.
inline constexpr uint32_t kChatGivenUp = 10118;
inline constexpr uint32_t kGrpChatGivenUp = 10119;

// Every argument is passed by reference. A host overrides the callbacks it
// wants; slots 3 and 11 are never called. The destructor is slot 0.
class IChatWatcher {
 protected:
  virtual ~IChatWatcher() = default;

 public:
  virtual void onArriveMsg(const std::u16string& /*peer*/, const TextChat& /*text*/, const uint32_t& /*time*/,
                           const uint32_t& /*seqId*/, const uint64_t& /*guid*/, const uint32_t& /*imId*/) {}
  virtual void onForceOfflineMsgKind2(const std::u16string& /*peer*/, const TextChat& /*text*/,
                                      const uint32_t& /*seqId*/, const uint32_t& /*offlineStamp*/,
                                      const uint32_t& /*imId*/) {}
  virtual void onReserved3() {}
  virtual void onOfflineMsgUploadFail(const std::u16string& /*peer*/, const uint32_t& /*seqId*/,
                                      const uint32_t& /*result*/) {}
  virtual void onSendMsgFail(const std::u16string& /*peer*/, const TextChat& /*text*/, const uint32_t& /*code*/) {}
  virtual void onMsgTurnedOffline(const std::u16string& /*peer*/) {}
  virtual void onArriveMsgRes(const std::u16string& /*peer*/, const uint32_t& /*seqId*/) {}
  virtual void onArriveInputStatus(const std::u16string& /*peer*/) {}
  virtual void onOfflineMsgCount(const std::map<std::u16string, uint32_t>& /*counts*/) {}
  virtual void onForceOfflineMsgKind1(const std::u16string& /*peer*/, const TextChat& /*text*/,
                                      const uint32_t& /*seqId*/, const uint32_t& /*offlineStamp*/,
                                      const uint32_t& /*imId*/) {}
  virtual void onReserved11() {}
  virtual void onArriveMsg4Grp(const std::u16string& /*peer*/, const TextChat4Grp& /*text*/, const uint32_t& /*time*/,
                               const uint32_t& /*seqId*/, const uint64_t& /*guid*/, const std::u16string& /*context*/) {
  }
  virtual void onArriveMsg4GrpRes(const std::u16string& /*peer*/, const uint32_t& /*seqId*/,
                                  const std::u16string& /*context*/) {}
  virtual void onArriveGOfflineMsg(const std::vector<GOfflineMsgItem>& /*items*/) {}
  virtual void onSayToGrpPeerVerifyCodeRes(const uint32_t& /*first*/, const uint64_t& /*second*/,
                                           const uint32_t& /*third*/, const uint64_t& /*fourth*/,
                                           const uint64_t& /*fifth*/, const char* const& /*image*/,
                                           const uint32_t& /*imageSize*/) {}
  virtual void onArrivePeerNotice(const std::u16string& /*peer*/, const std::u16string& /*text*/) {}
  virtual void onArriveAutoReplyMsg(const std::u16string& /*peer*/, const TextChat& /*text*/, const uint32_t& /*time*/,
                                    const uint32_t& /*seqId*/, const uint32_t& /*imId*/) {}
  virtual void onArriveOfflineMsg(const std::vector<OfflineMsgBatch>& /*batches*/, const uint32_t& /*force*/) {}
  virtual void onCloseWindow(const std::u16string& /*peer*/) {}
  virtual void onArriveFriendMark(const std::u16string& /*peer*/, const std::string& /*text*/) {}
};

class IImChatHost {
 protected:
  virtual ~IImChatHost() = default;

 public:
  virtual void addWatcher(IChatWatcher* watcher) = 0;
  virtual void removeWatcher(IChatWatcher* watcher) = 0;
  // Sends the text to the peer; the host keeps seqIds unique across peers.
  virtual void SayToPeer(const std::u16string& key, uint32_t seqId, uint64_t guid, const TextChat& text) = 0;
  virtual void ScreenShotDebug(const std::string& text) = 0;
  virtual uint32_t GetISP() = 0;
  virtual void Ansy_SendInputStatus(const std::u16string& key) = 0;
  // Stores the text for the peer on the offline server.
  virtual void AnsySayOfflineMessage(const std::u16string& key, uint32_t seqId, const TextChat& text,
                                     uint32_t imId) = 0;
  // Writes the own IM id into text.imId.
  virtual void SayToGrpPeer(const std::u16string& key, uint32_t seqId, uint64_t guid, TextChat4Grp& text) = 0;
  virtual void SayToGrpPeerVerifyCode(uint64_t first, uint32_t second, uint64_t third, const std::u16string& code) = 0;
  virtual void GetGOfflineMsg() = 0;
  virtual void SendPeerNotice(const std::u16string& key) = 0;
  virtual void AutoReplyToPeer(const std::u16string& key, uint32_t seqId, const TextChat& text) = 0;
  // The own offline messages: onArriveOfflineMsg with force 0, or 1.
  virtual void GetOfflineMsg() = 0;
  virtual void GetOfflineMsgForce() = 0;
  // Tells the sender that his message msgId was read.
  virtual void SendReadStatus(uint32_t to, uint32_t msgId) = 0;
  virtual void sendOrloFriendMark(const std::u16string& key, const std::string& text) = 0;
  virtual void OnSayToGrpPeerVerifyCodeRes(const PCS_SayToGrpPeerVerifyCodeRes& res) = 0;
  virtual void OnArriveMsg4Grp(const ReceivedChatMsg& msg) = 0;
  virtual void CloseWindow(uint32_t peer) = 0;
  virtual uint32_t AppSayToPeer(uint8_t type, uint32_t peer, const TextChat& text) = 0;
  virtual void SetMyUid(uint32_t uid) = 0;
};

}  // namespace protocol
