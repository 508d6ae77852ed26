#pragma once
// Host interface of the group list (the module object's getGroupList): the
// groups the user has joined, his private alias of each group, and the
// message-receive mode of each group and folder.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace protocol {

// Ordered and unique by fid; the group's own record has fid = its gid.
struct MsgRecvMode {
  uint32_t fid = 0;
  uint32_t mode = 1;
  bool operator<(const MsgRecvMode& other) const { return fid < other.fid; }
};

using MsgRecvModeMap = std::map<uint32_t, std::set<MsgRecvMode>>;

class IGroupListWatcher {
 public:
  virtual void onGetGroupList(std::set<uint32_t>& gids) = 0;
  // Never called.
  virtual void onGroupListReserved() = 0;
  virtual void onGroupAddFailed(uint32_t gid, uint32_t code) = 0;
  virtual void onGroupAliases(std::map<uint32_t, std::u16string>& aliases) = 0;
  virtual void onSetGroupAlias(uint32_t gid, uint32_t success) = 0;
  virtual void onSetMsgRecvMode(uint32_t& gid, uint32_t& fid, uint32_t& mode, bool& success) = 0;

 protected:
  ~IGroupListWatcher() = default;
};

class IGroupListHost {
 public:
  virtual void addWatcher(IGroupListWatcher* watcher) = 0;
  virtual void removeWatcher(IGroupListWatcher* watcher) = 0;
  virtual void Reserved() = 0;
  virtual void Reset() = 0;
  // onGetGroupList once the list of this login has arrived.
  virtual void DoGetGroupList() = 0;
  // onGroupAliases, fetching them first when they have not come yet.
  virtual void GetGroupAlias() = 0;
  virtual void DoSetGroupAlias(uint32_t gid, const std::u16string& alias) = 0;
  // Leaves `modes` untouched until the modes of this login have arrived.
  virtual void DoGetMsgReceiveMode(MsgRecvModeMap& modes) = 0;
  // Reported as set at once; a refusal sets the mode back to 1.
  virtual void DoSetMsgReceiveMode(uint32_t gid, uint32_t fid, uint32_t mode) = 0;

 protected:
  ~IGroupListHost() = default;
};

}  // namespace protocol
