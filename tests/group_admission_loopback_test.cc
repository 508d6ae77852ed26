// What a server's answers may change in the group store, through the whole
// module logged in as A, against the group servers on loopback: a packed
// member list is the uids its data holds, whatever its count; lists, member lists
// and offline actions for a group that is neither A's nor asked about are
// dropped; a group A leaves or that is dismissed leaves his recent contacts
// and their file, while another member's departure takes nothing from them.
// B is a plain wire client.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "buddies/recent_conn_list.h"
#include "chatcore/ginfo.h"
#include "engine/common_fun.h"
#include "engine/text_convert.h"
#include "groups/codec.h"
#include "groups/ginfo.h"
#include "groups/ginfo_test_recorder.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/bytes.h"
#include "tests/support/group_rig.h"
#include "tests/support/link_harness.h"
#include "testserver/front_server.h"
#include "testserver/group_list_server.h"
#include "testserver/group_manage_server.h"
#include "testserver/group_server.h"
#include "testserver/wire.h"

namespace {

using grouptest::HearNext;
using grouptest::kUserA;
using grouptest::kUserB;
using linktest::Until;
using Strings = std::vector<std::string>;
using Uids = std::set<uint32_t>;

constexpr uint32_t kClub = 30;    // B's; A is in it and in its folder 31
constexpr uint32_t kFolder = 31;
constexpr uint32_t kOther = 40;   // 60's; A and B are in it and in its folder 41
constexpr uint32_t kOtherFolder = 41;
constexpr uint32_t kForeign = 77; // neither A's nor asked about
constexpr uint32_t kForeignFolder = 78;

// Body laid out as gid, then 1, then fid.
std::string FolderList(uint32_t gid, uint32_t fid) {
  return testserver::WireWriter().u32(gid).u32(1).u32(fid).bytes();
}

// Body laid out as gid, 0, 1, the folder key, a zero u16, the uid count, then each uid.
std::string PlainMembers(uint32_t gid, uint32_t key, const std::vector<uint32_t>& uids) {
  testserver::WireWriter w;
  w.u32(gid).u32(0).u32(1).u32(key).u16(0).u32(static_cast<uint32_t>(uids.size()));
  for (uint32_t uid : uids) w.u32(uid);
  return w.bytes();
}

// Same lead fields as PlainMembers but with 1 in place of 0, then the packed list as a 32-bit
// length-prefixed string.
std::string PackedMembers(uint32_t gid, uint32_t key, const std::string& packed) {
  return testserver::WireWriter().u32(gid).u32(1).u32(key).u16(0).varstr32(packed).bytes();
}

// One stored 28742 for `gid`, listing folder `fid`.
std::string OfflineFolderList(uint32_t gid, uint32_t fid) {
  // The stored action wraps a folder-list body: after the fields written here come URI 28742, the
  // body's length and the body itself.
  const std::string body = FolderList(gid, fid);
  testserver::WireWriter w;
  w.u32(200).u32(1).u32(0).u32(kUserA).u32(28742).u32(static_cast<uint32_t>(body.size())).varstr32(body);
  return w.bytes();
}

class GroupAdmissionLoopbackTest : public grouptest::GroupRig {
 protected:
  // Three groups; A is a member of the first two, while the foreign group holds only uid 60.
  GroupAdmissionLoopbackTest() {
    testserver::TestGroup club;
    club.gid = kClub;
    club.owner = kUserB;
    club.members = {kUserA, kUserB, 50};
    club.folders[kFolder] = {kUserA, 51};
    groups.setGroup(club);
    testserver::TestGroup other;
    other.gid = kOther;
    other.owner = 60;
    other.members = {kUserA, kUserB, 60};
    other.folders[kOtherFolder] = {kUserA, kUserB};
    groups.setGroup(other);
    testserver::TestGroup foreign;
    foreign.gid = kForeign;
    foreign.owner = 60;
    foreign.members = {60};
    foreign.folders[kForeignFolder] = {60};
    groups.setGroup(foreign);
    makeModule(host);
    ginfo = dynamic_cast<protocol::ginfo::GInfo*>(module->getGInfo());
    ginfo->GetManager()->addWatcher(&seen);
  }
  ~GroupAdmissionLoopbackTest() override {
    ginfo->GetManager()->removeWatcher(&seen);
    stop();
  }

  // Both users log in, then the club's folder list and folder 31's members are fetched, so each
  // test starts with folder 31 holding 51 and A; a heard line reads gid/fid/uid.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(loginA());
    ASSERT_NO_FATAL_FAILURE(loginB());
    ginfo->GetGrpFolderLists({kClub}, false);
    HearNext(seen.lines, {"ginfoadd 0 30/30/0,30/31/0"});
    ginfo->GetGrpFolderMemberList(kClub, kFolder, false);
    HearNext(seen.lines, {"ginfoadd 1 30/31/51,30/31/100001"});
  }

  protocol::ginfo::CGInfoManager& store() { return *ginfo->manager(); }
  Uids MembersOf(uint32_t id) {
    // A folder the store does not hold gives an empty set.
    const Uids* set = store().GetMemberSet(id);
    return set ? *set : Uids();
  }
  void Push(uint32_t uri, const std::string& body) {
    // Delivered to A as if the server had sent it on its own.
    ASSERT_TRUE(front.sendToUser(kUserA, testserver::MakePacket(uri, body)));
  }

  testserver::GroupListServices lists{front, groups};
  testserver::GroupManageServices manage{front, groups};
  testhost::NullHost host;
  protocol::ginfo::GInfoRecorder seen;
  protocol::ginfo::GInfo* ginfo = nullptr;
};

// The server's count in a packed list's header is not what makes the list:
// its data is, so each list below replaces the folder's members as it holds
// them.
TEST_F(GroupAdmissionLoopbackTest, APackedListIsItsDataWhateverItsHeaderCount) {
  using protocol::ginfo::Codec;
  // Overwrites the list's first four bytes with count in host byte order, leaving the encoded data
  // as it was.
  auto withCount = [](std::string packed, uint32_t count) {
    packed.replace(0, 4, reinterpret_cast<const char*>(&count), 4);
    return packed;
  };
  const struct {
    const char* name;
    std::string packed;
    uint32_t added;  // the uid besides 51 and A
  } cases[] = {
      {"None with count 0", withCount(Codec::EncodeNone({2, 51, kUserA}), 0), 2},
      {"VBytes announcing more gaps than it holds", withCount(Codec::EncodeVBytes({3, 51, kUserA}), 0xFFFFFFFF), 3},
      {"VBytes announcing fewer gaps than it holds", withCount(Codec::EncodeVBytes({4, 51, kUserA}), 1), 4},
      {"VBytes with a byte after its last gap", Codec::EncodeVBytes({5, 51, kUserA}) + Bytes("05"), 5},
  };
  // Each case replaces folder 31's members with {added, 51, A}; a different added uid per case
  // makes every push a visible change.
  for (const auto& c : cases) {
    Push(19270, PackedMembers(kClub, kFolder, c.packed));
    const std::string added = std::to_string(c.added);
    HearNext(seen.lines, {"ginfoadd 1 30/31/" + added + ",30/31/51,30/31/100001"});
    EXPECT_EQ(MembersOf(kFolder), (Uids{c.added, 51, kUserA})) << c.name;
    EXPECT_TRUE(store().IsJoined(kFolder)) << c.name;
  }
  // No notification beyond those checked.
  EXPECT_TRUE(seen.lines.empty());
}

TEST_F(GroupAdmissionLoopbackTest, AnswersForAGroupNeitherMineNorAskedAboutAreDropped) {
  const struct {
    const char* name;
    std::function<void()> send;
    const char* heard;      // what the change observers hear when it applies
    uint32_t droppedUri;    // the URI named in the drop line, 0 when it applies
    std::function<bool()> applied;
  } cases[] = {
      {"folder list of a foreign group", [&] { Push(28742, FolderList(kForeign, kForeignFolder)); }, nullptr, 28742,
       [&] { return store().HasGroup(kForeign); }},
      {"plain member list of a foreign group", [&] { Push(16198, PlainMembers(kForeign, kForeignFolder, {9})); },
       nullptr, 16198, [&] { return store().GetMemberSet(kForeignFolder) != nullptr; }},
      {"packed member list of a foreign group",
       [&] { Push(19270, PackedMembers(kForeign, kForeignFolder, protocol::ginfo::Codec::EncodeVBytes({9}))); },
       nullptr, 19270, [&] { return store().GetMemberSet(kForeignFolder) != nullptr; }},
      {"offline actions nobody fetched", [&] { Push(572, OfflineFolderList(kClub, 33)); }, nullptr, 572,
       [&] { return store().GetFolderState(33) != nullptr; }},
      {"control: folder list of the user's group", [&] { Push(28742, FolderList(kClub, 32)); },
       "ginfoadd 0 30/32/0", 0, [&] { return store().GetFolderState(32) != nullptr; }},
      {"control: plain member list of the user's group", [&] { Push(16198, PlainMembers(kClub, 32, {9})); },
       "ginfoadd 1 30/32/9", 0, [&] { return MembersOf(32) == Uids{9}; }},
      {"control: packed member list of the user's group",
       [&] { Push(19270, PackedMembers(kClub, 32, protocol::ginfo::Codec::EncodeVBytes({8}))); },
       "ginfoadd 1 30/32/8", 0, [&] { return MembersOf(32) == Uids{8}; }},
      {"control: offline actions the host fetched",
       [&] {
         // Fetching first is what makes the stored 572 expected; this case follows the dropped 572
         // for folder 33, whose check relies on 33 still being absent.
         module->getGofflineAction()->Get();
         Push(572, OfflineFolderList(kClub, 33));
       },
       "ginfoadd 0 30/33/0", 0, [&] { return store().GetFolderState(33) != nullptr; }},
      {"control: folder list of a foreign group the host asked about",
       [&] { ginfo->GetGrpFolderLists({kForeign}, false); }, "ginfoadd 0 77/77/0,77/78/0", 0,
       [&] { return store().HasGroup(kForeign); }},
  };
  // cap is cleared per case so that "== 1" counts only this case's drop line; each case either
  // notifies the watcher or names the dropped URI, never both.
  for (const auto& c : cases) {
    cap.clear();
    c.send();
    if (c.heard != nullptr) {
      HearNext(seen.lines, {c.heard});
    } else {
      const std::string line = "dropped (URI=" + std::to_string(c.droppedUri) + ")";
      ASSERT_TRUE(Until([&] { return cap.countContaining(line) == 1; })) << c.name;
    }
    EXPECT_EQ(c.applied(), c.heard != nullptr) << c.name;
  }
  // Every expected notification was consumed, and there was none extra.
  EXPECT_TRUE(seen.lines.empty());
}

class RecentEntries {
 public:
  explicit RecentEntries(protocol::im::RecentConnList& list) : list_(list) {}
  Strings now() const {
    Strings out;
    for (const auto& e : list_.entries()) out.push_back(Text(e));
    return out;
  }
  // e.g. "folder 30/31" for a folder entry, "buddy 100002" for anything else.
  static std::string Text(const protocol::im::RecentEntry& e) {
    return e.type == protocol::im::RecentEntry::CONTACT_TYPE_FOLDER
               ? "folder " + std::to_string(e.id) + "/" + std::to_string(e.fid)
               : "buddy " + std::to_string(e.id);
  }

 private:
  protocol::im::RecentConnList& list_;
};

std::string ReadFile(const std::u16string& path) {
  // A missing file yields an empty string.
  std::ifstream in(protocol::WStringToString(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(GroupAdmissionLoopbackTest, GroupsTheUserIsNoLongerInLeaveTheRecentContacts) {
  ginfo->GetGrpFolderLists({kOther}, false);
  HearNext(seen.lines, {"ginfoadd 0 40/40/0,40/41/0"});
  ginfo->GetGrpFolderMemberList(kOther, kOtherFolder, false);
  HearNext(seen.lines, {"ginfoadd 1 40/41/100001,40/41/100002"});
  auto* recent = dynamic_cast<protocol::im::RecentConnList*>(module->getRecentConnList());
  ASSERT_NE(recent, nullptr);
  // Entries are added only after the list's first sync has been logged.
  ASSERT_TRUE(Until([&] { return cap.countContaining("[RecentConnList::sync]") >= 1; }));
  recent->addRecentBuddy(kUserB);
  // The group itself as an entry, shown as "folder 30/30".
  recent->addRecentFolder(kClub, kClub);
  recent->addRecentFolder(kClub, kFolder);
  recent->addRecentFolder(kOther, kOtherFolder);
  const std::u16string file = protocol::CCommonFun::GetUserFilePath(kUserA, u"RecentContact.json");
  RecentEntries entries(*recent);

  // The cases run in order on one list, so each after carries over the previous event: another
  // member leaving takes nothing, the dismissal removes both club entries, and A leaving group 40
  // removes 40/41.
  const struct {
    const char* name;
    std::function<void()> event;
    const char* done;  // a log line that shows the event was handled
    Strings after;
  } cases[] = {
      {"control: another member leaves a group",
       [&] { peer->send(10566, testserver::WireWriter().u32(kOther).u32(0).bytes()); },
       "OnQuitGroupOrFolderBroc] Response (Self=100001,Sender=100002)",
       {"buddy 100002", "folder 30/30", "folder 30/31", "folder 40/41"}},
      {"the owner dismisses the club",
       [&] {
         peer->send(1350, testserver::WireWriter().u32(kClub).u8(0).varstr("club").varstr("bye").varstr("").bytes());
       },
       "OnDismissGroupBroc] Response (Self=100001,Sender=100002)", {"buddy 100002", "folder 40/41"}},
      {"the user leaves a group", [&] { ginfo->QuitGrpOrFld(kOther, 0); },
       "OnQuitGroupOrFolderNotify] Response (RC=200,GID=40", {"buddy 100002"}},
  };
  for (const auto& c : cases) {
    cap.clear();
    c.event();
    ASSERT_TRUE(Until([&] { return cap.countContaining(c.done) >= 1; })) << c.name;
    EXPECT_EQ(entries.now(), c.after) << c.name;
    // Control cases check only the list, not the file.
    if (std::string(c.name).rfind("control", 0) == 0) continue;
    // The file holds the list as it now stands.
    std::string expected = "[{\"type\":0,\"uid\":100002}";
    if (c.after.size() > 1) expected += ",{\"type\":1,\"gid\":40,\"fid\":41}";
    EXPECT_EQ(ReadFile(file), expected + "]") << c.name;
  }
}

}  // namespace
