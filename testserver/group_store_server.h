#pragma once
// The store-service side of the groups on loopback:
// - service 55 in the service envelope: topic message lists (5687), history
//   lists (7735), topic lists (5943) and topic message counts (6967) are
//   answered from the history the test fills (topics are empty); the topic
//   count of a folder (2871) with a count of 0 per topic asked; the topics-read
//   report (3127) is only kept;
// - a history page through the retry path (wrapped 8503) is answered with
//   8503, or 32823 when compressed answers are asked for;
// - backend service 109 (wrapped): the token check (3383) with 1, the
//   counters of all groups (3639) with the test's table;
// - group look-ups on TCP (7223, 7991 by id, 7479, 8247 by name: the group
//   whose decimal gid is the name) from the group table, with member counts
//   (54342 -> 54598); the group search of service 72 (328, 584) alike; a
//   name the test gave a group finds that group and is its record's name;
// - a member's topics deleted (3636 in the envelope to service 83) is
//   answered with 3892, 200 for the group's owner or an administrator, 403
//   otherwise, echoing the request's key; or kept unanswered.
// Safe to set up and read from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testserver {

class FrontServer;
class GroupServices;
class Session;
struct Arrival;
struct EnvelopeView;
struct WrapView;

struct StoredGroupMsg {
  uint32_t sender = 0;
  uint32_t sendTime = 0;
  uint64_t ts = 0;
  std::string text;  // the first text of the record
};

class GroupStoreServices {
 public:
  GroupStoreServices(FrontServer& server, GroupServices& groups);
  ~GroupStoreServices();
  GroupStoreServices(const GroupStoreServices&) = delete;
  GroupStoreServices& operator=(const GroupStoreServices&) = delete;

  void setHistory(uint32_t gid, std::vector<StoredGroupMsg> messages);
  // Look-ups by `name` find `gid`; its records carry the name.
  void setGroupName(uint32_t gid, std::string name);
  void setZipped(bool zipped);
  void setTopicCounts(std::map<uint32_t, std::pair<uint32_t, uint32_t>> counts);
  // Member-topic deletions are taken but not answered.
  void silenceTopicDeletes(bool silent);
  // The keys of the member-topic deletions that arrived.
  std::vector<uint32_t> topicDeleteKeys() const;

 private:
  void onEnvelope(Session& from, const EnvelopeView& request);
  void onPage(Session& from, const WrapView& request);
  void onBackend(Session& from, const WrapView& request);
  void onLookUp(Session& from, const Arrival& packet);
  void onMemberSum(Session& from, const Arrival& packet);
  void onTopicDelete(Session& from, const EnvelopeView& request);
  std::string groupRecord(uint32_t gid, bool found) const;
  uint32_t gidNamed(const std::string& name) const;

  FrontServer& server_;
  GroupServices& groups_;
  mutable std::mutex lock_;
  std::map<uint32_t, std::vector<StoredGroupMsg>> history_;
  std::map<uint32_t, std::string> names_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> topicCounts_;
  std::vector<uint32_t> deleteKeys_;
  bool zipped_ = false;
  bool silentDeletes_ = false;
};

}  // namespace testserver
