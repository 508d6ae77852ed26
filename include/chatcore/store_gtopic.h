#pragma once
// Host interface of the store service's topic counters (the module object's
// getStoreGTopic): topic counts per folder, the counters of all the user's
// groups since a time, a token check and the report of topics read. The
// values are passed between the host and the server unchanged.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace protocol {

// Five values of one read topic, in wire order.
struct TopicReadItem {
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  uint32_t value5 = 0;
};

class CStoreGTopicWatcher {
 public:
  virtual void onStoreGTopicReserved0() {}
  virtual void onUserGTopicCount(uint32_t& gid, uint32_t& fid, std::map<uint32_t, uint32_t>& counts) = 0;
  virtual void onGetToken(uint32_t& checked) = 0;
  virtual void onGTopicCountAll(std::map<uint32_t, std::pair<uint32_t, uint32_t>>& counts) = 0;

 protected:
  ~CStoreGTopicWatcher() = default;
};

class IStoreGTopicHost {
 public:
  virtual void addWatcher(CStoreGTopicWatcher* watcher) = 0;
  virtual void removeWatcher(CStoreGTopicWatcher* watcher) = 0;
  virtual void DoUserGTopicCountReq(uint32_t gid, uint32_t fid, const std::vector<uint32_t>& topicIds) = 0;
  virtual void DoSendTopicsReadInfo(const std::vector<TopicReadItem>& items) = 0;
  virtual void DoGetToken(uint32_t token) = 0;
  virtual void DoGetGTopicCountAll(uint32_t lastTime, uint32_t version) = 0;

 protected:
  ~IStoreGTopicHost() = default;
};

}  // namespace protocol
