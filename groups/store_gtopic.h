#pragma once
// CStoreGTopic: the store service's topic counters. The count and read-report
// requests go to service 55 in the service envelope; the token check (3383)
// and the all-groups counters (3639) go through the retry manager to service
// 109 and are watched for 120 s. Answers go to the observers unchanged. The
// token is a credential and never reaches the log. Host thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chatcore/store_gtopic.h"
#include "engine/form_table.h"
#include "engine/packet.h"
#include "engine/req_timeout_holder.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"
#include "groups/gchat_routes.h"

namespace protocol::store {

struct UserGTopicCountReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  std::vector<uint32_t> topicIds;
};

struct UserGTopicCountRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t gid = 0;
  uint32_t fid = 0;
  std::map<uint32_t, uint32_t> counts;
};

struct TopicReadRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  Uint32TripleRecord head;
  uint32_t value4 = 0;
  uint32_t value5 = 0;
};

struct TopicsReadInfoReq : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::vector<TopicReadRecord> records;
};

struct GTopicCountAllRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  std::map<uint32_t, Uint32PairRecord> counts;
};

class CStoreGTopic final : public IStoreGTopicHost {
 public:
  static constexpr uint32_t kUriTopicCount = 2871;  // (11, 55)
  static constexpr uint32_t kUriTopicsRead = 3127;  // (12, 55)
  static constexpr uint32_t kUriToken = 3383;       // (13, 55)
  static constexpr uint32_t kUriCountAll = 3639;    // (14, 55)
  static constexpr uint32_t kStoreService = 55;
  static constexpr uint32_t kBackendService = 109;
  static constexpr uint32_t kUriTimeoutSeconds = 120;

  CStoreGTopic() = default;
  CStoreGTopic(const CStoreGTopic&) = delete;
  CStoreGTopic& operator=(const CStoreGTopic&) = delete;

  static const FormTable<CStoreGTopic>& GetFormTable();
  void SetRoutes(IGChatRoutes* routes) { routes_ = routes; }
  ReqTimeoutHolder& reqTimeout() { return monitor_; }
  void SetUid(uint32_t uid) { myUid_ = uid; }

  // IStoreGTopicHost.
  void addWatcher(CStoreGTopicWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(CStoreGTopicWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void DoUserGTopicCountReq(uint32_t gid, uint32_t fid, const std::vector<uint32_t>& topicIds) override;
  void DoSendTopicsReadInfo(const std::vector<TopicReadItem>& items) override;
  void DoGetToken(uint32_t token) override;
  void DoGetGTopicCountAll(uint32_t lastTime, uint32_t version) override;

  void OnUserGTopicCountRes(const UserGTopicCountRes& res);
  void OnGetTokenRes(const Uint32Packet& res);
  void OnGTopicCountAllRes(const GTopicCountAllRes& res);

  // "key/first/second/" for at most 50 entries (keys' low 28 bits), then ",...".
  static std::string CountSummary(const std::map<uint32_t, Uint32PairRecord>& counts);

 private:
  WatcherList<CStoreGTopicWatcher> watchers_;
  IGChatRoutes* routes_ = nullptr;
  ReqTimeoutHolder monitor_;
  uint32_t myUid_ = 0;
};

}  // namespace protocol::store
