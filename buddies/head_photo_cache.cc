#include "buddies/head_photo_cache.h"

#include <utility>

#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/pack_buffer.h"
#include "engine/packet.h"

namespace protocol::im {

bool HeadPhotoCache::SaveRecords() {
  sox::PackBuffer buffer;
  try {
    sox::Pack pk(buffer);
    pk.push_uint32(static_cast<uint32_t>(numbers_.size() + customs_.size()));
    for (const auto& [uid, number] : numbers_) pk << uid << std::string() << number;
    for (const auto& [uid, text] : customs_) pk << uid << text << uint32_t{0};
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[CCommonFun::SaveRecords] pack error: %s", e.what());
    return false;
  }
  return SaveBinFile(GetUserFilePath(ownUid_, kFileName), std::string_view(buffer.data(), buffer.size()));
}

// Records are read straight into the owner's maps: a damaged file keeps the
// photos read before the damage. Every record takes bytes (at least ten), so a
// count larger than the file ends where the file does.
void HeadPhotoCache::LoadBinFile() {
  const std::u16string path = GetUserFilePath(ownUid_, kFileName);
  std::string bytes;
  if (!LoadBinFile(path, bytes, kMaxPhotoCacheFileBytes)) {
    ModuleLog::Write(4, "protocol::CCommonFun::LoadBinFile fail!");
    return;
  }
  ModuleLog::Write(1, "protocol::CCommonFun::LoadBinFile success!");
  try {
    const sox::Unpack up(bytes.data(), bytes.size());
    const uint32_t count = up.pop_uint32();
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t uid = up.pop_uint32();
      std::string text = up.pop_varstr();
      const uint32_t number = up.pop_uint32();
      if (number != 0) {
        numbers_[uid] = number;
      } else {
        customs_[uid] = std::move(text);
      }
    }
  } catch (const sox::UnpackError& e) {
    ModuleLog::Write(4, "protocol::CCommonFun::LoadBinFile unpack exception!");
    // The records after the damage are still the user's.
    MarkDamaged(path, e.what());
  }
}

}  // namespace protocol::im
