#pragma once
// CGPropsData: the client-side cache of group and folder properties, full
// and simple records kept apart (storing one kind leaves the other). The
// property service fills it and answers the host from it; records handed out
// stay valid until the next change of the cache. Never saved.

#include <cstdint>
#include <map>
#include <vector>

#include "chatcore/gproperty.h"
#include "engine/shared_packets.h"

namespace protocol::gprops {

class CGPropsData {
 public:
  template <class R>
  using Found = std::map<uint32_t, const R*>;

  bool HasGroupProps(uint32_t gid) const { return groups_.count(gid) != 0; }
  bool HasFolderProps(uint32_t fid) const { return folders_.count(fid) != 0; }
  // Cached ids leave `ids` for `found`; the others stay in their order.
  void FindGroupProps(std::vector<uint32_t>& ids, Found<GroupProps>& found) const;
  void FindFolderProps(std::vector<uint32_t>& ids, Found<FolderProps>& found) const;
  void FindGroupSimpleProps(std::vector<uint32_t>& ids, Found<GroupSimpleProps>& found) const;
  void FindFolderSimpleProps(std::vector<uint32_t>& ids, Found<FolderSimpleProps>& found) const;
  void LookupGroupProps(uint32_t gid, Found<GroupProps>& found) const;
  void PutGroupProps(const GroupProps& props) { groups_[props.gid] = props; }
  void PutFolderProps(const FolderProps& props) { folders_[props.fid] = props; }
  void PutGroupSimpleProps(const GroupSimpleProps& props) { groupSimple_[props.gid] = props; }
  void PutFolderSimpleProps(const FolderSimpleProps& props) { folderSimple_[props.fid] = props; }
  // The cached record of the id (a new one with defaults when absent) with
  // the map's keys applied.
  const GroupProps& ApplyGroupPropertyMap(uint32_t gid, const PropertyMap& map);
  const FolderProps& ApplyFolderPropertyMap(uint32_t fid, const PropertyMap& map);
  // A cached simple record takes the non-empty name and a logo index other
  // than 0 (folders: an auth mode of 0 to 3); false when the id is not
  // cached or nothing was taken.
  bool UpdateGrpSimpleProps(const GroupSimpleProps& props);
  bool UpdateFlderSimpleProps(const FolderSimpleProps& props);
  void DelGroupProps(uint32_t gid);
  void DelFolderProps(uint32_t fid);
  void Clear();

 private:
  std::map<uint32_t, GroupProps> groups_;
  std::map<uint32_t, FolderProps> folders_;
  std::map<uint32_t, GroupSimpleProps> groupSimple_;
  std::map<uint32_t, FolderSimpleProps> folderSimple_;
};

}  // namespace protocol::gprops
