#pragma once
// What a group member misses while offline, kept on loopback:
// - a small group chat message (26419 in the service envelope to service 51)
//   for a member of its group goes to him when he has an open session, else
//   it is kept and served as a record of 573 when he asks (317); 829 deletes
//   everything kept for him;
// - a group notification (the service-70 broadcasts and the change
//   notifications 3913, 4169, 12105, 1854) that finds no open session is kept
//   as the very packet and served in 572 (2876); 828 deletes them;
// - a group-temporary one-to-one message (3360 of type 1) that the chat relay
//   could not deliver is saved for its peer (a 573 record there) and its
//   sender hears 1085 {200, seqId, peer, contextId}, once per message.
// Safe to set up and read from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace testserver {

class FrontServer;
class GroupServices;
class Session;
struct Arrival;
struct EnvelopeView;

constexpr uint32_t kUriGChatEnvelopeMsg = 26419;
constexpr uint32_t kUriGetGOfflineMsg = 317;
constexpr uint32_t kUriGOfflineMsgList = 573;
constexpr uint32_t kUriDelGOfflineMsg = 829;
constexpr uint32_t kUriGOfflineMsgSaved = 1085;
constexpr uint32_t kUriGetOfflineActions = 2876;
constexpr uint32_t kUriOfflineActions = 572;
constexpr uint32_t kUriDelOfflineActions = 828;

class GroupOfflineServices {
 public:
  // One kept message: the record of 573.
  struct KeptMsg {
    uint32_t sender = 0;
    uint32_t time = 0;
    std::string envelope;  // a marshalled group chat envelope
    uint32_t contextId = 0;
  };
  // One kept notification: the record of 572.
  struct KeptAction {
    uint32_t uri = 0;
    std::string body;  // without the packet header
  };

  GroupOfflineServices(FrontServer& server, GroupServices& groups);
  ~GroupOfflineServices();
  GroupOfflineServices(const GroupOfflineServices&) = delete;
  GroupOfflineServices& operator=(const GroupOfflineServices&) = delete;

  std::vector<KeptMsg> keptMessages(uint32_t uid) const;
  std::vector<KeptAction> keptActions(uint32_t uid) const;
  // How many 1085 notices went out.
  size_t savedNotices() const;

  // The URIs kept for offline users as group notifications.
  static bool IsGroupNotification(uint32_t uri);

 private:
  void onGroupMessage(Session& from, const EnvelopeView& request);
  void onUndelivered(uint32_t uid, const std::string& bytes);
  void onGroupTemporary(uint32_t peer, const std::string& body);
  void onGetMessages(Session& from);
  void onGetActions(Session& from);

  FrontServer& server_;
  GroupServices& groups_;
  mutable std::mutex lock_;
  std::map<uint32_t, std::vector<KeptMsg>> messages_;
  std::map<uint32_t, std::vector<KeptAction>> actions_;
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> saved_;  // sender, peer, seqId
  size_t notices_ = 0;
};

}  // namespace testserver
