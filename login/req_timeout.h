#pragma once
// CIMReqTimeout: watches named requests (KPI keys grouped by kind), records the
// ones answered too late or not at all, reports them to the server in batches,
// and counts down per-URI time-outs that it tells its observers about.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "chatcore/req_timeout.h"
#include "engine/containers.h"
#include "engine/link_holder.h"
#include "engine/packet.h"
#include "engine/timer_sense.h"
#include "engine/watcher_list.h"

namespace protocol {

namespace imreqtimeout {

// Where the monitor reads the addresses it logs with a failure: the login
// controller's front-link server and the UDP link of route 3.
class LinkAddressSource {
 public:
  virtual ~LinkAddressSource() = default;
  virtual std::string TcpLinkAddress() = 0;
  virtual std::string UdpLinkAddress() = 0;
};

struct KpiFailure : public sox::Marshallable {
  uint8_t kind = 0;
  uint32_t failTick = 0;
  std::string key;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PCS_KpiReport : public sox::Marshallable {
  static constexpr uint32_t kUri = 26363;  // (102, 251)

  uint32_t reportTick = 0;
  std::string version;
  std::vector<KpiFailure> failures;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

class CIMReqTimeout final : public IReqTimeoutHost {
 public:
  static constexpr uint32_t kCountOnly = 0xFFFFFFFF;  // expected: count answers, no fixed number
  static constexpr uint32_t kFailNow = 0xFFFFFFFF;    // failTick: the current tick

  CIMReqTimeout();
  ~CIMReqTimeout();
  CIMReqTimeout(const CIMReqTimeout&) = delete;
  CIMReqTimeout& operator=(const CIMReqTimeout&) = delete;

  // The module-wide instance; cleared when that instance is destroyed.
  static CIMReqTimeout* Instance();
  static void SetInstance(CIMReqTimeout* monitor);

  void addWatcher(IReqTimeoutWatcher* watcher) override;
  void removeWatcher(IReqTimeoutWatcher* watcher) override;

  // The login controller's request sender, through which reports go.
  LinkHolder& link() { return link_; }
  void SetAddressSource(LinkAddressSource* source) { addressSource_ = source; }

  void SetTimeout(uint32_t kind, const std::string& key, uint32_t limitMs);
  void UnSetTimeout(uint32_t kind, const std::string& key, uint32_t res);
  void SetResCount(uint32_t kind, const std::string& key, uint32_t expected);
  void UpdateTimeout(uint32_t kind, uint32_t limitMs);
  void SetFailure(uint32_t kind, const std::string& key, uint32_t failTick);
  void SetVersion(const std::u16string& version);
  void markKpiActivity();
  void AddUriTimeout(uint32_t uri, uint32_t seconds);
  void RemoveUriTimeout(uint32_t uri);
  void Reset();

  // Every 5 s: records the keys past their limit, reports failures.
  void CheckKPI();
  // Every 10 s: counts the URI time-outs down.
  void TimeArrive();

  uint32_t GetKpiState() const { return kpiState_; }
  // The URI time-outs still counting down for `uri`.
  size_t PendingUriTimeouts(uint32_t uri) const {
    auto it = uriCountdowns_.find(uri);
    return it == uriCountdowns_.end() ? 0 : it->second.size();
  }
  size_t GetFailureCount() const { return failures_.size(); }
  bool HasKey(uint32_t kind, const std::string& key) const;
  uint32_t GetLimit(uint32_t kind) const;

 private:
  struct KpiEntry {
    uint32_t startTick;
    uint32_t expected;
    uint32_t received;
  };
  struct KpiKind {
    uint32_t limitMs;
    std::map<std::string, KpiEntry> keys;
  };

  static bool KeyFits(const char* where, const std::string& key);
  void SendReport(uint32_t now);

  WatcherList<IReqTimeoutWatcher> watchers_;
  LinkHolder link_;
  LinkAddressSource* addressSource_ = nullptr;
  std::map<uint32_t, KpiKind> kpiKinds_;
  std::map<uint32_t, std::deque<uint32_t>> uriCountdowns_;
  std::vector<KpiFailure> failures_;
  uint32_t tickCount_ = 0;
  uint32_t kpiState_ = 0;
  std::string version_;
  // Counts resets, so a loop can tell that an observer reset the monitor.
  uint64_t resets_ = 0;
  TimerSense checkTimer_;
  TimerSense sweepTimer_;
};

}  // namespace imreqtimeout
}  // namespace protocol
