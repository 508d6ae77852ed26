// Feeds arbitrary bytes to the add-buddy policy, account-safety, VIP,
// emoticon and contact services as one of the packets they take (the first
// byte picks which): through the dispatcher as a received answer, or as a peer
// message the login controller routes to its AppPeer observers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "buddies/acct_safe.h"
#include "buddies/contact.h"
#include "buddies/vip_expression.h"
#include "buddies/vip_info.h"
#include "buddies/work_set.h"
#include "engine/module_win_data_handler.h"
#include "engine/packet.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

constexpr uint32_t kAnswers[] = {
    7197, 30237, 5661,                                             // policy
    626, 882,                                                      // account safety
    2809, 3833, 3065, 3321, 4345, 759, 1271, 758, 1270, 6647, 6903,  // VIP information
    756, 1268, 1780, 2292, 2804, 3316, 3828, 4340,                 // emoticons
    40086, 40598, 41110, 41622, 41878,                             // contacts
};
constexpr uint32_t kPeerUris[] = {882, 6903, 4601};
constexpr size_t kAnswerCount = sizeof kAnswers / sizeof kAnswers[0];

struct Services {
  Services() {
    contact.SetMyUid(1);
    dispatcher.addForms(im::CCDoWorkSet::GetFormTable(), &workSet);
    dispatcher.addForms(im::AcctSafe::GetFormTable(), &acctSafe);
    dispatcher.addForms(vip::CImVipInfo::GetFormTable(), &vipInfo);
    dispatcher.addForms(vip::VipExpression::GetFormTable(), &vipExpression);
    dispatcher.addForms(im::CImContact::GetFormTable(), &contact);
  }
  ModuleWinDataHandler dispatcher;
  im::CCDoWorkSet workSet;
  im::AcctSafe acctSafe;
  vip::CImVipInfo vipInfo;
  vip::VipExpression vipExpression;
  im::CImContact contact;
};

void Deliver(Services& s, uint32_t uri, std::string_view body) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  pk << static_cast<uint32_t>(body.size() + 10) << uri << uint16_t{200};
  pk.push(body.data(), body.size());
  s.dispatcher.onRawData(pk.data(), pk.size(), nullptr);
}

// The sender is the server (0) or the user the body's first u32 names, so that
// the sender checks let both kinds of message through.
void PeerMessage(Services& s, uint32_t uri, std::string_view body, bool fromServer) {
  uint32_t from = 0;
  if (!fromServer && body.size() >= 4) {
    from = static_cast<uint8_t>(body[0]) | static_cast<uint8_t>(body[1]) << 8 | static_cast<uint8_t>(body[2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(body[3])) << 24;
  }
  std::string bytes(body);
  bool save = false;
  s.acctSafe.onAppPeerMsg(from, uri, bytes, save);
  s.vipInfo.onAppPeerMsg(from, uri, bytes, save);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static Services services;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t pick = data[0];
  if (pick < kAnswerCount) {
    Deliver(services, kAnswers[pick], body);
  } else {
    PeerMessage(services, kPeerUris[pick % 3], body, (pick / 3) % 2 == 0);
  }
  return 0;
}
