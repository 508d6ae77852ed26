#pragma once
// CImVoiceManagerMsg: the signalling of one-to-one voice calls. The host's
// requests, answers, ends and statistics go to each target user through the
// forwarder (service 36); what other users forward reaches the observers,
// except call requests from black- or block-listed users, whether named by
// the body or by the server as the sender. It also relays the host's channel
// message (3003), the own uid and the reset to its observers. Host thread
// only.

#include <cstdint>
#include <string>
#include <vector>

#include "chat/chat_peers.h"
#include "chat/voice_packets.h"
#include "chatcore/voice_manager.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/watcher_list.h"
#include "login/login_peer_services.h"

namespace protocol {
class CImForwardToPeer;
}

namespace protocol::im {

class BuddyList;

class CImVoiceManagerMsg final : public IVoiceManagerHost, public LoginVoiceService {
 public:
  static constexpr uint32_t kVoiceService = 36;
  static constexpr uint32_t kExtraCopies = 1;

  static const FormTable<CImVoiceManagerMsg>& GetFormTable();

  CImVoiceManagerMsg() = default;
  ~CImVoiceManagerMsg() override = default;
  CImVoiceManagerMsg(const CImVoiceManagerMsg&) = delete;
  CImVoiceManagerMsg& operator=(const CImVoiceManagerMsg&) = delete;

  // Wiring; nothing is owned. The forwarder is told the URIs peers may send.
  LinkHolder& link() { return link_; }
  void SetForwardToPeer(CImForwardToPeer* forwarder);
  void SetRecentConnList(ChatRecentContacts* recent) { recent_ = recent; }
  void SetBuddyList(BuddyList* buddyList) { buddyList_ = buddyList; }
  void SetOnlinePrivilege(ChatOnlinePrivilege* privilege) { privilege_ = privilege; }

  // IVoiceManagerHost.
  void addWatcher(ImVoiceWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(ImVoiceWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void SendImVoiceStartRes(const std::vector<uint32_t>& targets, const std::string& data, uint8_t answer,
                           uint32_t unused) override;
  void SendImVoiceStartReq(const std::vector<uint32_t>& targets, uint32_t callValue, uint32_t callerUid,
                           const std::string& data) override;
  void SendImVoiceStartReq(const std::vector<uint32_t>& targets, uint32_t callValue, uint32_t callerUid,
                           const std::string& data, const std::string& key) override;
  void SendImVoiceExit(const std::vector<uint32_t>& targets, uint32_t unused, const std::string& data, uint32_t first,
                       uint32_t second) override;
  void SendImVoiceStatInfo(uint32_t target, const std::string& data, uint8_t flag, uint32_t first,
                           uint32_t second) override;
  void AddToRecentContacts(const std::vector<uint32_t>& uids) override;

  // Module entry points.
  void SetMyUid(uint32_t uid);
  uint32_t GetMyUid() const { return uid_; }
  // Observers hear it once: a reset asked for while they hear it is ignored.
  void ReSet(uint32_t value) override;
  void onChannelAllocated(const std::string& payload, uint32_t value);

  // Handlers.
  void OnImVoiceStartReq(const UintPairStringPacket& req);
  void OnImVoiceStartReqWithKey(const TextPairPacket& req);
  void OnImVoiceStartRes(const ImVoiceStartRes& res);
  void OnImVoiceExit(const ImVoiceExit& exit);

 private:
  void forward(uint32_t uri, const sox::Marshallable& body, const std::vector<uint32_t>& targets);
  // Whether the caller, or the user who forwarded the request, is black- or
  // block-listed (logged).
  bool refused(uint32_t caller, const char* what);
  uint32_t buddyStatus(uint32_t uid);

  WatcherList<ImVoiceWatcher> watchers_;
  LinkHolder link_;
  CImForwardToPeer* forwarder_ = nullptr;
  ChatRecentContacts* recent_ = nullptr;
  BuddyList* buddyList_ = nullptr;
  ChatOnlinePrivilege* privilege_ = nullptr;
  uint32_t uid_ = 0;
  bool enabled_ = true;
};

}  // namespace protocol::im
