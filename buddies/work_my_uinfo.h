#pragma once
// CCDoWorkMyUinfo: tells others when the own profile changed. It observes the
// own-account store and, when the profile differs from what it last sent,
// sends a buddy-info block for the buddies and the user cache's record, and
// the changed user information to every group the user is in, at most once a
// minute (a sooner change is applied locally at once and sent by the
// one-minute timer). The host has no getter for it. Host thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buddies/uinfo_packets.h"
#include "buddies/work_login_peers.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/self_info_store.h"
#include "engine/timer_sense.h"

namespace protocol::im {

class CImUInfo;
class imLogin;

// CGroupList: the groups the user is in.
class MyUinfoGroups {
 public:
  virtual ~MyUinfoGroups() = default;
  virtual std::vector<uint32_t> GetGroupList() = 0;
};

// The login controller's route to several services at once.
class GroupBroadcastRoute {
 public:
  virtual ~GroupBroadcastRoute() = default;
  virtual bool SendToServices(const std::vector<uint32_t>& ids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                              const sox::Marshallable& packet) = 0;
};

// 53021 = (207, 29): the own record for the server's user cache.
struct PCS_BuddyChangedInfoEx : sox::Marshallable {
  static constexpr uint32_t uri = 53021;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  std::string account;
  uint32_t int4 = 0, int3 = 0, int2 = 0, int1 = 0;
  std::string text2;
  uint32_t int6 = 0, int5 = 0;
  std::string text1, text3;
  uint8_t value = 0;
};

// 25907 = (101, 51): a packet for every member of a group.
struct PCS_GroupBroadcast : sox::Marshallable {
  static constexpr uint32_t uri = 25907;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t fid = 0;
  uint8_t flag = 0;
  uint32_t innerUri = 0;
  std::string inner;
};

class CCDoWorkMyUinfo final : public ISelfInfoWatcher, public WorkLoginSelfInfo {
 public:
  static constexpr uint32_t kNoUid = 0xFFFFFFFF;
  static constexpr uint32_t kBroadcastUri = 292;       // (1, 36)
  static constexpr uint32_t kBroadcastService = 36;
  static constexpr uint32_t kBuddyInfoUri = 12317;     // (48, 29)
  static constexpr uint32_t kCacheService = 56;
  static constexpr uint32_t kGroupService = 57;
  static constexpr uint32_t kGroupPeriodSeconds = 60;
  static constexpr uint32_t kTimerMs = 60000;

  static const FormTable<CCDoWorkMyUinfo>& GetFormTable();

  explicit CCDoWorkMyUinfo(SelfInfoStore* store);
  ~CCDoWorkMyUinfo();
  CCDoWorkMyUinfo(const CCDoWorkMyUinfo&) = delete;
  CCDoWorkMyUinfo& operator=(const CCDoWorkMyUinfo&) = delete;

  LinkHolder& link() { return link_; }
  // Sends the group broadcasts.
  void SetLogin(imLogin* login);
  void SetGroupRoute(GroupBroadcastRoute* route) { route_ = route; }
  void SetUInfo(CImUInfo* uinfo) { uinfo_ = uinfo; }
  // Until the groups exist, the group broadcast is skipped with a log line.
  void SetGroupList(MyUinfoGroups* groups) { groups_ = groups; }
  void SetUid(uint32_t uid) { uid_ = uid; }

  // WorkLoginSelfInfo.
  void ClearRefreshedOnce() override { refreshedOnce_ = false; }
  void RegisterSelfInfo() override;
  // The module's reset; a broadcast still pending is dropped with it.
  void UnregisterSelfInfo();

  void onRefresh() override;
  void TimeArrive();

  bool pending() const { return pending_; }

 private:
  void BroadcastPacket(uint32_t uid, uint32_t innerUri, const sox::Marshallable& packet);
  void BroadcastToGroups(const PCS_ImUInfoChange& change, const char* tag);

  LinkHolder link_;
  SelfInfoStore* store_;
  GroupBroadcastRoute* route_ = nullptr;
  std::unique_ptr<GroupBroadcastRoute> loginRoute_;
  CImUInfo* uinfo_ = nullptr;
  MyUinfoGroups* groups_ = nullptr;
  uint32_t uid_ = kNoUid;
  std::string sentAccount_;
  std::string sentText1_;
  uint32_t sentValue_ = 0;
  uint32_t sentInt5_ = 0;
  uint32_t sentInt6_ = 0;
  bool refreshedOnce_ = false;
  uint32_t lastGroupBroadcast_ = 0;
  bool pending_ = false;
  UInfoRecord pendingRecord_;
  TimerSense timer_;
};

}  // namespace protocol::im
