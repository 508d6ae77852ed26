// Feeds arbitrary bytes to the multi-person chat as the body of one of the 18
// packets it receives, through the dispatcher. The first byte picks the URI
// (its low five bits, modulo 18); with bit 7 set the observer leaves the chat
// from inside every callback, and with bit 6 set the delivery tracker's tick
// comes a minute later.

#include <cstddef>
#include <cstdint>
#include <string>

#include "chat/mul_chat_manager.h"
#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "fuzz/fuzz_data_dir.h"
#include "login/login_test_fakes.h"
#include "login/retry_manager.h"
#include "platform/host_loop.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kUris[] = {5408, 5920, 6176, 6688, 6944, 7200, 7456, 7712, 7968,
                              8224, 8736, 26144, 26656, 26912, 27424, 27680, 27936, 28192};
constexpr size_t kUriCount = sizeof kUris / sizeof kUris[0];

// Leaves the chat it hears of, when told to.
struct Leaver final : MulChatWatcher {
  void leave(const std::u16string& chat) {
    if (active) host->LeaveMulChat2(chat);
  }
  void onMembersAdded(const std::u16string& chat, const std::vector<UidText>&) override { leave(chat); }
  void onMemberLeft(const std::u16string& chat, const UidText&) override { leave(chat); }
  void onInvitedToMulChat(const std::u16string& chat, const UidText&, const std::vector<UidText>&) override {
    leave(chat);
  }
  void onMulChatMessage(const std::u16string& chat, const UidText&, const TextChat&, const uint32_t&, const uint32_t&,
                        const std::u16string&) override {
    leave(chat);
  }
  void onMessageUndelivered(const std::u16string& chat, const UidText&, const TextChat&, const uint32_t&) override {
    leave(chat);
  }
  IMulChatHost* host = nullptr;
  bool active = false;
};

struct MulChat {
  MulChat() {
    hostloop::UseManualClock();
    retry.SetRequestSender(&sender);
    CImRetryManager::SetInstance(&retry);
    chat.link().set(&sender);
    chat.SetMyUid(1);
    leaver.host = &chat;
    chat.addWatcher(&leaver);
    dispatcher.addForms(im::CMulChatManager::GetFormTable(), &chat);
  }
  testing::FakeSender sender;
  CImRetryManager retry;
  ModuleWinDataHandler dispatcher;
  im::CMulChatManager chat;
  Leaver leaver;
};

void Deliver(MulChat& c, uint32_t uri, std::string_view body) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << static_cast<uint32_t>(body.size() + 10) << uri << uint16_t{200};
  pk.push(body.data(), body.size());
  c.dispatcher.onRawData(pk.data(), pk.size(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static MulChat c;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  // A chat of three with a message pending, for the handlers to find.
  im::MulChatCreateRes res;
  res.result = 0;
  res.chatId = "mc-1";
  res.online = {UintStringPacket(2, "b"), UintStringPacket(3, "c")};
  c.leaver.active = false;
  Deliver(c, im::kUriMulChatCreateRes2, sox::PacketToString(res));
  c.chat.SayToMembers2(u"mc-1", TextChat{}, 1);
  c.leaver.active = (data[0] & 0x80) != 0;
  Deliver(c, kUris[(data[0] & 0x1F) % kUriCount], body);
  if (data[0] & 0x40) hostloop::Advance(60000);
  // Nothing carries over to the next input.
  c.chat.Reset();
  c.sender.sent.clear();
  return 0;
}
