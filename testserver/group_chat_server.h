#pragma once
// The group chat relay over the groups of GroupServices: a group message
// (2361) that arrives on TCP is answered to its sender (2617) and handed as
// 825 to the other logged-in members of its group, or of its folder when
// the folder is not the group itself, once per (sender, fid, seqId) however
// many copies come. Typing notices (26931) go to the user they name, with
// the sender's uid in their place. A test can make the server keep silent.
// Every relayed message joins the history of its (group, folder), served
// through the retry path (wrapped): the summary (2612 -> 2868), recent
// messages (3124 -> 3380: those after the query's first timestamp, at most
// its third value when not 0) and the latest ones (5172 -> 4404, or 4916
// compressed when a test asks). A test can also have messages refused (1337
// with a verdict, 2105 with a ban value) instead of answered, and have a
// statistics probe (825 with its trailing fields) follow each relayed
// message; the acknowledgements that come to service 64 are counted.
// Safe to set up from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace testserver {

class FrontServer;
class GroupServices;
class Session;
struct Arrival;
struct EnvelopeView;
struct WrapView;

constexpr uint32_t kUriGChatMsg = 2361;
constexpr uint32_t kUriGChatMsgRes = 2617;
constexpr uint32_t kUriGChatMsgNotify = 825;
constexpr uint32_t kUriGChatInputStatus = 26931;
constexpr uint32_t kUriGChatMsgAuthRes = 1337;
constexpr uint32_t kUriGChatMsgBanRes = 2105;
constexpr uint32_t kUriGChatStatAck = 1081;
constexpr uint32_t kUriGChatPopInfoReq = 2612;
constexpr uint32_t kUriGChatPopInfoRes = 2868;
constexpr uint32_t kUriGChatRecentReq = 3124;
constexpr uint32_t kUriGChatRecentRes = 3380;
constexpr uint32_t kUriGChatLatestReq = 5172;
constexpr uint32_t kUriGChatLatestRes = 4404;
constexpr uint32_t kUriGChatLatestZipRes = 4916;

// One message of a folder's history.
struct GroupChatRecord {
  uint32_t sender = 0;
  uint32_t sendTime = 0;
  uint64_t ts = 0;
  std::string textRecord;  // three texts and four values, as sent
};

class GroupChatServices {
 public:
  GroupChatServices(FrontServer& server, GroupServices& groups);
  ~GroupChatServices();
  GroupChatServices(const GroupChatServices&) = delete;
  GroupChatServices& operator=(const GroupChatServices&) = delete;

  // Group messages are taken but neither answered nor relayed.
  void silence(bool silent);
  // The group messages that reached the server over TCP, copies included.
  size_t messagesSeen() const;
  // Messages are answered with 1337 {gid, fid, seqId, verdict}, or 2105
  // {gid, fid, seqId, banValue}, and neither kept nor relayed; accept()
  // goes back to answering with 2617.
  void refuseWithVerdict(uint8_t verdict);
  void refuseWithBan(uint32_t banValue);
  void accept();
  // Each relayed message is followed by a probe to the same members, with
  // `route` as its last field or without it.
  void probe(bool on, std::optional<uint8_t> route = std::nullopt);
  size_t statAcks() const;
  // Latest-message answers come compressed (4916).
  void setZipped(bool zipped);
  void addHistory(uint32_t gid, uint32_t fid, GroupChatRecord record);
  std::vector<GroupChatRecord> history(uint32_t gid, uint32_t fid) const;

 private:
  void onMessage(Session& from, const Arrival& packet);
  void onInputStatus(Session& from, const Arrival& packet);
  void onHistory(Session& from, const WrapView& request);

  FrontServer& server_;
  GroupServices& groups_;
  mutable std::mutex lock_;
  bool silent_ = false;
  size_t seen_ = 0;
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> relayed_;  // sender, fid, seqId
  std::optional<std::pair<uint32_t, uint32_t>> refusal_;         // uri, value
  bool probes_ = false;
  std::optional<uint8_t> probeRoute_;
  size_t statAcks_ = 0;
  bool zipped_ = false;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<GroupChatRecord>> history_;  // (gid, fid)
};

}  // namespace testserver
