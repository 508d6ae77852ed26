/*
 * Declares the group management command handler, which is also a watcher of the group host's
 * results, the host-watcher list and the manager's changes. It is built with an output function
 * that receives every line. attach must come before run for commands to reach a module, and detach
 * undoes what attach registered. Handles is static and reads only the command table, so a
 * dispatcher can test a name before any module is attached.
 */
#pragma once
// The example host's group management commands, and one line per callback of
// the group management results, the host's group-information list and the
// manager's change list: the callback's name in lower case without its On
// prefix, then key=value fields, id lists comma-separated, texts last in
// UTF-8, e.g.
//
//   newgroupres rc=200 gid=5
//   memberadd gid=5 fid=5 by=100001 uids=100002
//   ginfoadd reason=21 fqids=5/5/100002
//   inviterequest gid=5 fid=5 inviter=100001 value=0 type=0 msg=<text> extra=<text>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chatcore/ginfo.h"
#include "chatcore/im_module.h"
#include "chatcore/module_msg_sink.h"

namespace chatcore_host {

// Implements three watcher interfaces in one object, so a single attach can register it with up to
// three interfaces, and every callback writes through the same out_.
class GroupManageCommands final : public protocol::IGInfoResultWatcher,
                                  public protocol::IGInfoHostWatcher,
                                  public protocol::IGInfoWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  // The output function is moved in and used for help, errors and every callback line.
  explicit GroupManageCommands(Output output) : out_(std::move(output)) {}
  // Copying is disabled because attach registers this object's address; a copy would carry the
  // interface pointers without being registered anywhere.
  GroupManageCommands(const GroupManageCommands&) = delete;
  GroupManageCommands& operator=(const GroupManageCommands&) = delete;

  // module must not be null. sink may be null, and then profile prints that the message interface
  // is missing.
  void attach(protocol::ImModule* module, protocol::ModuleMsgSink* sink);
  // Clears every pointer, so a second call finds only nulls and does nothing.
  void detach();
  void help() const;
  // Needs no object, since it only compares the name with the command table.
  static bool Handles(const std::string& name);
  // words holds the command name first. line is the raw command, from which free-text arguments
  // are cut by word position, so their spacing comes from line and not from words.
  void run(const std::vector<std::string>& words, const std::string& line);

  // IGInfoResultWatcher.
  void OnApproveJoinRequestRes(uint32_t& rc, uint32_t& gid, uint32_t& uid) override;
  void OnKickGrpOrFldMemberRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, const std::vector<uint32_t>& kicked,
                               const ResultMap& notKicked) override;
  void OnQuitGroupOrFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid) override;
  void OnNewGroupRes(uint32_t& rc, uint32_t& gid, const protocol::GroupProps& props) override;
  void OnNewGroupFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, const protocol::FolderProps& props) override;
  void OnDelGroupFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid) override;
  void OnDismissGroupRes(uint32_t& rc, uint32_t& gid, const UidSet& folders) override;
  void OnTransferGroupOwnerRes(uint32_t& rc, uint32_t& gid, uint32_t& owner) override;
  // Reserved slots are overridden with empty bodies and print nothing.
  void OnResultReserved8() override {}
  void OnJoinGroupRequest(uint32_t& gid, uint32_t& uid, const std::u16string& msg) override;
  void OnCopyGrpFolderMembersRes(uint32_t& rc, uint32_t& gid, uint32_t& from, uint32_t& to,
                                 const UidSet& uids) override;
  void OnMoveGrpFolderMembersRes(uint32_t& rc, uint32_t& gid, uint32_t& from, uint32_t& to,
                                 const UidSet& uids) override;
  void OnInviteUserToGroupRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& invitee, uint32_t& type) override;
  void OnInviteUser2GrpFldBatchRes(uint32_t& gid, uint32_t& fid, const ResultMap& results, uint32_t& type) override;
  void OnInviteRequest(uint32_t& gid, uint32_t& fid, uint32_t& inviter, const std::u16string& msg,
                       const std::u16string& extra, uint32_t& value, uint32_t& type) override;
  void OnInviteRequestEx(uint32_t& gid, uint32_t& fid, uint32_t& inviter, const std::u16string& msg,
                         const std::u16string& extra, uint32_t& value, uint32_t& type) override;
  void OnAcceptedInvitationRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid, uint32_t& type) override;
  void OnRejectedRequest(uint32_t& gid, uint32_t& fid, uint32_t& type, uint32_t& uid,
                         const std::u16string& msg) override;
  void OnAddGrpOrFldAdminRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid) override;
  void OnRevokeGrpOrFldAdminRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid) override;
  void OnGetGroupFolderListWithMyRoleRes(uint32_t& rc, const std::vector<uint32_t>& gids,
                                         const std::vector<protocol::FQID>& folders) override;
  void OnGetGrpMemberSumRes(uint32_t& rc, uint32_t& gid, uint32_t& count) override;
  void OnGetMyChannelsRes(const std::map<uint32_t, uint32_t>& channels) override;
  void OnGetImportChannelTimesRes(const std::map<uint32_t, uint32_t>& times) override;
  void OnGetChannelIdsRes(const std::map<uint32_t, uint32_t>& ids) override;
  void OnImportFromChannelRes(uint32_t& rc, uint32_t& gid, uint32_t& channel, uint32_t& total,
                              uint32_t& succeeded) override;
  void OnJoinRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& other, uint32_t& kind) override;
  // The argument names are not in order: fifth comes second, and fourth and second are 64-bit
  // values.
  void OnJoinGroupWithVerifyRes(uint32_t& first, uint32_t& fifth, uint32_t& third, uint64_t& fourth,
                                uint64_t& second, const uint8_t* image, uint32_t& size) override;
  void OnVerifyCodeRes(uint32_t& first, uint64_t& fifth, uint32_t& third, uint64_t& fourth, uint64_t& second,
                       const uint8_t* image, uint32_t& size) override;
  void OnJoinFolderRequest(uint32_t& gid, uint32_t& fid, uint32_t& uid, const std::u16string& msg) override;
  void OnAddUserToFolderRes(uint32_t& rc, uint32_t& gid, uint32_t& fid, uint32_t& uid) override;
  void OnSMSVerifyCodeRes(uint32_t& result, uint32_t& gid, uint32_t& task, uint32_t& app) override;
  void OnAddGrpFldChatBanListRes(uint32_t& gid, uint32_t& fid, const UidSet& banned,
                                 const UidSet& notBanned) override;
  void OnDelGrpFldChatBanListRes(uint32_t& gid, uint32_t& fid, const UidSet& unbanned,
                                 const UidSet& notUnbanned) override;

  // IGInfoHostWatcher.
  void OnMemberAdd(uint32_t& gid, uint32_t& fid, uint32_t& adder, const std::vector<uint32_t>& uids) override;
  void OnImportedMe(uint32_t& gid, uint32_t& fid, uint32_t& channel, uint32_t& importer,
                    const std::vector<uint32_t>& uids) override;
  void OnMemberQuit(uint32_t& gid, uint32_t& fid, uint32_t& uid, const std::vector<uint32_t>& uids) override;
  void OnMemberKicked(uint32_t& gid, uint32_t& fid, const std::u16string& name, uint32_t& kicker,
                      const std::vector<uint32_t>& uids) override;
  void OnMovedMe(uint32_t& gid, uint32_t& from, uint32_t& to, uint32_t& mover,
                 const std::vector<uint32_t>& uids) override;
  void OnMembersMovedOut(uint32_t& gid, uint32_t& from, uint32_t& mover, const std::vector<uint32_t>& uids) override;
  // Empty, like the other reserved slots.
  void OnHostReserved6() override {}
  void OnFolderDeleted(uint32_t& gid, uint32_t& fid, const std::u16string& name, uint32_t& deleter) override;
  void OnGroupDismissed(uint32_t& gid, const std::u16string& name, uint32_t& dismisser) override;
  void OnRoleGranted(uint32_t& gid, uint32_t& fid, uint32_t& granter, uint32_t& uid, uint32_t& role) override;
  void OnRoleRevoked(uint32_t& gid, uint32_t& fid, uint32_t& revoker, uint32_t& uid, uint32_t& role) override;
  void OnChatBanned(uint32_t& banner, uint32_t& gid, uint32_t& fid, uint32_t& reason,
                    const std::string& text) override;
  void OnHostReserved12() override {}
  void OnChatUnbanned(uint32_t& unbanner, uint32_t& gid, uint32_t& fid) override;

  // IGInfoWatcher.
  void OnGInfoAdd(const std::vector<protocol::FQID>& records, uint32_t& reason) override;
  void OnGInfoRemove(const std::vector<protocol::FQID>& records, uint32_t& reason) override;

 private:
  // Receives every line; it is set once, in the constructor.
  Output out_;
  // Null before attach and after detach; only profile uses it.
  protocol::ModuleMsgSink* sink_ = nullptr;
  // Group host. While it is null, every command except profile reports that group management is
  // missing.
  protocol::IGInfoHost* ginfo_ = nullptr;
  // Host-watcher list taken from the module; it is registered with independently of ginfo_.
  protocol::IGInfoWatchersHost* hosts_ = nullptr;
  // Manager taken from the group host; it is null whenever ginfo_ is null.
  protocol::IGInfoChanges* changes_ = nullptr;
};

}  // namespace chatcore_host
