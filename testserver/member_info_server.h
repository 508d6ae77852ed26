#pragma once
// The group member information server on loopback: member information per
// (gid, uid); the reads 318 (wrapped, for service 63) are answered per group
// with 574 (simple: a member without information comes with sex 2) or 830
// (detail: only members with information), with at most `answerAtMost`
// records when a test asks for partial answers, and simple answers compressed
// (3646, above a size) or coded (3902) when a test asks; the change 1342 is taken only
// with a valid sign (see SignOf), answered 1598 and told to the group's other
// members as 1854. Safe to set up from the test's thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testserver {

class FrontServer;
class GroupServices;
class Session;
struct WrapView;

constexpr uint32_t kUriGetMemberInfo = 318;
constexpr uint32_t kUriMemberInfoSimple = 574;
constexpr uint32_t kUriMemberInfoDetail = 830;
constexpr uint32_t kUriSetMemberInfo = 1342;
constexpr uint32_t kUriSetMemberInfoRes = 1598;
constexpr uint32_t kUriMemberInfoChange = 1854;

struct TestMemberInfo {
  std::string gnick;
  uint8_t sex = 1;
  std::string details[4];
  bool flag = false;
};

class MemberInfoServices {
 public:
  MemberInfoServices(FrontServer& server, GroupServices& groups);
  // Stops the server: its callbacks reach this object.
  ~MemberInfoServices();
  MemberInfoServices(const MemberInfoServices&) = delete;
  MemberInfoServices& operator=(const MemberInfoServices&) = delete;

  void setInfo(uint32_t gid, uint32_t uid, TestMemberInfo info);
  void answerAtMost(size_t count);
  // Simple answers of more than `records` records go compressed as 3646;
  // 0 never.
  void zipAbove(size_t records);
  // Simple answers go as 3902: compressed, the uids coded, one sex and one
  // nickname per uid.
  void answerCoded(bool coded);
  // Each read that reached the server: gid -> the uids it asked for.
  std::vector<std::map<uint32_t, std::vector<uint32_t>>> reads() const;
  size_t badSigns() const;

 private:
  void onRead(Session& from, const WrapView& wrap);
  void onSet(Session& from, std::string_view body);

  FrontServer& server_;
  GroupServices& groups_;
  mutable std::mutex lock_;
  std::map<std::pair<uint32_t, uint32_t>, TestMemberInfo> infos_;
  size_t answerAtMost_ = 0;
  size_t zipAbove_ = 0;
  bool coded_ = false;
  size_t badSigns_ = 0;
  std::vector<std::map<uint32_t, std::vector<uint32_t>>> reads_;
};

}  // namespace testserver
