#pragma once
// The server side of what a client shows about users: the user-information
// service (1318, detailed raw -> 1830, simple inside the buddy cache envelope
// 68631 -> 8230 zipped or 1574), the user cache's record of one user (52509
// in the same envelope -> 52765, with his presence), head photos of users (8995 -> 9251) and of
// groups (9763 -> 10019), and the online-privilege service in the service
// envelope (501 -> 757, 1013 -> 1269, the changed user told with a 1525 peer
// message), and the own-profile broadcasts (292 and 53021, recorded; a
// buddy-info block in 292 reaches the user's audience as 2086). Answers come
// from per-user tables the test fills. Safe to set up from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testserver/front_server.h"
#include "testserver/script.h"

namespace testserver {

struct UserInfoRow {
  std::string nick;
  uint8_t attr = 0;
  uint32_t values[5] = {0, 0, 0, 0, 0};
  std::string text1;
  std::string text2;
};

struct PrivilegeRow {
  std::set<uint32_t> beHide, beUnhide, hideTo, unhideTo;
  uint32_t max = 0;
};

class BuddyInfoServices {
 public:
  static constexpr uint32_t kUriGetUInfo = 1318;
  static constexpr uint32_t kUriDetailRes = 1830;
  static constexpr uint32_t kUriSimpleRes = 1574;
  static constexpr uint32_t kUriSimpleZipRes = 8230;
  static constexpr uint32_t kUriUInfoChange = 2086;
  static constexpr uint32_t kUriPrivilegeNotify = 1525;

  explicit BuddyInfoServices(FrontServer& server);
  // Stops the server: its callbacks reach this object.
  ~BuddyInfoServices();
  BuddyInfoServices(const BuddyInfoServices&) = delete;
  BuddyInfoServices& operator=(const BuddyInfoServices&) = delete;

  void setUserInfo(uint32_t uid, UserInfoRow row);
  // Simple answers zipped (8230, the default) or plain (1574).
  void setSimpleZipped(bool zipped);
  void setUserPhoto(uint32_t uid, uint32_t photoIndex, const std::string& custom);
  void setGroupPhoto(uint32_t groupId, uint32_t photoIndex);
  void setPrivileges(uint32_t uid, PrivilegeRow row);
  // A peer message to `to` as the server relays it, with the sender it names.
  bool sendPeer(uint32_t to, uint32_t from, uint32_t uri, std::string_view body);
  // Tells `to` that `uid`'s information is now his table row (2086).
  bool pushUserInfo(uint32_t to, uint32_t uid);

  // The uids of every simple and every detailed request, in arrival order.
  std::vector<std::vector<uint32_t>> simpleAsks() const;
  std::vector<std::vector<uint32_t>> detailAsks() const;
  size_t photoAsks() const;
  // Who hears of `uid`'s profile changes (his buddies).
  void setAudience(uint32_t uid, std::vector<uint32_t> audience);
  // Inner URIs of the profile broadcasts (292) and count of user-cache records (53021).
  std::vector<uint32_t> broadcasts() const;
  size_t cacheRecords() const;
  // The uids of every user-cache request (52509), in arrival order.
  std::vector<uint32_t> otherAsks() const;

 private:
  std::string record(uint32_t uid) const;  // a UInfoRecord; lock held
  void onDetail(Session& from, std::string_view body);
  void onSimple(Session& from, const WrapView& request, std::string_view body);
  void onOther(Session& from, const WrapView& request, std::string_view body);
  void onBroadcast(const WrapView& request);
  void onPhotos(Session& from, uint32_t uri, std::string_view body);
  void onGetPrivilege(Session& from, uint32_t uid);
  void onSetPrivilege(Session& from, uint32_t uid, std::string_view body);

  FrontServer& server_;
  mutable std::mutex lock_;
  std::map<uint32_t, UserInfoRow> users_;
  bool zipped_ = true;
  std::map<uint32_t, std::pair<uint32_t, std::string>> userPhotos_;
  std::map<uint32_t, uint32_t> groupPhotos_;
  std::map<uint32_t, PrivilegeRow> privileges_;
  std::vector<std::vector<uint32_t>> simpleAsks_;
  std::vector<std::vector<uint32_t>> detailAsks_;
  size_t photoAsks_ = 0;
  std::vector<uint32_t> otherAsks_;
  std::map<uint32_t, std::vector<uint32_t>> audience_;
  std::vector<uint32_t> broadcasts_;
  size_t cacheRecords_ = 0;
};

}  // namespace testserver
