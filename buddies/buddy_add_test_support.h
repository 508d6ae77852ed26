#pragma once
// Test helpers of the search, add-buddy, pending-verification, black-list and
// channel services: answers fed through a dispatcher, a buddy list prepared
// as at login, the requests a fake sender kept, and the host's observers.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "buddies/buddy_list.h"
#include "chatcore/error_listener.h"
#include "chatcore/tree_data_source.h"
#include "chatcore/wait_check_list.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "engine/win_data_handler.h"
#include "login/login_packets.h"
#include "login/login_test_fakes.h"

namespace protocol::im::testing {

using protocol::testing::Decode;
using protocol::testing::FakeSender;
using protocol::testing::SentPacket;

// The packet as a link would deliver it: header, then the body.
inline std::string Frame(uint32_t uri, const std::string& body, uint16_t resCode = 200) {
  std::string out(10, '\0');
  const uint32_t length = static_cast<uint32_t>(body.size() + 10);
  std::memcpy(out.data(), &length, 4);
  std::memcpy(out.data() + 4, &uri, 4);
  std::memcpy(out.data() + 8, &resCode, 2);
  return out + body;
}

inline void FeedRaw(WinDataHandler& dispatcher, uint32_t uri, const std::string& body, uint16_t resCode = 200) {
  const std::string bytes = Frame(uri, body, resCode);
  dispatcher.onRawData(bytes.data(), bytes.size(), nullptr);
}

inline void Feed(WinDataHandler& dispatcher, uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200) {
  FeedRaw(dispatcher, uri, sox::PacketToString(body), resCode);
}

// The buddy list after a login as `own`: the buddies (uid, folder) and the
// folders the server listed.
inline void PrepareBuddies(BuddyList& list, uint32_t own, const std::vector<std::pair<uint32_t, uint32_t>>& buddies,
                           const std::vector<uint32_t>& folders = {1}) {
  list.SetUid(own);
  PrepareBuddyList prepared;
  for (uint32_t folder : folders) prepared.folders.push_back(UintStringPacket(folder, "folder"));
  for (const auto& [uid, folder] : buddies) {
    Uint32PairRecord entry;
    entry.first = uid;
    entry.second = folder;
    prepared.buddies.push_back(entry);
  }
  list.PrepareBuddyRelation(prepared);
}

// The requests with this URI, in order.
inline std::vector<SentPacket> SentWith(const FakeSender& sender, uint32_t uri) {
  std::vector<SentPacket> out;
  for (const SentPacket& s : sender.sent) {
    if (s.uri == uri) out.push_back(s);
  }
  return out;
}

class RecordingErrors final : public IErrorListener {
 public:
  void onError(uint32_t kind, uint32_t code) override { errors.emplace_back(kind, code); }
  std::vector<std::pair<uint32_t, uint32_t>> errors;
};

// What the tree observers of a list heard, one line per call.
class RecordingTree final : public TreeDataWatcher {
 public:
  void onRefresh() override { calls.push_back("refresh"); }
  void onNodeAdded(const std::u16string& key, const std::u16string& parent) override {
    calls.push_back("added " + Narrow(key) + "|" + Narrow(parent));
  }
  void onNodeRemoved(const std::u16string& key, const std::u16string& parent) override {
    calls.push_back("removed " + Narrow(key) + "|" + Narrow(parent));
  }
  void onWaitCheckItems(const std::vector<WaitCheckItem>& items) override {
    calls.push_back("waitcheck");
    waitCheckItems.push_back(items);
  }

  static std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }

  std::vector<std::string> calls;
  std::vector<std::vector<WaitCheckItem>> waitCheckItems;
};

}  // namespace protocol::im::testing
