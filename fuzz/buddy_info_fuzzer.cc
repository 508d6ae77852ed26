// Feeds arbitrary bytes to what a client knows about other users: the
// answers and notices of the user-information, head-photo, other-user and
// online-privilege services through the dispatcher (the second byte picks the header's
// result), a privilege notice as a peer message from the user it names or
// from someone else, and the files read at a login: "onlineprivilege",
// "RecentContact.json" and the legacy "<uid>_rc.dat" (the second byte picks).
// The first byte picks which.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "buddies/buddy_list.h"
#include "fuzz/fuzz_data_dir.h"
#include "buddies/im_head_photo.h"
#include "buddies/im_uinfo.h"
#include "buddies/recent_conn_list.h"
#include "buddies/vip_online_privilege.h"
#include "buddies/work_other.h"
#include "engine/common_fun.h"
#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "login/tmp_status_tracker.h"
#include "platform/app_data_dir.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kOwnUid = 10001;

class OwnRoute final : public IServiceRoute {
 public:
  uint32_t OwnUid() override { return kOwnUid; }
  bool SendToService(uint32_t, uint32_t, uint32_t, const sox::Marshallable&) override { return true; }
};

struct Rig {
  Rig() {
    list.SetUid(kOwnUid);
    uinfo.SetUid(kOwnUid);
    uinfo.SetBuddyList(&list);
    photos.SetBuddyList(&list);
    privilege.SetRoute(&route);
    privilege.SetBuddyList(&list);
    list.SetOnlinePrivilege(&privilege);
    recent.SetUid(kOwnUid);
    others.SetOnlinePrivilege(&privilege);
    list.SetWorkOther(&others);
    dispatcher.addForms(im::CImUInfo::GetFormTable(), &uinfo);
    dispatcher.addForms(im::CImHeadPhoto::GetFormTable(), &photos);
    dispatcher.addForms(im::CVipOnlinePrivilege::GetFormTable(), &privilege);
    dispatcher.addForms(im::CCDoWorkOther::GetFormTable(), &others);
    for (const auto& row : im::CImUInfo::GetFormTable().rows()) uris.push_back(row.uri);
    for (const auto& row : im::CImHeadPhoto::GetFormTable().rows()) uris.push_back(row.uri);
    for (const auto& row : im::CVipOnlinePrivilege::GetFormTable().rows()) uris.push_back(row.uri);
    for (const auto& row : im::CCDoWorkOther::GetFormTable().rows()) uris.push_back(row.uri);
  }
  OwnRoute route;
  ModuleWinDataHandler dispatcher;
  im::BuddyList list;
  im::CImUInfo uinfo;
  im::CImHeadPhoto photos;
  im::CVipOnlinePrivilege privilege;
  im::RecentConnList recent{nullptr};
  im::CCDoWorkOther others{nullptr, &list};
  std::vector<uint32_t> uris;
};

void FeedPacket(Rig& rig, uint8_t pick, uint8_t result, std::string_view body) {
  const uint32_t uri = rig.uris[pick % rig.uris.size()];
  const uint16_t res = result % 2 == 0 ? 200 : result;
  std::string wire(10, '\0');
  const uint32_t length = static_cast<uint32_t>(body.size() + 10);
  wire.replace(0, 4, reinterpret_cast<const char*>(&length), 4);
  wire.replace(4, 4, reinterpret_cast<const char*>(&uri), 4);
  wire.replace(8, 2, reinterpret_cast<const char*>(&res), 2);
  wire.append(body);
  rig.dispatcher.onRawData(wire.data(), wire.size(), nullptr);
}

// From the user the body names (its first u32) or from the server.
void FeedPeer(Rig& rig, bool fromSubject, std::string_view body) {
  uint32_t from = 0;
  if (fromSubject && body.size() >= 4) {
    from = static_cast<uint8_t>(body[0]) | static_cast<uint8_t>(body[1]) << 8 | static_cast<uint8_t>(body[2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(body[3])) << 24;
  }
  uint32_t uri = im::CVipOnlinePrivilege::kNotifyUri;
  std::string bytes(body);
  bool save = false;
  rig.privilege.onAppPeerMsg(from, uri, bytes, save);
}

void FeedFile(Rig& rig, uint8_t pick, std::string_view bytes) {
  std::u16string path;
  switch (pick % 3) {
    case 0: path = CCommonFun::GetUserFilePath(kOwnUid, im::CVipOnlinePrivilege::kFileName); break;
    case 1: path = CCommonFun::GetUserFilePath(kOwnUid, im::RecentConnList::kFileName); break;
    default: path = (commonlib::ufile::GetUserAppDataDir() / (std::to_string(kOwnUid) + "_rc.dat")).u16string(); break;
  }
  if (!CCommonFun::SaveBinFile(path, bytes)) return;
  if (pick % 3 == 0) {
    rig.privilege.loadCacheFile();
    return;
  }
  rig.recent.sync();
  // Nothing of this run is left for the next one.
  rig.recent.addRecentBuddy(1);
  rig.recent.shutdown();
  std::filesystem::remove(std::filesystem::path(CCommonFun::GetUserFilePath(kOwnUid, im::RecentConnList::kFileName)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  if (size < 2) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (data[0] % 4) {
    case 0:
      FeedFile(rig, data[1], body);
      break;
    case 1:
      FeedPeer(rig, data[1] % 2 == 0, body);
      break;
    default:
      FeedPacket(rig, static_cast<uint8_t>(data[0] / 4), data[1], body);
      break;
  }
  return 0;
}
