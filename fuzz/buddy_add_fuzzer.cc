// Feeds arbitrary bytes to the dispatcher as one received packet, over the
// tables of the search, add-buddy, pending-verification, black-list,
// block-list and channel services, with sends going nowhere. The first byte
// picks the URI among theirs, so every answer and notification is reached.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "buddies/add_buddy.h"
#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddy_list.h"
#include "buddies/buddy_search.h"
#include "buddies/wait_check_list.h"
#include "buddies/work_chanel.h"
#include "engine/module_win_data_handler.h"
#include "engine/request_packet.h"
#include "login/request_sender.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;
using namespace protocol::im;

// Reports every send as done without sending anything, so requests that handlers make while
// answering go nowhere.
class NoLink final : public IRequestSender {
 public:
  bool send(RequestPacket&) override { return true; }
};

// There are 34 URIs; 256 = 7 * 34 + 18, so the first 18 get 8 selector values each and the rest
// get 7.
constexpr uint32_t kUris[] = {
    2333,  10525, 10013, 29725, 53533, 11037, 11549, 1821,  547,   541,   3619,  1571,  4893,
    14621, 18717, 13341, 7965,  7453,  8733,  9501,  24349, 23325, 23837, 55069, 55581, 27933,
    27165, 31261, 31773, 56093, 13853, 14109, 14365, 19229,
};

// Members are built in declaration order. chanel takes &black, and search takes &buddies and
// &waitCheck, so those must stay declared above them.
struct Services {
  Services() {
    // The link holder of all six services points at the one NoLink.
    for (LinkHolder* holder : {&black.link(), &block.link(), &chanel.link(), &search.link(), &add.link(),
                               &waitCheck.link()}) {
      holder->set(&link);
    }
    chanel.SetBuddyList(&buddies);
    search.SetBlackList(&black);
    add.SetBuddyList(&buddies);
    waitCheck.SetBuddySearch(&search);
    dispatcher.addForms(CCDoBlackList::GetFormTable(), &black);
    dispatcher.addForms(CCDoBlockList::GetFormTable(), &block);
    dispatcher.addForms(CCDoWorkChanel::GetFormTable(), &chanel);
    dispatcher.addForms(BuddySearch::GetFormTable(), &search);
    dispatcher.addForms(CImAddBuddy::GetFormTable(), &add);
    dispatcher.addForms(WaitCheckList::GetFormTable(), &waitCheck);
  }

  NoLink link;
  ModuleWinDataHandler dispatcher;
  BuddyList buddies;
  CCDoBlackList black;
  CCDoBlockList block;
  CCDoWorkChanel chanel{&black};
  WaitCheckList waitCheck;
  BuddySearch search{&buddies, &waitCheck};
  CImAddBuddy add;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call, even for an empty input, and never deleted, so no destructor runs at
  // exit.
  static Services* const services = new Services();
  if (size < 1) return 0;
  const uint32_t uri = kUris[data[0] % (sizeof kUris / sizeof kUris[0])];
  // The header is copied in the host's byte order. The length counts the 10 header bytes plus the
  // body without its selector byte, so a 1-byte input gives a header-only packet of length 10.
  std::string packet(10, '\0');
  const uint32_t length = static_cast<uint32_t>(size - 1 + 10);
  const uint16_t resCode = 200;
  std::memcpy(packet.data(), &length, 4);
  std::memcpy(packet.data() + 4, &uri, 4);
  std::memcpy(packet.data() + 8, &resCode, 2);
  packet.append(reinterpret_cast<const char*>(data + 1), size - 1);
  services->dispatcher.onRawData(packet.data(), packet.size(), nullptr);
  return 0;
}
