/*
 * Holds the recent contacts as RecentEntry records in a CRecentContactList, reads them from the
 * per-user JSON file or, failing that, the legacy binary file, and writes them back as compact
 * JSON. RecentConnList changes the list for UI keys, buddy and chat code and group removals, and
 * tells tree watchers of each node added or removed. A dirty flag marks unsaved changes.
 * SaveToFile writes only when loadedUid_ equals a non-zero ownUid_, and only sync sets loadedUid_
 * to a user, so sync must follow SetUid before anything is written.
 */
#include "buddies/recent_conn_list.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/common_fun.h"
#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/packet.h"
#include "engine/text_convert.h"
#include "platform/app_data_dir.h"

namespace protocol::im {
namespace {

using Json = nlohmann::ordered_json;

// The low 32 bits of a number; any other value throws Json::type_error.
uint32_t Low32(const Json& value) { return static_cast<uint32_t>(value.get<int64_t>()); }

// Returns null for a non-object element as well as for a missing member, so an entry that is a
// bare number is skipped by the caller instead of throwing.
const Json* Find(const Json& element, const char* name) {
  if (!element.is_object()) return nullptr;
  auto it = element.find(name);
  return it == element.end() ? nullptr : &*it;
}

std::string PathText(const std::u16string& path) { return WStringToString(path); }

}  // namespace

// A buddy never equals a folder, even with the same numbers. A folder's group id is ignored, so
// (30,31) equals (0,31), which lets a key probe with no group find the entry.
bool RecentEntry::operator==(const RecentEntry& other) const {
  if (type != other.type) return false;
  if (type == CONTACT_TYPE_BUDDY) return id == other.id;
  if (type == CONTACT_TYPE_FOLDER) return fid == other.fid;
  return false;
}

std::u16string RecentEntry::key() const { return type == CONTACT_TYPE_FOLDER ? MakeFolderKey(fid) : MakeBuddyKey(id); }

// Only a folder with a known group (a non-zero id) has a parent, the group's key; buddies and
// legacy folders sit at the top.
std::u16string RecentEntry::parentKey() const {
  return type == CONTACT_TYPE_FOLDER && id != 0 ? MakeGroupKey(id) : std::u16string();
}

// Entries are appended, not replaced; sync clears the list before calling this.
bool CRecentContactList::UnserializeFromJson(const std::u16string& path) {
  std::string bytes;
  // A failed load returns false with no log line here, so sync falls back to the legacy file.
  if (!CCommonFun::LoadBinFile(path, bytes, kMaxRecentContactFileBytes)) return false;
  // The parse runs with exceptions off: malformed text gives a discarded value instead of
  // throwing.
  const Json doc = Json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) {
    ModuleLog::Write(3, "[CRecentContactList::UnserializeFromJson] load %s failed", PathText(path).c_str());
    // The file is flagged so that the next save keeps it aside instead of silently overwriting it.
    CCommonFun::MarkDamaged(path, "not JSON");
    return false;
  }
  // A valid JSON object or scalar is treated as damage too, not as an empty list.
  if (!doc.is_array()) {
    ModuleLog::Write(1, "!!! Failure!!! Load data to UnserializeFromJson. is null value.get_array");
    CCommonFun::MarkDamaged(path, "not a JSON array");
    return false;
  }
  // An entry that does not read is skipped: the others are the user's list,
  // and the file is rewritten from what was read at the next save.
  for (const Json& element : doc) {
    try {
      const Json* type = Find(element, "type");
      if (!type) {
        ModuleLog::Write(1, "!!! Failure!!! Fail in json_spirit::find_value type");
        continue;
      }
      // Low32 throws type_error for a string or another non-number, and the catch below skips only
      // this entry; a stored -1 reads as 0xFFFFFFFF.
      const uint32_t kind = Low32(*type);
      // A type other than buddy or folder falls through both branches and is dropped without a log
      // line.
      if (kind == RecentEntry::CONTACT_TYPE_BUDDY) {
        const Json* uid = Find(element, "uid");
        if (!uid) {
          ModuleLog::Write(1, "!!! Failure!!! Fail in json_spirit::find_value CONTACT_TYPE_BUDDY uid");
          continue;
        }
        entries.push_back({RecentEntry::CONTACT_TYPE_BUDDY, Low32(*uid), 0});
      } else if (kind == RecentEntry::CONTACT_TYPE_FOLDER) {
        const Json* fid = Find(element, "fid");
        if (!fid) {
          ModuleLog::Write(1, "!!! Failure!!! Fail in json_spirit::find_value CONTACT_TYPE_FOLDER fid");
          continue;
        }
        const Json* gid = Find(element, "gid");
        if (!gid) {
          ModuleLog::Write(1, "!!! Failure!!! Fail in json_spirit::find_value CONTACT_TYPE_FOLDER gid");
          continue;
        }
        // Stored as (folder, gid, fid). The fid is checked first, so an entry missing both fields
        // logs only the fid line.
        entries.push_back({RecentEntry::CONTACT_TYPE_FOLDER, Low32(*gid), Low32(*fid)});
      }
    } catch (const Json::exception& e) {
      // Each catch skips only the current entry; the loop goes on, and the function still returns
      // true.
      ModuleLog::Write(3, "[CRecentContactList::UnserializeFromJson] entry skipped: %s", e.what());
    }
  }
  // True even when every entry was skipped, so sync keeps an empty list and does not try the
  // legacy file.
  return true;
}

// The layout read here is a u32 count, then for each record a u8 type and a u32 id; data that is
// too short throws UnpackError.
bool CRecentContactList::UnserializeFromBinary(const std::u16string& path) {
  std::string bytes;
  if (!CCommonFun::LoadBinFile(path, bytes, kMaxLegacyRecentFileBytes)) return false;
  try {
    const sox::Unpack up(bytes.data(), bytes.size());
    const uint32_t count = up.pop_uint32();
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t type = up.pop_uint8();
      const uint32_t id = up.pop_uint32();
      if (type == RecentEntry::CONTACT_TYPE_BUDDY) {
        entries.push_back({RecentEntry::CONTACT_TYPE_BUDDY, id, 0});
      } else if (type == RecentEntry::CONTACT_TYPE_FOLDER) {
        // A legacy folder has no group: id stays 0 and the number becomes fid, which is why a
        // group removal also matches fid against the group id.
        entries.push_back({RecentEntry::CONTACT_TYPE_FOLDER, 0, id});
      } else {
        // An unknown type ends the whole read with false and no log line, leaving any entries
        // already read for sync to clear.
        return false;
      }
    }
  } catch (const sox::UnpackError&) {
    ModuleLog::Write(3, "[CRecentContactList::UnserializeFromBinary] load %s failed", PathText(path).c_str());
    return false;
  }
  return true;
}

// Numbers are written as unsigned, so 0xFFFFFFFE saves as 4294967294. An entry of unknown type
// abandons the text and returns false.
bool CRecentContactList::Serialize(std::string& text) const {
  Json array = Json::array();
  for (const RecentEntry& e : entries) {
    Json element = Json::object();
    element["type"] = e.type;
    if (e.type == RecentEntry::CONTACT_TYPE_BUDDY) {
      element["uid"] = e.id;
    } else if (e.type == RecentEntry::CONTACT_TYPE_FOLDER) {
      element["gid"] = e.id;
      element["fid"] = e.fid;
    } else {
      return false;
    }
    array.push_back(std::move(element));
  }
  text = array.dump();
  return true;
}

// The timer calls OnSaveTimer, and only sync arms it.
RecentConnList::RecentConnList(BuddyList* buddyList) : buddyList_(buddyList) {
  timer_.setTarget(this, &RecentConnList::OnSaveTimer);
}

// The save still goes through SaveToFile's check, so a list never loaded for the current uid is
// not written.
RecentConnList::~RecentConnList() {
  timer_.stopTimer();
  // Nothing the user added is lost when the module goes without a reset.
  if (dirty_) SaveToFile();
}

// The same uid again is a no-op, so a repeated call neither saves nor drops the list.
void RecentConnList::SetUid(uint32_t uid) {
  if (uid == ownUid_) return;
  // The save needs the old ownUid_ and loadedUid_, so it comes before they change. Afterwards
  // loadedUid_ 0 blocks every write until sync loads the new user's file.
  if (dirty_) SaveToFile();
  timer_.stopTimer();
  const bool shown = !list_.entries.empty();
  list_.entries.clear();
  loadedUid_ = 0;
  dirty_ = false;
  ownUid_ = uid;
  // Watchers refresh only when something was shown, since the list is now empty.
  if (shown) forEachWatcher0(watchers_, &TreeDataWatcher::onRefresh);
}

TreeItems RecentConnList::getTreeData() {
  ModuleLog::Write(4, "RecentConnList::getTreeData()");
  TreeItems items;
  fillTreeData(items);
  return items;
}

// Entries of unknown type are skipped. Each item is (key, parent key), with an empty parent for
// top-level nodes.
void RecentConnList::fillTreeData(TreeItems& items) {
  items.clear();
  for (const RecentEntry& e : list_.entries) {
    if (e.type != RecentEntry::CONTACT_TYPE_BUDDY && e.type != RecentEntry::CONTACT_TYPE_FOLDER) continue;
    items.emplace_back(e.key(), e.parentKey());
  }
}

// The number comes from UiKeyToId on the whole key and the type from its last character. A folder
// probe gets group 0, which still matches because folder equality ignores the group; any other
// suffix, such as a group key, matches nothing.
bool RecentConnList::Probe(const std::u16string& key, RecentEntry& probe) {
  if (key.empty()) return false;
  // Keys carry signed text: "-2147483648_@F" gives fid 0x80000000 after the cast.
  const uint32_t id = static_cast<uint32_t>(UiKeyToId(key));
  if (key.back() == u'F') {
    probe = {RecentEntry::CONTACT_TYPE_FOLDER, 0, id};
    return true;
  }
  if (key.back() == u'U') {
    probe = {RecentEntry::CONTACT_TYPE_BUDDY, id, 0};
    return true;
  }
  return false;
}

// Moving an existing entry to the end is reported as a removal and then an addition; re-adding the
// newest entry changes nothing and sends no callback.
void RecentConnList::Insert(const RecentEntry& entry) {
  std::vector<RecentEntry>& entries = list_.entries;
  if (!entries.empty() && entries.back() == entry) return;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (*it == entry) {
      entries.erase(it);
      forEachWatcher2(watchers_, &TreeDataWatcher::onNodeRemoved, entry.key(), entry.parentKey());
      break;
    }
  }
  entries.push_back(entry);
  forEachWatcher2(watchers_, &TreeDataWatcher::onNodeAdded, entry.key(), entry.parentKey());
  // The cap is applied after the push, so the list briefly holds 201; the oldest, at the front,
  // leaves with its own removal callback.
  if (entries.size() > kMaxEntries) {
    const RecentEntry oldest = entries.front();
    entries.erase(entries.begin());
    forEachWatcher2(watchers_, &TreeDataWatcher::onNodeRemoved, oldest.key(), oldest.parentKey());
  }
}

// Marks the list dirty even when Insert changed nothing.
void RecentConnList::addRecentBuddy(uint32_t uid) {
  Insert({RecentEntry::CONTACT_TYPE_BUDDY, uid, 0});
  dirty_ = true;
}

void RecentConnList::addRecentFolder(uint32_t gid, uint32_t fid) {
  Insert({RecentEntry::CONTACT_TYPE_FOLDER, gid, fid});
  dirty_ = true;
}

// Only the first match is erased, and dirty is set only when something went.
void RecentConnList::removeRecentByKey(const std::u16string& key) {
  RecentEntry probe;
  if (!Probe(key, probe)) return;
  std::vector<RecentEntry>& entries = list_.entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (*it == probe) {
      entries.erase(it);
      forEachWatcher2(watchers_, &TreeDataWatcher::onNodeRemoved, probe.key(), probe.parentKey());
      dirty_ = true;
      return;
    }
  }
}

// One refresh stands in for per-node removals, and dirty is set even if the list was already
// empty.
void RecentConnList::delAllRecConnBuddy() {
  ModuleLog::Write(4, "RecentConnList::delAllRecConnBuddy");
  list_.entries.clear();
  forEachWatcher0(watchers_, &TreeDataWatcher::onRefresh);
  dirty_ = true;
}

// position counts back from the newest: 0 appends at the end, 1 goes before the last entry, and
// any position at or beyond the size puts the entry first. Neither a moved duplicate nor the
// oldest dropped at the cap gets a removal callback.
void RecentConnList::addRecentByKey(const std::u16string& key, uint32_t& position) {
  RecentEntry probe;
  if (!Probe(key, probe)) return;
  std::vector<RecentEntry>& entries = list_.entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (*it == probe) {
      entries.erase(it);
      break;
    }
  }
  // Checked after any duplicate is removed, so moving an entry never costs the oldest one; at 200
  // the front goes, and the list stays at 200.
  if (entries.size() == kMaxEntries) entries.erase(entries.begin());
  // With 5 entries and position 2, the new entry lands at index 3, before the last two.
  const auto at = position < entries.size() ? entries.end() - static_cast<std::ptrdiff_t>(position) : entries.begin();
  entries.insert(at, probe);
  forEachWatcher2(watchers_, &TreeDataWatcher::onNodeAdded, probe.key(), probe.parentKey());
  dirty_ = true;
}

std::u16string RecentConnList::JsonPath() const { return CCommonFun::GetUserFilePath(ownUid_, kFileName); }

// Only read and removed, never written: its folder need not be made.
std::u16string RecentConnList::LegacyPath() const {
  return (commonlib::ufile::UserAppDataPath() / (std::to_string(ownUid_) + "_rc.dat")).u16string();
}

// Reloads for ownUid_ and replaces whatever is in memory: the JSON file first, else the legacy
// file, else an empty list.
void RecentConnList::sync() {
  // A relogin after a lost link: what changed since the last save is kept.
  if (dirty_) SaveToFile();
  const std::u16string legacy = LegacyPath();
  const std::u16string json = JsonPath();
  list_.entries.clear();
  // Set even when both loads fail, so the list belongs to this user and what he adds afterwards is
  // saved; for uid 0, SaveToFile still refuses.
  loadedUid_ = ownUid_;
  if (list_.UnserializeFromJson(json)) {
    ModuleLog::Write(1, "[RecentConnList::sync] loaded json list");
  } else {
    list_.entries.clear();
    std::string text;
    if (list_.UnserializeFromBinary(legacy)) {
      // The legacy file goes only once its entries are safely in the new one.
      if (list_.Serialize(text) && CCommonFun::SaveBinFile(json, text)) {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing. The legacy file then stays
        // and is read again only if the JSON read fails.
        std::filesystem::remove(std::filesystem::path(legacy), ec);
      }
    } else {
      // A partial legacy read may have left entries, so a bad file shows nothing and is itself
      // left alone.
      list_.entries.clear();
      ModuleLog::Write(3, "[RecentConnList::sync] load failed");
    }
  }
  // The one delayed save is armed here. After it fires, later changes wait for shutdown, a uid
  // change, destruction or a group removal.
  timer_.restart(kSaveDelayMs);
  // The load itself is not a change; a migrated list has already been written above.
  dirty_ = false;
}

// Runs once: the timer is stopped after the first firing.
void RecentConnList::OnSaveTimer() {
  if (dirty_) SaveToFile();
  dirty_ = false;
  timer_.stopTimer();
}

// Saves whether or not the list is dirty, but SaveToFile still writes only for the user it was
// loaded for.
void RecentConnList::shutdown() {
  ModuleLog::Write(4, "RecentConnList::shutdown()");
  SaveToFile();
  timer_.stopTimer();
  // The next user starts from his own file.
  list_.entries.clear();
  loadedUid_ = 0;
  dirty_ = false;
}

// Only the user the list was loaded for gets it written.
bool RecentConnList::SaveToFile() {
  ModuleLog::Write(1, "[RecentConnList::SaveToFile] uid:%u start", ownUid_);
  // Refused for uid 0 and for a list not loaded for the current uid, for example after SetUid
  // without sync.
  if (ownUid_ == 0 || loadedUid_ != ownUid_) return false;
  std::string text;
  // False when an entry has an unknown type or the write fails.
  return list_.Serialize(text) && CCommonFun::SaveBinFile(JsonPath(), text);
}

template <class Pred>
bool RecentConnList::RemoveFolders(Pred gone) {
  std::vector<RecentEntry>& entries = list_.entries;
  bool removed = false;
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->type != RecentEntry::CONTACT_TYPE_FOLDER || !gone(*it)) {
      ++it;
      continue;
    }
    // Copied before the erase, because the callback needs its keys after the element is gone.
    const RecentEntry entry = *it;
    it = entries.erase(it);
    forEachWatcher2(watchers_, &TreeDataWatcher::onNodeRemoved, entry.key(), entry.parentKey());
    removed = true;
  }
  return removed;
}

void RecentConnList::OnGInfoRemove(const std::vector<FQID>& vecFQIDs, uint32_t& reason) {
  // Reason 26: the user moved from a group's top level into one of its folders, so nothing he was
  // in went away.
  if (reason == kMovedIntoFolderReason) return;
  bool removed = false;
  for (const FQID& r : vecFQIDs) {
    // Records about other members are ignored; only uid 0 or the own uid concern this user.
    if (r.uid != 0 && r.uid != ownUid_) continue;
    // An fid of 0 or one equal to the gid names the whole group. Each folder entry of that group
    // goes, matched by group id or, for legacy entries with no group, by an fid equal to the group
    // id: group 30 removes both (30,31) and the legacy (0,30).
    if (r.fid == 0 || r.fid == r.gid) {
      // Entries read from the legacy file know no group: the group's top
      // level is the folder numbered as the group.
      removed |= RemoveFolders([&](const RecentEntry& e) { return e.id == r.gid || e.fid == r.gid; });
    } else {
      // A single folder goes by fid alone, whatever group it is stored under.
      removed |= RemoveFolders([&](const RecentEntry& e) { return e.fid == r.fid; });
    }
  }
  // Written at once; dirty_ stays set only when the save was refused or failed.
  if (removed) dirty_ = !SaveToFile();
}

}  // namespace protocol::im
