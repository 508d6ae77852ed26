#pragma once
// The example host's commands for group and member lists, copies and moves,
// administrators, owners, chat bans and channel imports, and one line per
// call of the role view's and the ban hub's observers, e.g.
//
//   ginforoleadd roles=5/0/100002/1
//   ginforoleremove fqids=5/9/7
//   banlistadd gid=5 fid=5 by=100001 uids=100002
//   banlist gid=5 bans=9:1,2;10:
//
// The results themselves are printed by the group management commands.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chatcore/ginfo.h"
#include "chatcore/im_module.h"

namespace chatcore_host {

class GroupListCommands final : public protocol::IGInfoRoleWatcher, public protocol::IGInfoBanWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit GroupListCommands(Output output) : out_(std::move(output)) {}
  GroupListCommands(const GroupListCommands&) = delete;
  GroupListCommands& operator=(const GroupListCommands&) = delete;

  void attach(protocol::ImModule* module);
  void detach();
  void help() const;
  static bool Handles(const std::string& name);
  void run(const std::vector<std::string>& words, const std::string& line);

  // IGInfoRoleWatcher.
  void OnGInfoRoleAdd(const std::vector<protocol::RoleRecord>& roles) override;
  void OnGInfoRoleRemove(const std::vector<protocol::FQID>& records) override;
  // IGInfoBanWatcher.
  void OnBanListAdd(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) override;
  void OnBanListDel(uint32_t& gid, uint32_t& fid, uint32_t& requester, std::set<uint32_t>& uids) override;
  void OnBanList(uint32_t& gid, std::map<uint32_t, std::set<uint32_t>>& bans) override;
  void OnBanListReserved(uint32_t&, uint32_t&, uint32_t&, std::set<uint32_t>&) override {}

 private:
  Output out_;
  protocol::IGInfoHost* ginfo_ = nullptr;
  protocol::IGInfoRoleView* roles_ = nullptr;
  protocol::IGInfoBanWatchers* bans_ = nullptr;
};

}  // namespace chatcore_host
