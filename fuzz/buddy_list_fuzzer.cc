// Feeds arbitrary bytes to the buddy list: as the body of one of its answers
// or notifications through the dispatcher, as the plain content of the
// compressed user-information answer (compressed here, so the reader behind
// the decompression sees the input), or as one of its two cache files read at
// the next login. The first byte picks which.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_data_dir.h"
#include "buddies/buddy_list.h"
#include "engine/common_fun.h"
#include "buddies/buddy_list_packets.h"
#include "engine/module_win_data_handler.h"
#include "engine/pack_buffer.h"
#include "engine/zip.h"
#include "login/login_packets.h"
#include "login/tmp_status_tracker.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

// This uid names the list's owner and also chooses the path of the cache files that FeedFile
// writes.
constexpr uint32_t kOwnUid = 10001;

// Built once. The list gets buddies 1 to 4, each placed in folder uid % 2 + 1 (1→2, 2→1, 3→2,
// 4→1), then two named folders and an empty online-status set.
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

// Wraps the body in the same 10-byte header (length including the header, URI, result 200) in host
// byte order, then hands it to the dispatcher.
void FeedBody(Rig& rig, uint32_t uri, std::string_view body) {
  std::string wire(10, '\0');
  const uint32_t length = static_cast<uint32_t>(body.size() + 10);
  const uint16_t res = 200;
  wire.replace(0, 4, reinterpret_cast<const char*>(&length), 4);
  wire.replace(4, 4, reinterpret_cast<const char*>(&uri), 4);
  wire.replace(8, 2, reinterpret_cast<const char*>(&res), 2);
  wire.append(body);
  rig.dispatcher.onRawData(wire.data(), wire.size(), nullptr);
}

// The first byte passed in (the input's second byte) picks a URI from the buddy list's own form
// table, modulo its row count; the remaining bytes are the body.
void FeedPacket(Rig& rig, const uint8_t* data, size_t size) {
  const auto rows = protocol::im::BuddyList::GetFormTable().rows();
  if (size < 1) return;
  FeedBody(rig, rows[data[0] % rows.size()].uri, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
}

// The raw input is packed as a zipped body (u32 plain length, then zlib level 1) and delivered
// under kZipUinfo. Inflating then yields exactly the fuzzed bytes, so they reach the parser behind
// the decompression.
void FeedZipped(Rig& rig, const uint8_t* data, size_t size) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  protocol::PushZippedBody(pk, std::string_view(reinterpret_cast<const char*>(data), size), 1);
  FeedBody(rig, protocol::im::buddy_uri::kZipUinfo, std::string_view(pk.data(), pk.size()));
}

// The bytes overwrite the owner's cache file under the given name; if saving fails, the run does
// nothing. A new relation with the single buddy uid 1 is then prepared, which is the step that
// reads the file.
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
  // The selector is `data[0] % 5`: 0 and 1 feed the two cache files, 4 feeds the zipped answer,
  // and 2 and 3 both go to FeedPacket, so plain packets get two fifths of the inputs.
  switch (data[0] % 5) {
    case 0:
      FeedFile(rig, u"buddylist", data + 1, size - 1);
      break;
    case 1:
      FeedFile(rig, u"headerlistrecord", data + 1, size - 1);
      break;
    case 4:
      FeedZipped(rig, data + 1, size - 1);
      break;
    default:
      FeedPacket(rig, data + 1, size - 1);
      break;
  }
  return 0;
}
