#pragma once
// The server side of group management over the groups of GroupServices:
// creation (53789 carrying 844, wrapped -> 256582 wrapped; 1100 -> 256582)
// makes a group with the next gid and the creator as owner; folders are made
// (256838 -> 257094 + 26950) and deleted (257862 -> 258118 + 283718), groups
// dismissed (1350 -> 257606 + 283206); joins (8518 -> 8774 + 34374 for an
// open group, else forwarded to the owner and administrators), approvals
// (10054 -> 10310 + 35910), folder joins (14150 -> 14406), invitations
// (9030 -> 9286 to the inviter and forwarded to the invitee with the inviter
// filled in; batches 30790 -> 31046), acceptances (9542 -> 9798 + 35398),
// refusals (2630, forwarded to the uid in its fourth field with the
// answering uid in its fifth), folder additions (14662 -> 14662 + 40006),
// quits (10566 -> 10822 + 36422), kicks (268614 -> 268870 + 294470), verify
// codes in the service envelope to service 12 (780 -> 1036, 1292 -> 1548)
// and SMS codes (55366 -> 55622). Broadcasts go to the group's other
// logged-in members. A test may have any of these URIs refused with a code.
// Safe to set up from the test's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testserver/group_server.h"

namespace testserver {

class FrontServer;
class Session;
struct Arrival;
struct EnvelopeView;

class GroupManageServices {
 public:
  static constexpr uint32_t kFirstGid = 1000;
  static constexpr uint32_t kVerifyService = 12;

  GroupManageServices(FrontServer& server, GroupServices& groups);
  // Stops the server: its callbacks reach this object.
  ~GroupManageServices();
  GroupManageServices(const GroupManageServices&) = delete;
  GroupManageServices& operator=(const GroupManageServices&) = delete;

  // Requests of `uri` are answered with `code` and change nothing.
  void refuse(uint32_t uri, uint32_t code);
  // The maximum the verify-code answers carry at their end.
  void setVerifyMax(uint32_t max);
  // The property map and mask each created group was asked with.
  std::optional<std::string> creationProps(uint32_t gid) const;
  // Told (creator, gid, fid, property map) after each creation, fid 0 for a
  // group, on the server's thread; it must not call back into this object.
  using CreationListener = std::function<void(uint32_t, uint32_t, uint32_t, const std::string&)>;
  void setCreationListener(CreationListener listener);

 private:
  // What a handler leaves to be sent once the lock is released.
  struct Outbox {
    std::vector<std::pair<uint32_t, std::string>> packets;  // (uid, whole packet)
    void to(uint32_t uid, uint32_t uri, const std::string& body);
    void toAll(const std::set<uint32_t>& uids, uint32_t except, uint32_t uri, const std::string& body);
  };

  std::optional<uint32_t> refusal(uint32_t uri) const;
  // Runs `handle` with the sender's uid and the body under the lock; sends
  // what it leaves; drops what does not read or comes without a login.
  template <class F>
  void handle(Session& from, const Arrival& packet, F handler);
  void send(Outbox& out);

  std::string create(uint32_t uid, std::string_view request, uint32_t uri);
  void onNewFolder(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onDelFolder(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onDismiss(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onJoin(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onApprove(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onJoinFolder(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onInvite(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onInviteBatch(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onAccept(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onReject(uint32_t uid, std::string_view body, Outbox& out);
  void onAddToFolder(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onQuit(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onKick(uint32_t uid, std::string_view body, Session& from, Outbox& out);
  void onSms(uint32_t uid, std::string_view body, Session& from);
  void onVerify(Session& from, const EnvelopeView& request);

  FrontServer& server_;
  GroupServices& groups_;
  mutable std::mutex lock_;
  std::map<uint32_t, uint32_t> refusals_;
  std::map<uint32_t, std::string> creations_;
  uint32_t nextId_ = kFirstGid;
  uint32_t verifyMax_ = 16;
  CreationListener creationListener_;
};

}  // namespace testserver
