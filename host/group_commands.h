#pragma once
// The example host's group commands and the lines the group observers print,
// one per callback, named after it in lower case; id lists are
// comma-separated and texts come last, in UTF-8.
//
//   getgrouplist gids=<g,...>                         onGetGroupList (the groups' folder lists are then loaded)
//   groupaddfailed gid=<g> code=<c>                   onGroupAddFailed
//   groupaliases <gid>=<alias> ...                    onGroupAliases
//   setgroupalias gid=<g> success=<0|1>               onSetGroupAlias
//   setmsgrecvmode gid=<g> fid=<f> mode=<m> success=<0|1>   onSetMsgRecvMode
//   groupowner gid=<g> owner=<uid>                    onGroupOwner
//   groupuserstats uids=<u,...> details=<d,...> statuses=<s,...>   onGroupUserStats
//   groupuserstatus uid=<u> extra=<e> status=<s>      onGroupUserStatus

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chatcore/ginfo.h"
#include "chatcore/group_list.h"
#include "chatcore/group_owner.h"
#include "chatcore/group_user_stats.h"
#include "chatcore/im_module.h"

namespace chatcore_host {

class GroupCommands final : public protocol::IGroupListWatcher,
                            public protocol::IGOwnerWatcher,
                            public protocol::IGUserStatsWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit GroupCommands(Output output) : out_(std::move(output)) {}
  GroupCommands(const GroupCommands&) = delete;
  GroupCommands& operator=(const GroupCommands&) = delete;

  // Observes the module's group services (those it has) until detach.
  void attach(protocol::ImModule* module);
  void detach();
  // One `help` line per group command.
  void help() const;
  // Whether `name` is a group command.
  static bool Handles(const std::string& name);
  // `words[0]` is the command; `line` the whole command line.
  void run(const std::vector<std::string>& words, const std::string& line);

  void onGetGroupList(std::set<uint32_t>& gids) override;
  void onGroupListReserved() override {}
  void onGroupAddFailed(uint32_t gid, uint32_t code) override;
  void onGroupAliases(std::map<uint32_t, std::u16string>& aliases) override;
  void onSetGroupAlias(uint32_t gid, uint32_t success) override;
  void onSetMsgRecvMode(uint32_t& gid, uint32_t& fid, uint32_t& mode, bool& success) override;
  void onGroupOwnerReserved() override {}
  void onGroupOwner(uint32_t& gid, uint32_t& owner) override;
  void onGroupUserStatsReserved() override {}
  void onGroupUserStats(std::map<uint32_t, protocol::UserStatus>& stats) override;
  void onGroupUserStatus(uint32_t& uid, uint32_t& extra, uint32_t& status) override;

 private:
  Output out_;
  protocol::IGroupListHost* list_ = nullptr;
  protocol::IGOwnerHost* owner_ = nullptr;
  protocol::IGUserStatsHost* stats_ = nullptr;
  protocol::IGInfoHost* ginfo_ = nullptr;
};

}  // namespace chatcore_host
