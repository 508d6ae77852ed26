#include "buddies/head_photo_cache.h"

#include <utility>

#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/pack_buffer.h"
#include "engine/packet.h"

namespace protocol::im {
namespace {

// u32 uid, u16 text length, u32 number.
constexpr size_t kSmallestRecord = 10;

}  // namespace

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

// Reads into maps of its own and hands them over only when every record read,
// so a damaged file never leaves half of its photos behind.
void HeadPhotoCache::LoadBinFile() {
  std::string bytes;
  if (!LoadBinFile(GetUserFilePath(ownUid_, kFileName), bytes, kMaxPhotoCacheFileBytes)) {
    ModuleLog::Write(4, "protocol::CCommonFun::LoadBinFile fail!");
    return;
  }
  ModuleLog::Write(1, "protocol::CCommonFun::LoadBinFile success!");
  std::map<uint32_t, uint32_t> numbers;
  std::map<uint32_t, std::string> customs;
  try {
    const sox::Unpack up(bytes.data(), bytes.size());
    const uint32_t count = up.pop_uint32();
    if (count > up.size() / kSmallestRecord) sox::ThrowUnpackError("record count larger than the file");
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t uid = up.pop_uint32();
      std::string text = up.pop_varstr();
      const uint32_t number = up.pop_uint32();
      if (number != 0) {
        numbers[uid] = number;
      } else {
        customs[uid] = std::move(text);
      }
    }
  } catch (const sox::UnpackError&) {
    ModuleLog::Write(4, "protocol::CCommonFun::LoadBinFile unpack exception!");
    return;
  }
  numbers_ = std::move(numbers);
  customs_ = std::move(customs);
}

}  // namespace protocol::im
