// Feeds arbitrary bytes to the buddy list: as the body of one of its answers
// or notifications through the dispatcher, or as one of its two cache files
// read at the next login. The first byte picks which.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "buddies/buddy_list.h"
#include "engine/common_fun.h"
#include "engine/module_win_data_handler.h"
#include "login/login_packets.h"
#include "login/tmp_status_tracker.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

constexpr uint32_t kOwnUid = 10001;

struct Rig {
  Rig() {
    dispatcher.addForms(protocol::im::BuddyList::GetFormTable(), &list);
    list.SetUid(kOwnUid);
    protocol::PrepareBuddyList prepared;
    for (uint32_t uid = 1; uid <= 4; ++uid) {
      protocol::Uint32PairRecord& entry = prepared.buddies.emplace_back();
      entry.first = uid;
      entry.second = uid % 2 + 1;
    }
    prepared.folders.emplace_back(1, "one");
    prepared.folders.emplace_back(2, "two");
    list.PrepareBuddyRelation(prepared);
    list.SetBuddyOnlineStatus({});
  }
  protocol::ModuleWinDataHandler dispatcher;
  protocol::im::BuddyList list;
};

void FeedPacket(Rig& rig, const uint8_t* data, size_t size) {
  const auto rows = protocol::im::BuddyList::GetFormTable().rows();
  if (size < 1) return;
  const uint32_t uri = rows[data[0] % rows.size()].uri;
  std::string wire(10, '\0');
  const uint32_t length = static_cast<uint32_t>(size - 1 + 10);
  const uint16_t res = 200;
  wire.replace(0, 4, reinterpret_cast<const char*>(&length), 4);
  wire.replace(4, 4, reinterpret_cast<const char*>(&uri), 4);
  wire.replace(8, 2, reinterpret_cast<const char*>(&res), 2);
  wire.append(reinterpret_cast<const char*>(data + 1), size - 1);
  rig.dispatcher.onRawData(wire.data(), wire.size(), nullptr);
}

void FeedFile(Rig& rig, const char16_t* name, const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!protocol::CCommonFun::SaveBinFile(protocol::CCommonFun::GetUserFilePath(kOwnUid, name), bytes)) return;
  protocol::PrepareBuddyList prepared;
  prepared.buddies.emplace_back();
  prepared.buddies.back().first = 1;
  rig.list.PrepareBuddyRelation(prepared);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size == 0) return 0;
  switch (data[0] % 4) {
    case 0:
      FeedFile(rig, u"buddylist", data + 1, size - 1);
      break;
    case 1:
      FeedFile(rig, u"headerlistrecord", data + 1, size - 1);
      break;
    default:
      FeedPacket(rig, data + 1, size - 1);
      break;
  }
  return 0;
}
