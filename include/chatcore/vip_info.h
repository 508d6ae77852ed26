#pragma once
// Host interface of the VIP information service (the module object's
// getVipInfo) and the observer interface the host implements for it. Every
// request goes out at once to the VIP backend services; every answer is handed
// to the observers as received. Host thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protocol {

// A user's VIP state; (0, 0) when the answer carried none.
struct VipInfo {
  uint32_t grade = 0;
  uint32_t vipType = 0;
  bool operator==(const VipInfo&) const = default;
};

// A colour ring a VIP user set.
struct ColorRingRecord {
  uint32_t uid = 0;
  uint32_t type = 0;
  uint32_t index = 0;
  bool operator==(const ColorRingRecord&) const = default;
};

// A colour ring set or removed.
struct ColorRingChange {
  uint8_t isDelRing = 0;
  ColorRingRecord ring;
};

class IVipInfoWatcher {
 public:
  virtual void onVipInfo(const std::map<uint32_t, VipInfo>& infos) = 0;
  virtual void onGroupVipInfo(const std::map<uint32_t, VipInfo>& infos) = 0;
  virtual void onVipChange(const uint32_t& uid, const VipInfo& info) = 0;
  virtual void onGroupVipChange(const uint32_t& uid, const VipInfo& info) = 0;
  virtual void onPeerVipInfo(const uint32_t& uid, const VipInfo& info) = 0;
  virtual void onBatchColorRingInfo(const std::map<uint32_t, std::vector<ColorRingRecord>>& rings) = 0;
  virtual void onColorRingChange(const ColorRingRecord& ring, const bool& added, const ColorRingChange& change) = 0;
  virtual void onSetWatchUser(const uint32_t& uid, const int32_t& returnCode) = 0;
  virtual void onCancelWatchUser(const uint32_t& uid, const int32_t& returnCode) = 0;
  virtual void onWatcherList(const std::map<uint32_t, uint32_t>& watchers) = 0;
  virtual void onWebWatcherList(const std::map<uint32_t, uint32_t>& watchers) = 0;
  // The mood text is UTF-8 as received.
  virtual void onVipMoodString(const uint32_t& uid, const std::string& mood) = 0;

 protected:
  ~IVipInfoWatcher() = default;
};

class IVipInfoHost {
 public:
  virtual void addWatcher(IVipInfoWatcher* watcher) = 0;
  virtual void removeWatcher(IVipInfoWatcher* watcher) = 0;
  // Nothing is sent for an empty list.
  virtual void ReqVipInfo(const std::vector<uint32_t>& uids) = 0;
  // Sent also for an empty list.
  virtual void ReqGroupVipInfo(const std::vector<uint32_t>& uids) = 0;
  virtual void GetPeerVipInfo(uint32_t uid) = 0;
  virtual void GetBatchColorRingInfo(const std::vector<uint32_t>& uids) = 0;
  virtual void SetWatchUser(uint32_t uid) = 0;
  virtual void CancelWatchUser(uint32_t uid) = 0;
  virtual void GetWatcherList() = 0;

 protected:
  ~IVipInfoHost() = default;
};

}  // namespace protocol
