#pragma once
// The example host's group property and member information commands, one
// line per callback (key=value fields, texts last in UTF-8):
//
//   groupprops gid=5 name=demo authmode=0 channels=31:2
//   updategroupprops rc=200 gid=5
//   gmemberinfo gid=5 uid=100001 sex=1 nick=Ace
//
// It also answers the module's channel questions as a real host does: 54791
// comes back as a ChannelAnswerMsg 55047 with every field echoed and the id
// from its table (0 when unknown), 55303 as 55559 carrying the table.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "chatcore/gmember_info.h"
#include "chatcore/gproperty.h"
#include "chatcore/im_module.h"
#include "chatcore/module_msg.h"
#include "chatcore/module_msg_sink.h"

namespace chatcore_host {

class PropertyCommands final : public protocol::IGPropsWatcher, public protocol::IGMemberInfoWatcher {
 public:
  using Output = std::function<void(const std::string& line)>;

  explicit PropertyCommands(Output output) : out_(std::move(output)) {}
  PropertyCommands(const PropertyCommands&) = delete;
  PropertyCommands& operator=(const PropertyCommands&) = delete;

  void attach(protocol::ImModule* module, protocol::ModuleMsgSink* sink);
  void detach();
  void help() const;
  static bool Handles(const std::string& name);
  void run(const std::vector<std::string>& words, const std::string& line);
  void setOwnUid(uint32_t uid) { ownUid_ = uid; }
  // Answers a channel question; false when the message is none.
  bool answer(const protocol::ModuleMsg& msg);

  // IGPropsWatcher.
  void OnUpdateGroupProps(const uint32_t& result, const uint32_t& gid) override;
  void OnUpdateFolderProps(const uint32_t& result, const uint32_t& gid, const uint32_t& fid) override;
  void OnGroupProps(const std::map<uint32_t, const protocol::GroupProps*>& props) override;
  void OnGroupSimpleProps(const std::map<uint32_t, const protocol::GroupSimpleProps*>& props) override;
  void OnFolderProps(const uint32_t& gid, const std::map<uint32_t, const protocol::FolderProps*>& props) override;
  void OnFolderSimpleProps(const uint32_t& gid,
                           const std::map<uint32_t, const protocol::FolderSimpleProps*>& props) override;
  void OnNewFolderProps(const uint32_t& result, const uint32_t& gid, const protocol::FolderProps* props) override;
  void OnNewGroupProps(const uint32_t& result, const uint32_t& gid) override;

  // IGMemberInfoWatcher.
  void OnGMemberInfoSimple(const std::vector<const protocol::GMemberInfoSimple*>& records) override;
  void OnGMemberInfoDetail(const std::vector<const protocol::GMemberInfoDetail*>& records) override;

 private:
  Output out_;
  protocol::ModuleMsgSink* sink_ = nullptr;
  protocol::IGPropertyHost* props_ = nullptr;
  protocol::IGmemberInfoHost* members_ = nullptr;
  uint32_t ownUid_ = 0;
  std::map<uint32_t, uint32_t> channels_;  // short id -> long id
};

}  // namespace chatcore_host
