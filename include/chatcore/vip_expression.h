#pragma once
// Host interface of the custom emoticon service (the module object's
// getVipExpression), its observer list and the observer interface the host
// implements. Each call becomes one request to the emoticon service; each
// answer goes to the observers as received. Texts are bytes passed through
// unchanged. Host thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protocol {

// One emoticon.
struct VipExpItem {
  uint32_t number = 0;
  std::string text1;
  std::string text2;
};

class IVipExpressionWatcher {
 public:
  virtual void onAddExpGroup(const uint32_t& version, const uint32_t& groupId, const std::string& name,
                             const uint32_t& result) = 0;
  virtual void onDelExpGroup(const uint32_t& version, const uint32_t& groupId, const uint32_t& result) = 0;
  virtual void onRenameExpGroup(const uint32_t& version, const uint32_t& groupId, const std::string& name,
                                const uint32_t& result) = 0;
  virtual void onBatchAddExp(const std::vector<VipExpItem>& items, const uint32_t& result,
                             const uint32_t& version) = 0;
  virtual void onBatchDelExp(const std::vector<VipExpItem>& items, const uint32_t& result,
                             const uint32_t& version) = 0;
  virtual void onBatchUpdateExp(const std::vector<VipExpItem>& items, const uint32_t& result,
                                const uint32_t& version) = 0;
  virtual void onExpVersion(const uint32_t& version, const uint32_t& limit) = 0;
  // Group id to name.
  virtual void onSyncExpression(const uint32_t& version, const std::map<uint32_t, std::string>& groups,
                                const std::vector<VipExpItem>& items) = 0;

 protected:
  ~IVipExpressionWatcher() = default;
};

class IVipExpressionHost {
 public:
  virtual void addExpGroup(const std::string& name) = 0;
  virtual void delExpGroup(uint32_t groupId) = 0;
  virtual void renameExpGroup(uint32_t groupId, const std::string& name) = 0;
  virtual void batchAddExp(const std::vector<VipExpItem>& items) = 0;
  virtual void batchDelExp(const std::vector<VipExpItem>& items) = 0;
  virtual void batchUpdateExp(const std::vector<VipExpItem>& items) = 0;
  virtual void getExpVersion() = 0;
  virtual void syncExpression() = 0;

 protected:
  ~IVipExpressionHost() = default;
};

// The service's observer list, a second interface of the same object.
class IVipExpressionWatchers {
 public:
  virtual void addWatcher(IVipExpressionWatcher* watcher) = 0;
  virtual void removeWatcher(IVipExpressionWatcher* watcher) = 0;

 protected:
  ~IVipExpressionWatchers() = default;
};

}  // namespace protocol

namespace chatcore {

inline protocol::IVipExpressionWatchers* vipExpressionWatchers(protocol::IVipExpressionHost* service) {
  return dynamic_cast<protocol::IVipExpressionWatchers*>(service);
}

}  // namespace chatcore
