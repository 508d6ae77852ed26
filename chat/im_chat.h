#pragma once
// imChat, the one-to-one chat: sends a text to a peer over the TCP link and
// the best UDP link at once and keeps it for the resend timer until the
// peer's acknowledgement; acknowledges every message that arrives on the
// channel it came by, sends the sender an arrive receipt and hands it to the
// host once (black and block lists, duplicate filter); fetches, counts and
// uploads the user's offline messages. Host thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list_peers.h"
#include "buddies/service_route.h"
#include "chat/chat_notice_packets.h"
#include "chat/chat_peers.h"
#include "chat/chat_records.h"
#include "chat/goffline_msg_packets.h"
#include "chat/im_msg_timer.h"
#include "chat/offline_msg_packets.h"
#include "chat/verify_code_packets.h"
#include "chatcore/im_chat.h"
#include "engine/form_table.h"
#include "engine/req_timeout_holder.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"
#include "login/im_msg_manager.h"
#include "login/peer_routes.h"

namespace protocol {
class CImForwardToPeer;
class SelfInfoStore;
}  // namespace protocol

namespace protocol::im {

class BuddyList;
class CImLbsLogin;
class CCDoBlackList;
class CCDoBlockList;
class CCDoWorkSet;
class imLogin;

class imChat final : public IImChatHost, public BuddyChatWindows {
 public:
  static constexpr uint32_t kFilterCap = 600;
  // The carrier's body is a varstr: a text past it could never be sent.
  static constexpr size_t kMaxBody = 0xFFFF;
  // Request time-out kinds and limits.
  static constexpr uint32_t kAckTimeoutKind = 3;
  static constexpr uint32_t kAckTimeoutMs = 6000;
  static constexpr uint32_t kFirstAckTimeoutKind = 13;
  static constexpr uint32_t kFirstAckTimeoutMs = 2000;
  static constexpr uint32_t kOfflineFetchKind = 12;
  static constexpr uint32_t kOfflineFetchMs = 5000;
  static constexpr const char* kOfflineFetchKey = "KPI_FAILURE_GetImOfflineMsg";

  static constexpr uint32_t kAppPeerUri = 1316;  // (5, 36)
  static constexpr uint32_t kOfflineService = 180;
  static constexpr uint32_t kGetOfflineForceUri = 692;   // (2, 180)
  static constexpr uint32_t kAckOfflineForceUri = 1204;  // (4, 180)
  static constexpr uint32_t kGetOfflineUri = 1460;       // (5, 180)
  static constexpr uint32_t kAckOfflineUri = 1972;       // (7, 180)
  static constexpr uint32_t kOfflineCountUri = 3359;     // (13, 31)
  static constexpr uint32_t kAckForcedPushUri = 3871;    // (15, 31)
  static constexpr uint32_t kAckOfflineCountUri = 3615;  // (14, 31)

  static constexpr uint32_t kVerifyCodeService = 12;
  static constexpr uint32_t kPeerService = 36;
  static constexpr uint32_t kVerifyCodeFail = 10200;
  static constexpr uint32_t kDefaultIsp = 1;  // CTL

  static const FormTable<imChat>& GetFormTable();

  imChat();
  ~imChat() override;
  imChat(const imChat&) = delete;
  imChat& operator=(const imChat&) = delete;

  // Wiring; nothing is owned. A service not set is skipped.
  void SetLogin(imLogin* login);
  void SetRoutes(IPeerRoutes* routes) { routes_ = routes; }
  ReqTimeoutHolder& reqTimeout() { return monitor_; }
  void SetBuddyList(BuddyList* buddyList) { buddyList_ = buddyList; }
  void SetBlackList(CCDoBlackList* blackList) { blackList_ = blackList; }
  void SetBlockList(CCDoBlockList* blockList) { blockList_ = blockList; }
  void SetWorkSet(CCDoWorkSet* workSet) { workSet_ = workSet; }
  void SetRecentConnList(ChatRecentContacts* recent) { recent_ = recent; }
  void SetOnlinePrivilege(ChatOnlinePrivilege* privilege) { privilege_ = privilege; }
  void SetAppChat(ChatAppMessages* appChat) { appChat_ = appChat; }
  void SetServiceRoute(IServiceRoute* route) { serviceRoute_ = route; }
  // Friend marks go through it; it is told that peers may send them.
  void SetForwardToPeer(CImForwardToPeer* forwarder);
  void SetSelfInfoStore(SelfInfoStore* store) { selfInfo_ = store; }
  void SetLbsLogin(CImLbsLogin* lbsLogin) { lbsLogin_ = lbsLogin; }

  // IImChatHost.
  void addWatcher(IChatWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IChatWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void SayToPeer(const std::u16string& key, uint32_t seqId, uint64_t guid, const TextChat& text) override;
  void ScreenShotDebug(const std::string& text) override;
  uint32_t GetISP() override;
  void Ansy_SendInputStatus(const std::u16string& key) override;
  void AnsySayOfflineMessage(const std::u16string& key, uint32_t seqId, const TextChat& text, uint32_t imId) override;
  void SayToGrpPeer(const std::u16string& key, uint32_t seqId, uint64_t guid, TextChat4Grp& text) override;
  void SayToGrpPeerVerifyCode(uint64_t first, uint32_t second, uint64_t third, const std::u16string& code) override;
  void GetGOfflineMsg() override;
  void SendPeerNotice(const std::u16string& key) override;
  void AutoReplyToPeer(const std::u16string& key, uint32_t seqId, const TextChat& text) override;
  void GetOfflineMsg() override;
  void GetOfflineMsgForce() override;
  void SendReadStatus(uint32_t to, uint32_t msgId) override;
  void sendOrloFriendMark(const std::u16string& key, const std::string& text) override;
  void OnSayToGrpPeerVerifyCodeRes(const PCS_SayToGrpPeerVerifyCodeRes& res) override;
  void OnArriveMsg4Grp(const ReceivedChatMsg& msg) override;
  void CloseWindow(uint32_t peer) override;
  // Each app message gets its own seqId: the current second, or one past the
  // last one when that second was taken already.
  uint32_t AppSayToPeer(uint8_t type, uint32_t peer, const TextChat& text) override;
  void SetMyUid(uint32_t uid) override { uid_ = uid; }

  uint32_t GetMyUid() const { return uid_; }
  // Logout: forgets the seen messages and the pending ones.
  void Reset();

  // The resend timer's steps.
  void RetrySend(ImChatMsg& msg);
  void notifySendFail(uint32_t peer, const TextChat& text, uint32_t code);
  void notifyTurnedOffline(uint32_t peer);

  // Handlers.
  void OnImMsgRecv(const ImChatMsg& msg);
  void OnImMsgRes(const ImChatMsgRes& res);
  void onOfflineMsgUploadRes(const OfflineUploadRes& res);
  void OnOfflineMsgCountRes(const Uint32MapPacket& res);
  void OnOfflineMsgForceRes(const ForcedOfflineMsgList& res);
  void OnGetOfflineMsgForceRes(const StoredOfflineMsgList& res);
  void OnGetOfflineMsgRes(const StoredOfflineMsgList& res);
  // The stored group messages: black- and block-listed senders and records
  // that do not decode are dropped, the whole list is deleted on the server.
  void OnGetGOfflineMsgRes(uint32_t uid, const GOfflineMsgList& list, uint16_t resCode);
  void onArriveInputStatus(const Uint32Packet& status);
  // Dropped when another user forwarded a mark in someone else's name.
  void onOrloFriendMark(const FriendMarkPacket& mark);
  void OnPeerNotice(const UintStringPacket& notice);

  // Acknowledgements as the observers hear them.
  void onArriveResMsg(uint32_t peer, uint32_t seqId);
  void onArriveResMsg4Grp(uint32_t peer, uint32_t seqId, uint32_t contextId);
  // Deletes every stored group message of the user (829 on the TCP link).
  void DelGOfflineMsg();

  CImMsgManager& filter() { return filter_; }
  CImMsgTimer& msgTimer() { return timer_; }

 private:
  // The delivery paths; each asks the duplicate filter after its list checks.
  // They read the carrier itself, with no copy of its body.
  void onArriveMsg(const ImChatMsg& msg);
  void __onAutoReplyMsg(const ImChatMsg& msg);
  void __onAppMsg(const ImChatMsg& msg, uint8_t type);
  void SendArriveStatus(uint32_t to, uint32_t msgId);
  void sendReceipt(uint32_t to, uint32_t msgId, uint32_t innerUri, bool read);
  // A new carrier: stamped, sent over TCP and the best UDP link, kept pending;
  // `what` heads its log lines.
  void sendNew(ImChatMsg& msg, const std::u16string& key, uint64_t guid, const char* what);
  // Sends the carrier on the channel set in its status word.
  void sendOn(ImChatMsg& msg, uint32_t channel);
  // An auto-reply or app carrier: over TCP and the encrypted UDP channel,
  // then kept pending; `what` heads its log lines.
  void sendOwnCarrier(ImChatMsg& msg, const TextChat& text, const char* what);
  bool sendTcp(uint32_t uri, const sox::Marshallable& packet);
  void clearAckTimeouts(uint32_t peer, uint32_t seqId);
  void addRecent(uint32_t uid);
  void markTmpOnline(uint32_t uid, bool alsoOffline);
  bool inBlackList(uint32_t uid);
  bool inBlockList(uint32_t uid);
  uint32_t buddyStatus(uint32_t uid);
  uint32_t myImId() const;
  std::vector<OfflineMsgBatch> __offlineMsgPreProc(const StoredOfflineMsgList& list);

  WatcherList<IChatWatcher> watchers_;
  std::unique_ptr<IPeerRoutes> loginRoutes_;
  IPeerRoutes* routes_ = nullptr;
  ReqTimeoutHolder monitor_;
  BuddyList* buddyList_ = nullptr;
  CCDoBlackList* blackList_ = nullptr;
  CCDoBlockList* blockList_ = nullptr;
  CCDoWorkSet* workSet_ = nullptr;
  ChatRecentContacts* recent_ = nullptr;
  ChatOnlinePrivilege* privilege_ = nullptr;
  ChatAppMessages* appChat_ = nullptr;
  IServiceRoute* serviceRoute_ = nullptr;
  std::unique_ptr<IServiceRoute> loginServiceRoute_;
  CImForwardToPeer* forwarder_ = nullptr;
  SelfInfoStore* selfInfo_ = nullptr;
  CImLbsLogin* lbsLogin_ = nullptr;
  uint32_t lastAppSeqId_ = 0;
  CImMsgManager filter_{kFilterCap};
  CImMsgTimer timer_{this};
  uint32_t uid_ = 0;
};

// "bid:%u seqid:%u", the key of a message's request time-outs.
std::string ChatTimeoutKey(uint32_t peer, uint32_t seqId);
// The decimal number at the head of a key, read as far as digits go and
// saturating at 0xFFFFFFFF.
uint32_t LeadingUid(const std::u16string& key);

}  // namespace protocol::im
