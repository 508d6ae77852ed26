#pragma once
// The example host's view of what it asks about users: their information,
// their head photos, and the own online privilege.
//
// Output lines:
//   uinfo uid=<n> nick=<nick> sign=<text>          an answer to `uinfo`, per user
//   photo uid=<n> index=<n> custom=<text>          an answer to `photo` (or a change), per user
//   privilege bid=<n> op=<n> result=<n>            the answer to `hide`, `unhide`, `showto`, `unshowto`
//   recent key=<key> kind=buddy|folder             `recent`, per entry, oldest first
//   recent n=0                                     `recent` when there is none
//   other uid=<n> status=<s> nick=<nick>           an answer to `other` (a user who is not a buddy)
//   error no uinfo|photo for uid=<n> in 10 s ...   an ask nothing answered: the
//                                                  module tells nothing about a
//                                                  uid the server leaves out
// Texts are printed as UTF-8.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chatcore/head_photo.h"
#include "chatcore/im_module.h"
#include "chatcore/recent_conn_list.h"
#include "chatcore/uinfo.h"
#include "chatcore/vip_online_privilege.h"
#include "chatcore/work_other.h"

namespace chatcore_host {

class InfoView final : public protocol::IUInfoWatcher,
                       public protocol::IHeadPhotoWatcher,
                       public protocol::IVipOnlinePrivilegeWatcher,
                       public protocol::IWorkOtherWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kAnswerWait{10};

  explicit InfoView(Output output) : out_(std::move(output)) {}
  InfoView(const InfoView&) = delete;
  InfoView& operator=(const InfoView&) = delete;

  void attach(protocol::ImModule* module);
  void detach();

  // Each false when the module has no such service.
  bool askUInfo(uint32_t uid);
  bool askPhoto(uint32_t uid);
  // Sends the online-privilege operation `op` about the user: 0 hide from
  // him, 1 show to him, 2 undo 0, 3 undo 1.
  bool setPrivilege(uint32_t uid, uint32_t op);
  bool printRecent();
  bool askOther(uint32_t uid);
  // Prints an error for each `uinfo` or `photo` unanswered by `now`.
  void expire(Clock::time_point now);
  std::optional<Clock::time_point> nextDeadline() const;

  void OnSimpleImUInfo(const std::vector<const protocol::UserSimpleInfo*>& infos) override;
  void OnDetailImUInfo(const std::vector<const protocol::UserDetailInfo*>& infos) override;
  void OnHeadPhotoInfo(const std::vector<const protocol::HeadPhotoInfo*>& infos) override;
  void onOnlinePrivilegeSet(const uint32_t& bid, const uint32_t& op, const uint32_t& result) override;
  void onOnlinePrivilegeList(const std::set<uint32_t>&, const std::set<uint32_t>&, const uint32_t&) override {}
  void onUserInfo(const std::u16string& key, const protocol::OtherUserInfo& info) override;
  void onUserStatus(const std::u16string&, uint32_t&) override {}
  void onUserPhoto(const std::u16string&, uint32_t&) override {}
  void onUserNick(const std::u16string&, const std::u16string&) override {}
  void onUserText(const std::u16string&, const std::u16string&) override {}

 private:
  // What was asked ("uinfo" or "photo", uid) and until when an answer is awaited.
  using Ask = std::pair<std::string, uint32_t>;
  void awaitAnswer(const std::string& what, uint32_t uid);
  void answered(const std::string& what, uint32_t uid) { asked_.erase({what, uid}); }

  Output out_;
  std::map<Ask, Clock::time_point> asked_;
  protocol::IUInfoHost* uinfo_ = nullptr;
  protocol::IHeadPhotoHost* photos_ = nullptr;
  protocol::IVipOnlinePrivilegeHost* privilege_ = nullptr;
  protocol::IRecentConnListHost* recent_ = nullptr;
  protocol::IWorkOtherHost* others_ = nullptr;
};

}  // namespace chatcore_host
