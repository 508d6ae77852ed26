// The "buddylist" cache: what the list knew of each buddy at its last change,
// so that a new login shows nicks, remarks and IM ids before the server
// answers. Little-endian; wide texts are u32 byte length and UTF-16LE.
//   u32 buddy count, per buddy in ascending uid: u32 uid, u32 folder id,
//   nick, u32 info number, info text, remark, u32 info flag, u32 status
//   (always 2), u32 info stamp, u32 IM id;
//   u32 folder count, per folder in ascending id: u32 id, name.
// The folder part is written but never read: folders come from the server.
#include <string>

#include "buddies/buddy_list.h"
#include "engine/common_fun.h"
#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/pack_buffer.h"
#include "engine/packet.h"

namespace protocol::im {
namespace {

constexpr const char16_t* kBuddyCacheFile = u"buddylist";

// Seven u32 fields and three wide-text lengths.
constexpr size_t kSmallestBuddyRecord = 40;

void ReadRecord(const sox::Unpack& up, BuddyRecord& buddy) {
  up >> buddy.uid >> buddy.folderId >> buddy.nick >> buddy.infoNumber >> buddy.infoText >> buddy.remark >>
      buddy.infoFlag >> buddy.status >> buddy.infoStamp >> buddy.imId;
}

}  // namespace

bool BuddyList::SaveBuddyCache() {
  if (!mayWriteCache("buddylist")) return false;
  sox::PackBuffer buffer;
  try {
    sox::Pack pk(buffer);
    pk.push_uint32(static_cast<uint32_t>(buddies_.size()));
    for (const auto& [uid, buddy] : buddies_) {
      pk << buddy.uid << buddy.folderId << buddy.nick << buddy.infoNumber << buddy.infoText << buddy.remark
         << buddy.infoFlag << kOffline << buddy.infoStamp << buddy.imId;
    }
    pk.push_uint32(static_cast<uint32_t>(folders_.size()));
    for (const auto& [id, folder] : folders_) pk << id << folder.name;
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[BuddyList::SaveBuddyCache] pack error: %s", e.what());
    return false;
  }
  return CCommonFun::SaveBinFile(CCommonFun::GetUserFilePath(ownUid_, kBuddyCacheFile),
                                 std::string_view(buffer.data(), buffer.size()));
}

// A file that does not read whole is dropped as a whole; a missing one is an
// empty cache.
void BuddyList::loadBuddyCache(std::map<uint32_t, BuddyRecord>& cached) {
  const std::u16string path = CCommonFun::GetUserFilePath(ownUid_, kBuddyCacheFile);
  std::string bytes;
  if (!CCommonFun::LoadBinFile(path, bytes, kMaxBuddyCacheFileBytes)) return;
  try {
    const sox::Unpack up(bytes.data(), bytes.size());
    const uint32_t count = up.pop_uint32();
    if (count > up.size() / kSmallestBuddyRecord) sox::ThrowUnpackError("buddy count larger than the file");
    for (uint32_t i = 0; i < count; ++i) {
      BuddyRecord buddy;
      ReadRecord(up, buddy);
      cached[buddy.uid] = std::move(buddy);
    }
  } catch (const sox::UnpackError& e) {
    ModuleLog::Write(1, "[BuddyList::PrepareBuddyRelation] unpack fail!");
    CCommonFun::MarkDamaged(path, e.what());
    cached.clear();
  }
}

}  // namespace protocol::im
