/*
 * Keeps four id-keyed maps of property records: full and simple records, for groups and for
 * folders. The Find calls split a list of ids into records already cached and ids still to fetch.
 * The Put and Apply calls store records, and the Update calls merge only the usable fields of a
 * simple record into one already cached. The Del calls drop both kinds of record for an id, and
 * Clear empties every map. Pointers handed out by Find and Lookup point into the maps, so erasing
 * calls can leave them dangling.
 */
#include "groups/gprops_data.h"

#include "engine/module_log.h"
#include "engine/text_convert.h"
#include "groups/property_keys.h"

namespace protocol::gprops {
namespace {

// Example: ids {5, 7, 9} with only 7 cached sets found[7] to point at the cached record and leaves
// ids as {5, 9}. An entry already in found for the same id is overwritten, and a missing id that
// appears twice stays twice.
template <class R>
void FindIn(const std::map<uint32_t, R>& cache, std::vector<uint32_t>& ids, std::map<uint32_t, const R*>& found) {
  std::vector<uint32_t> missing;
  for (uint32_t id : ids) {
    auto it = cache.find(id);
    if (it == cache.end()) {
      missing.push_back(id);
    } else {
      found[id] = &it->second;
    }
  }
  ids = std::move(missing);
}

}  // namespace

void CGPropsData::FindGroupProps(std::vector<uint32_t>& ids, Found<GroupProps>& found) const {
  FindIn(groups_, ids, found);
}
void CGPropsData::FindFolderProps(std::vector<uint32_t>& ids, Found<FolderProps>& found) const {
  FindIn(folders_, ids, found);
}
void CGPropsData::FindGroupSimpleProps(std::vector<uint32_t>& ids, Found<GroupSimpleProps>& found) const {
  FindIn(groupSimple_, ids, found);
}
void CGPropsData::FindFolderSimpleProps(std::vector<uint32_t>& ids, Found<FolderSimpleProps>& found) const {
  FindIn(folderSimple_, ids, found);
}

void CGPropsData::LookupGroupProps(uint32_t gid, Found<GroupProps>& found) const {
  if (auto it = groups_.find(gid); it != groups_.end()) found[gid] = &it->second;
}

const GroupProps& CGPropsData::ApplyGroupPropertyMap(uint32_t gid, const PropertyMap& map) {
  // operator[] inserts a default record when gid is absent, so the id is written explicitly rather
  // than relying on the new record's default.
  GroupProps& props = groups_[gid];
  props.gid = gid;
  ParseGroupPropertyMap(map, props);
  return props;
}

const FolderProps& CGPropsData::ApplyFolderPropertyMap(uint32_t fid, const PropertyMap& map) {
  FolderProps& props = folders_[fid];
  props.fid = fid;
  ParseFolderPropertyMap(map, props);
  return props;
}

bool CGPropsData::UpdateGrpSimpleProps(const GroupSimpleProps& props) {
  const char* name = "protocol::gprops::CGPropsData::UpdateGrpSimpleProps";
  // Fields are merged into a copy, and the copy is written back only if at least one field was
  // taken. Example: a cached record {name "a", logo 4} updated with {empty name, logo 9} stores
  // logo 9, keeps "a" and returns true.
  if (auto it = groupSimple_.find(props.gid); it != groupSimple_.end()) {
    GroupSimpleProps copy = it->second;
    bool taken = false;
    // The name counts as given only if it is non-empty after conversion to a narrow string.
    if (!WStringToString(props.name).empty()) {
      copy.name = props.name;
      taken = true;
    }
    if (props.logoIdx != 0) {
      copy.logoIdx = props.logoIdx;
      taken = true;
    }
    if (taken) {
      it->second = copy;
      ModuleLog::Write(1, "[%s]GID-%u:Success to update simple property.", name, props.gid);
      return true;
    }
  }
  ModuleLog::Write(3, "[%s]GID-%u:Failed to update simple property!(not exist or invalid)!", name, props.gid);
  return false;
}

bool CGPropsData::UpdateFlderSimpleProps(const FolderSimpleProps& props) {
  const char* name = "protocol::gprops::CGPropsData::UpdateFlderSimpleProps";
  if (auto it = folderSimple_.find(props.fid); it != folderSimple_.end()) {
    FolderSimpleProps copy = it->second;
    bool taken = false;
    if (!WStringToString(props.name).empty()) {
      copy.name = props.name;
      taken = true;
    }
    if (props.authMode <= kChannelAuthMode) {
      copy.authMode = props.authMode;
      taken = true;
    }
    if (taken) {
      it->second = copy;
      ModuleLog::Write(1, "[%s]FID-%u:Success to update simple property.", name, props.fid);
      return true;
    }
  }
  ModuleLog::Write(3, "[%s]GID-%u:Failed to update simple property!(not exist or invalid)!", name, props.fid);
  return false;
}

void CGPropsData::DelGroupProps(uint32_t gid) {
  // The full record is logged only when one existed. The simple record is erased either way, and
  // DelFolderProps does the same for folders.
  if (groups_.erase(gid) != 0) {
    ModuleLog::Write(1, "[%s] Remove property (GID=%d)", "protocol::gprops::CGPropsData::DelGroupProps",
                     static_cast<int>(gid));
  }
  groupSimple_.erase(gid);
}

void CGPropsData::DelFolderProps(uint32_t fid) {
  if (folders_.erase(fid) != 0) {
    ModuleLog::Write(1, "[%s] Remove property (FID=%d)", "protocol::gprops::CGPropsData::DelFolderProps",
                     static_cast<int>(fid));
  }
  folderSimple_.erase(fid);
}

void CGPropsData::Clear() {
  groups_.clear();
  folders_.clear();
  groupSimple_.clear();
  folderSimple_.clear();
}

}  // namespace protocol::gprops
