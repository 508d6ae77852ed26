/*
 * Gives the buddy list tests a BuddyList wired to working singletons and recording fakes, and
 * packets go in as raw framed bytes through the module dispatcher, the same way a link would hand
 * them over. The constructor installs the retry manager, pacer and uid batcher as singletons
 * before wiring the list, and the destructor clears them again and releases TmpStatusTracker.
 * Member order is what makes this work. The manual clock comes first, the fakes are built on the
 * shared PeerLog declared before them, and the list comes last so it is destroyed before
 * everything it points to. All fakes write to one PeerLog, so tests can check the order of calls
 * across services.
 */
#pragma once
// The buddy list's test rig: a list wired to a dispatcher, a fake request
// sender, the retry manager, pacer and uid batcher of a module, fakes of the
// neighbouring services that record what they are asked, and a tree observer
// that records what it hears. Files go to a temporary CHATCORE_DATA_DIR; the
// manual clock runs every timer.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "buddies/buddy_list.h"
#include "buddies/buddy_list_packets.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "engine/module_win_data_handler.h"
#include "login/login_packets.h"
#include "login/login_test_fakes.h"
#include "login/req_timeout.h"
#include "login/request_level_ctrl.h"
#include "login/request_level_define.h"
#include "login/retry_manager.h"
#include "login/tmp_status_tracker.h"
#include "login/uid_batch_dispatcher.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::im::testing {

// Narrows keys and names so recorded lines compare as plain strings.
inline std::string Utf8(const std::u16string& text) { return WStringToString(text); }

// What the tree observers hear, one line per call.
class TreeRecorder final : public TreeDataWatcher {
 public:
  void onTreeReset() override { events.push_back("reset"); }
  void onRefresh() override { events.push_back("refresh"); }
  void onHeadPhotosReset() override { events.push_back("photos"); }
  void onHeadPhotoChanged(const std::u16string& key, const std::u16string& parent,
                          const std::u16string& photo) override {
    events.push_back("photo " + Utf8(key) + " " + Utf8(parent) + " " + Utf8(photo));
  }
  void onNodeChanged(const std::u16string& key, const std::u16string& parent, int kind) override {
    events.push_back("changed " + Utf8(key) + " " + Utf8(parent) + " " + std::to_string(kind));
  }
  void onNodeMoved(const std::u16string& key, const std::u16string& from, const std::u16string& to) override {
    events.push_back("moved " + Utf8(key) + " " + Utf8(from) + " " + Utf8(to));
  }
  void onNodeAdded(const std::u16string& key, const std::u16string& parent) override {
    events.push_back("added " + Utf8(key) + " " + Utf8(parent));
  }
  void onNodeRemoved(const std::u16string& key, const std::u16string& parent) override {
    events.push_back("removed " + Utf8(key) + " " + Utf8(parent));
    // The optional hook lets a test act while a removal is being announced.
    if (onRemoved) onRemoved(key);
  }
  void onNodesChanged(const std::vector<std::u16string>& keys, int kind) override {
    std::string line = "batch " + std::to_string(kind);
    for (const auto& key : keys) line += " " + Utf8(key);
    events.push_back(line);
  }
  void onShenQinResult(const std::vector<std::u16string>& keys) override {
    std::string line = "shenqin";
    for (const auto& key : keys) line += " " + Utf8(key);
    events.push_back(line);
    // The hook runs after the line is recorded.
    if (onShenQin) onShenQin();
  }

  std::vector<std::string> events;
  std::function<void(const std::u16string&)> onRemoved;
  std::function<void()> onShenQin;
};

// Every neighbouring service, recording each call as a line.
struct PeerLog {
  // One list shared by every fake, so calls to different services keep their relative order.
  std::vector<std::string> calls;
  void add(std::string line) { calls.push_back(std::move(line)); }
};

// Each uid gets a leading space; an empty vector adds nothing, leaving for example just
// "black.set".
inline std::string UidText(const std::vector<uint32_t>& uids) {
  std::string text;
  for (uint32_t uid : uids) text += " " + std::to_string(uid);
  return text;
}

struct FakeRecent final : BuddyRecentContacts {
  explicit FakeRecent(PeerLog& log) : log(log) {}
  void sync() override { log.add("recent.sync"); }
  void addRecentBuddy(uint32_t uid) override { log.add("recent.add " + std::to_string(uid)); }
  void removeRecentByKey(const std::u16string& key) override { log.add("recent.remove " + Utf8(key)); }
  // Replaces the output with the configured items instead of appending.
  void fillTreeData(TreeItems& out) override { out = items; }
  PeerLog& log;
  TreeItems items;
};

struct FakeBlackList final : BuddyBlackList {
  explicit FakeBlackList(PeerLog& log) : log(log) {}
  void SetBlackList(const std::vector<uint32_t>& uids) override { log.add("black.set" + UidText(uids)); }
  void SyncUinfo() override { log.add("black.sync"); }
  void Reset() override { log.add("black.reset"); }
  void NotifyUIRefresh() override { log.add("black.refresh"); }
  PeerLog& log;
};

struct FakeBlockList final : BuddyBlockList {
  explicit FakeBlockList(PeerLog& log) : log(log) {}
  void SetShieldList(const std::vector<uint32_t>& uids) override { log.add("block.set" + UidText(uids)); }
  void Clear() override { log.add("block.clear"); }
  void NotifyUIRefresh() override { log.add("block.refresh"); }
  PeerLog& log;
};

struct FakeOtherUsers final : BuddyOtherUsers {
  explicit FakeOtherUsers(PeerLog& log) : log(log) {}
  uint32_t GetOtherStatus(uint32_t uid) override {
    auto it = statuses.find(uid);
    // A uid not configured in statuses reports 2.
    return it == statuses.end() ? 2 : it->second;
  }
  void NotifyUserInfoChange(uint32_t uid, const BuddyChangeInfo& info, uint32_t kind, bool fromRecord) override {
    log.add("other.change " + std::to_string(uid) + " kind " + std::to_string(kind) + " status " +
            std::to_string(info.status) + " photo " + std::to_string(info.photoIndex) + " nick " + info.nick +
            (fromRecord ? " record" : " shown"));
  }
  void UpdateOtherUserInfo(const UserDetailInfo&) override { log.add("other.update"); }
  void OnOtherInfoChanged(uint32_t uid, const std::string& nick, const std::string& text, uint8_t flag,
                          uint32_t number) override {
    log.add("other.info " + std::to_string(uid) + " " + nick + " " + text + " " + std::to_string(flag) + " " +
            std::to_string(number));
  }
  void SetOtherPhotoIndex(uint32_t uid, uint32_t index) override {
    log.add("other.photo " + std::to_string(uid) + " " + std::to_string(index));
  }
  PeerLog& log;
  std::map<uint32_t, uint32_t> statuses;
};

struct FakePresence final : BuddyPresence {
  explicit FakePresence(PeerLog& log) : log(log) {}
  void GetBuddyImOnline() override { log.add("online.get"); }
  PeerLog& log;
};

struct FakeChat final : BuddyChatWindows {
  explicit FakeChat(PeerLog& log) : log(log) {}
  void CloseWindow(uint32_t uid) override { log.add("chat.close " + std::to_string(uid)); }
  PeerLog& log;
};

struct FakeVip final : BuddyVipInfo {
  explicit FakeVip(PeerLog& log) : log(log) {}
  void ReqVipInfo(const std::vector<uint32_t>& uids) override { log.add("vip.req" + UidText(uids)); }
  void GetWatcherList() override { log.add("vip.watchers"); }
  PeerLog& log;
};

struct FakePrivilege final : BuddyOnlinePrivilege {
  explicit FakePrivilege(PeerLog& log) : log(log) {}
  void getOnlinePrivilege() override { log.add("privilege.get"); }
  uint32_t GetShownStatus(uint32_t uid, const uint32_t& status) override {
    auto it = shown.find(uid);
    // Without an override, the status passed in is returned unchanged.
    return it == shown.end() ? status : it->second;
  }
  void ClearPrivilegesFor(uint32_t bid) override { log.add("privilege.clear " + std::to_string(bid)); }
  PeerLog& log;
  std::map<uint32_t, uint32_t> shown;
};

// Installed before anything arms a timer.
struct ManualClockFirst {
  // Runs in the constructor of the first member, before any later member can arm a timer.
  ManualClockFirst() { hostloop::UseManualClock(); }
};

class BuddyListTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kOwnUid = 10001;

  BuddyListTest() {
    // The singletons are installed before the list is wired, and the retry manager sends through
    // the same fake sender as the list.
    CImRetryManager::SetInstance(&retry);
    CRequestLevelCtrl::SetInstance(&pacer);
    UidBatchDispatcher::SetInstance(&batcher);
    retry.SetRequestSender(&sender);
    retry.SetFragmentChannel(&fragments);
    list.set(&sender);
    list.set(&monitor);
    list.SetUid(kOwnUid);
    list.SetRecentConnList(&recent);
    list.SetBlackListService(&black);
    list.SetBlockListService(&block);
    list.SetWorkOther(&other);
    list.SetImOnline(&presence);
    list.SetImChat(&chat);
    list.SetVipInfo(&vip);
    list.SetOnlinePrivilege(&privilege);
    list.addWatcher(&tree);
    // Registers the list's packet handlers so deliver reaches it.
    dispatcher.addForms(BuddyList::GetFormTable(), &list);
  }
  ~BuddyListTest() override {
    // Releases the tracker so a uid tracked by one test is not tracked in the next, then clears
    // the singletons in reverse order.
    TmpStatusTracker::Release();
    UidBatchDispatcher::SetInstance(nullptr);
    CRequestLevelCtrl::SetInstance(nullptr);
    CImRetryManager::SetInstance(nullptr);
  }

  // A packet from the server through the dispatcher, as a link hands it over.
  void deliver(uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200) {
    // The body is packed with the same marshalling the server side would use.
    deliverBytes(uri, sox::PacketToString(body), resCode);
  }
  void deliverBytes(uint32_t uri, const std::string& body, uint16_t resCode = 200) {
    std::string wire;
    // The length counts the 10-byte header of length, uri and code, so an empty body gives 10.
    const uint32_t length = static_cast<uint32_t>(body.size() + 10);
    // Fields are copied in host byte order.
    wire.append(reinterpret_cast<const char*>(&length), 4);
    wire.append(reinterpret_cast<const char*>(&uri), 4);
    wire.append(reinterpret_cast<const char*>(&resCode), 2);
    wire += body;
    dispatcher.onRawData(wire.data(), wire.size(), nullptr);
  }

  // The prepared list of a login: buddies as (uid, folder), folders as (id, name).
  void prepare(const std::vector<std::pair<uint32_t, uint32_t>>& buddies,
               const std::vector<std::pair<uint32_t, std::string>>& folders,
               const std::vector<uint32_t>& blockList = {}, const std::vector<uint32_t>& blackList = {}) {
    PrepareBuddyList answer;
    // Result 200 is used for a successful preparation.
    answer.result = 200;
    answer.blockList = blockList;
    answer.blackList = blackList;
    for (const auto& [uid, folder] : buddies) {
      Uint32PairRecord& entry = answer.buddies.emplace_back();
      entry.first = uid;
      entry.second = folder;
    }
    for (const auto& [id, name] : folders) answer.folders.emplace_back(id, name);
    list.PrepareBuddyRelation(answer);
  }

  // Buddies 5 and 6 in folder 2 "friends", 7 in folder 1; what the
  // preparation told the observers and the neighbours is dropped.
  void prepareSmallList() {
    // Clears what preparation told the tree, the neighbours and the log, but not the sender's
    // packets.
    prepare({{5, 2}, {6, 2}, {7, 1}}, {{1, "default"}, {2, "friends"}});
    tree.events.clear();
    peers.calls.clear();
    cap.clear();
  }

  // Uris of what the fake sender sent since the last call.
  std::vector<uint32_t> takeSentUris() {
    std::vector<uint32_t> uris;
    for (const auto& packet : sender.sent) uris.push_back(packet.uri);
    // Clearing means the next call sees only newer packets.
    sender.sent.clear();
    return uris;
  }

  // Declared first so the manual clock is in place before any later member is built.
  ManualClockFirst clock;
  TempDataDir dataDir;
  LogCapture cap;
  protocol::testing::FakeSender sender;
  protocol::testing::FakeFragmentChannel fragments;
  CImRetryManager retry;
  CRequestLevelCtrl pacer;
  UidBatchDispatcher batcher;
  imreqtimeout::CIMReqTimeout monitor;
  ModuleWinDataHandler dispatcher;
  PeerLog peers;
  // Every fake keeps a reference to peers, which is declared above them.
  FakeRecent recent{peers};
  FakeBlackList black{peers};
  FakeBlockList block{peers};
  FakeOtherUsers other{peers};
  FakePresence presence{peers};
  FakeChat chat{peers};
  FakeVip vip{peers};
  FakePrivilege privilege{peers};
  TreeRecorder tree;
  // Declared last, so it is destroyed first, while everything it points to still exists.
  BuddyList list;
};

}  // namespace protocol::im::testing
