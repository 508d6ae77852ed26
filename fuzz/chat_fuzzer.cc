// Feeds arbitrary bytes to the one-to-one chat as one of the bodies it
// receives (the first byte picks which): messages (3360), acknowledgements
// (3616), the offline upload answer (543), counts (3359), the forced push
// (2847) and the stored lists (948, 1716), through the dispatcher; or, past
// those, as a pending message whose resend tick comes at once.

#include <cstddef>
#include <cstdint>
#include <string>

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "chat/im_chat.h"
#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "fuzz/fuzz_data_dir.h"
#include "login/forward_test_fakes.h"
#include "platform/host_loop.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kUris[] = {3360, 3616, 543, 3359, 2847, 948, 1716};
constexpr size_t kUriCount = sizeof kUris / sizeof kUris[0];

struct Chat {
  Chat() {
    hostloop::UseManualClock();
    black.SetBlackList({2});
    block.SetShieldList({3});
    chat.SetRoutes(&routes);
    chat.SetBlackList(&black);
    chat.SetBlockList(&block);
    chat.SetMyUid(1);
    dispatcher.addForms(im::imChat::GetFormTable(), &chat);
  }
  ModuleWinDataHandler dispatcher;
  testing::FakePeerRoutes routes;
  im::CCDoBlackList black;
  im::CCDoBlockList block;
  im::imChat chat;
};

void Deliver(Chat& c, uint32_t uri, std::string_view body) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << static_cast<uint32_t>(body.size() + 10) << uri << uint16_t{200};
  pk.push(body.data(), body.size());
  c.dispatcher.onRawData(pk.data(), pk.size(), nullptr);
}

// A pending message with any body and retry count, ticked at once.
void Pending(Chat& c, std::string_view bytes) {
  im::ImChatMsg msg;
  if (!sox::StringToPacket(bytes, msg)) return;
  c.chat.msgTimer().Add(msg);
  hostloop::Advance(im::CImMsgTimer::kPeriodMs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Chat c;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] < kUriCount) {
    Deliver(c, kUris[data[0]], body);
  } else {
    Pending(c, body);
  }
  // Nothing carries over to the next input.
  c.chat.Reset();
  c.routes.sent.clear();
  return 0;
}
