// Feeds arbitrary bytes to the chat's smaller services as one of the bodies
// they receive. The first byte picks the door: below the table's size, a URI
// of the dispatcher (history pages plain and compressed, deletes, command
// texts, voice signalling, security answers, system messages, typing,
// friend marks, peer notices, the verify-code answer), some of them forwarded
// by a user through the forwarder; past it, a peer message of the login's
// app-peer channel, from the server, the own account or another user.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/buddy_list.h"
#include "chat/im_chat.h"
#include "chat/im_search.h"
#include "chat/msg_secure.h"
#include "chat/sys_msg.h"
#include "chat/voice_manager_msg.h"
#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "engine/win_timer_registry.h"
#include "fuzz/fuzz_data_dir.h"
#include "login/forward_packets.h"
#include "login/forward_test_fakes.h"
#include "login/forward_to_peer.h"
#include "login/tmp_status_tracker.h"
#include "platform/host_loop.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kOwn = 1;
constexpr uint32_t kUris[] = {311,  18231, 32567, 18999, 5156, 6180, 5412, 5668, 762,   2298,  1274, 1786,
                              2810, 282,   794,   1306,  51226, 25626, 281, 25632, 4384, 2060};
constexpr size_t kUriCount = sizeof kUris / sizeof kUris[0];
constexpr uint32_t kAppPeerUris[] = {282, 794, 1306, 25626};
constexpr uint32_t kSenders[] = {0, kOwn, 2, 3, 4};

struct Services {
  Services() {
    hostloop::UseManualClock();
    WinTimerRegistry::Create();
    routes.uid = kOwn;
    forwarder = std::make_unique<CImForwardToPeer>(&dispatcher);
    forwarder->SetRoutes(&routes);
    black.SetBlackList({2});
    block.SetShieldList({3});
    chat.SetRoutes(&routes);
    chat.SetBlackList(&black);
    chat.SetBlockList(&block);
    chat.SetForwardToPeer(forwarder.get());
    chat.SetMyUid(kOwn);
    voice.SetForwardToPeer(forwarder.get());
    voice.SetBuddyList(&buddies);
    sys.SetRoutes(&routes);
    sys.SetForwardToPeer(forwarder.get());
    dispatcher.addForms(CImForwardToPeer::GetFormTable(), forwarder.get());
    dispatcher.addForms(im::imChat::GetFormTable(), &chat);
    dispatcher.addForms(im::IMSearch::GetFormTable(), &search);
    dispatcher.addForms(im::CMsgSecure::GetFormTable(), &secure);
    dispatcher.addForms(im::sysMsg::GetFormTable(), &sys);
    dispatcher.addForms(im::CImVoiceManagerMsg::GetFormTable(), &voice);
  }
  ModuleWinDataHandler dispatcher;
  testing::FakePeerRoutes routes;
  std::unique_ptr<CImForwardToPeer> forwarder;
  im::CCDoBlackList black;
  im::CCDoBlockList block;
  im::BuddyList buddies;
  im::imChat chat;
  im::IMSearch search;
  im::CMsgSecure secure;
  im::sysMsg sys;
  im::CImVoiceManagerMsg voice;
  uint32_t seq = 0;
};

void Deliver(Services& s, uint32_t uri, std::string_view body) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << static_cast<uint32_t>(body.size() + 10) << uri << uint16_t{200};
  pk.push(body.data(), body.size());
  s.dispatcher.onRawData(pk.data(), pk.size(), nullptr);
}

// The same body forwarded by user 4 through the server.
void Forwarded(Services& s, uint32_t uri, std::string_view body) {
  PCS_ForwardToPeer p;
  p.bits = 0x51;
  p.from = 4;
  p.to = kOwn;
  p.seqId = ++s.seq;
  p.svid = 36;
  p.uri = uri;
  p.body = std::string(body);
  Deliver(s, PCS_ForwardToPeer::kUri, sox::PacketToString(p));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static Services s;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  const uint8_t door = data[0];
  if (door < kUriCount) {
    Deliver(s, kUris[door], body);
  } else if (door < 2 * kUriCount) {
    Forwarded(s, kUris[door - kUriCount], body);
  } else {
    uint32_t from = kSenders[data[1] % (sizeof kSenders / sizeof kSenders[0])];
    uint32_t uri = kAppPeerUris[door % (sizeof kAppPeerUris / sizeof kAppPeerUris[0])];
    std::string bytes(body);
    bool save = false;
    s.sys.onAppPeerMsg(from, uri, bytes, save);
  }
  // Nothing carries over to the next input.
  s.chat.Reset();
  s.sys.ClearSeenMessages();
  s.forwarder->Reset();
  s.routes.sent.clear();
  im::TmpStatusTracker::Release();
  return 0;
}
