#pragma once
// CGProperty: the group and folder properties for the host (getGProperty).
// Reads answer from the cache and ask the property server (through the retry
// manager, service 74) for the rest; partial answers narrow the pending
// request. Updates go out signed. Records in channel mode show, and requests
// in channel mode carry, voice channel ids that only the host can translate:
// the work is deferred inside a question to the host (54791) and resumed by
// its answer (55047). Only answers to questions asked here, the latest
// kMaxQuestions of them, are acted on. Only the first channel of a map is
// translated. The cache has no bound or expiry until Reset; observers get
// pointers into it that are valid during the call only. Module thread only.

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "chatcore/ginfo.h"
#include "chatcore/gproperty.h"
#include "engine/form_table.h"
#include "engine/link_holder.h"
#include "engine/module_msg_handler_aware.h"
#include "engine/req_timeout_holder.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"
#include "groups/gprops_data.h"
#include "groups/gprops_packets.h"

namespace protocol::ginfo {
class CGInfoManager;
}
namespace protocol::glist {
class CGroupList;
}
namespace protocol::gcheck {
class CGroupGetSign;
}

namespace protocol::gprops {

class CGProperty : public IGInfoWatcher, public IGPropertyHost, public ModuleMsgHandlerAware {
 public:
  static constexpr uint32_t kPropsService = 74;
  static constexpr uint32_t kSimpleTimeoutSeconds = 60;
  static constexpr uint32_t kChannelMissing = 10118;
  static constexpr size_t kMaxQuestions = 64;

  CGProperty() = default;
  ~CGProperty() override = default;
  CGProperty(const CGProperty&) = delete;
  CGProperty& operator=(const CGProperty&) = delete;

  static const FormTable<CGProperty>& GetFormTable();

  // IGInfoWatcher, and the answer to a channel question (host or network).
  void OnGInfoAdd(const std::vector<FQID>&, uint32_t&) override {}
  void OnGInfoRemove(const std::vector<FQID>& records, uint32_t& reason) override;
  virtual void OnGetChannelRealIDRes(const ChannelRealIdPacket& answer, uint16_t res);

  // IGPropertyHost.
  void addWatcher(IGPropsWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IGPropsWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  bool hasWatcher(const IGPropsWatcher* watcher) const { return watchers_.hasWatcher(watcher); }
  void GetGroupProps(const std::vector<uint32_t>& gids) override;
  void GetGroupSimpleProps(const std::vector<uint32_t>& gids) override;
  void GetFolderProps(uint32_t gid, const std::vector<uint32_t>& fids) override;
  void GetFolderSimpleProps(uint32_t gid, const std::vector<uint32_t>& fids) override;
  void UpdateGroupProps(const GroupProps& props, const uint16_t& mask) override;
  void UpdateFolderProps(uint32_t gid, const FolderProps& props, const uint8_t& mask) override;

  // Answers and notifications (rows of the handler table).
  void OnNewFolderPropsRes(const NewFolderPropsRes& res, uint16_t code);
  void OnNewGroupPropsRes(const NewGroupPropsRes& res, uint16_t code);
  void OnGetGroupPropsRes(const GroupPropsRes& res, uint16_t code);
  void OnGetGroupPropsSimpleRes(const GroupSimplePropsRes& res, uint16_t code);
  void OnGetFolderPropsRes(const FolderPropsRes& res, uint16_t code);
  void OnGetFolderPropsSimpleRes(const FolderSimplePropsRes& res, uint16_t code);
  void OnUpdateGroupPropsRes(const GroupPropsUpdate& res, uint16_t code);
  void OnUpdateFolderPropsRes(const FolderPropsUpdate& res, uint16_t code);
  void OnNotifyFolderPropsChange(const FolderPropsUpdate& res, uint16_t code);
  void OnNotifyGroupPropsChange(const GroupPropsUpdate& res, uint16_t code);
  void OnNotifyNewFolder(const NewFolderPropsRes& res, uint16_t code);
  // Row 11: the channel answer arriving from the network.
  void OnChannelAnswer(const ChannelRealIdPacket& answer, uint16_t code) { OnGetChannelRealIDRes(answer, code); }

  // Channel id translation, for this service and group management.
  void RequestChannelIds(const ChannelRoles& channels, uint32_t uri, const sox::Marshallable& request, bool isShort);
  void GetChannelIDs(const std::set<uint32_t>& ids, uint32_t uri, const sox::Marshallable& request, bool isShort);
  void PostToHost(uint32_t uri, const sox::Marshallable& packet);
  // Rewrites key 0x316 with the translated ids.
  static void ResolveChannelMap(PropertyMap& props, const std::map<uint32_t, uint32_t>& ids,
                                std::vector<uint32_t>& unresolved, bool keepUnresolved);

  void Reset();

  // Module wiring.
  void SetGInfoManager(ginfo::CGInfoManager* manager) { ginfo_ = manager; }
  void SetGroupList(glist::CGroupList* list) { groupList_ = list; }
  void SetGroupGetSign(gcheck::CGroupGetSign* sign) { sign_ = sign; }
  void SetMyUid(uint32_t uid) { ownUid_ = uid; }
  // Where the short-id query's answer goes (the manager's channel-id
  // notification).
  void SetChannelIdsSink(std::function<void(const Uint32MapPacket&)> sink) { channelIds_ = std::move(sink); }
  ReqTimeoutHolder& reqTimeout() { return reqTimeout_; }
  LinkHolder& link() { return link_; }
  CGPropsData& data() { return data_; }
  uint32_t ownUid() const { return ownUid_; }
  size_t pendingQuestions() const { return questions_.size(); }

 private:
  struct Question {
    uint32_t uri = 0;
    uint32_t channelId = 0;
    bool isShort = true;
    std::string packet;
  };
  bool TakeQuestion(const ChannelRealIdPacket& answer);

  template <class Request>
  void SendListRequest(bool second, uint32_t uri, const Request& request, const std::vector<uint32_t>& ids);
  // Drops the records not asked for; narrows or ends the pending request.
  template <class Record, class Rebuild>
  void FilterPartialAnswer(const char* name, std::vector<Record>& records, uint32_t requestUri, Rebuild rebuild);

  void ShowGroups(const CGPropsData::Found<GroupProps>& found);
  void SendUpdate(uint32_t uri, const sox::Marshallable& request);
  bool SendTcp(uint32_t uri, const sox::Marshallable& packet);
  void ResumeCreation(const ChannelRealIdPacket& answer, const std::map<uint32_t, uint32_t>& ids);
  void ResumeFolderCreation(const ChannelRealIdPacket& answer, const std::map<uint32_t, uint32_t>& ids);
  template <class Request, class Update>
  void ResumeUpdate(const ChannelRealIdPacket& answer, const std::map<uint32_t, uint32_t>& ids);
  void ShowDeferredGroups(const ChannelRealIdPacket& answer, const std::map<uint32_t, uint32_t>& ids);
  void ShowDeferredFolders(const ChannelRealIdPacket& answer, const std::map<uint32_t, uint32_t>& ids);
  void StoreDeferredGroups(const ChannelRealIdPacket& answer, const std::map<uint32_t, uint32_t>& ids);
  void StoreDeferredFolders(const ChannelRealIdPacket& answer, const std::map<uint32_t, uint32_t>& ids);
  void ShortIdAnswer(const ChannelRealIdPacket& answer);
  void UnSetSimpleTimeout(const char* suffix, uint32_t found);

  WatcherList<IGPropsWatcher> watchers_;
  ginfo::CGInfoManager* ginfo_ = nullptr;
  glist::CGroupList* groupList_ = nullptr;
  ReqTimeoutHolder reqTimeout_;
  LinkHolder link_;
  gcheck::CGroupGetSign* sign_ = nullptr;
  CGPropsData data_;
  uint32_t ownUid_ = 0;
  std::function<void(const Uint32MapPacket&)> channelIds_;
  std::deque<Question> questions_;
};

}  // namespace protocol::gprops
