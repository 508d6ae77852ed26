// The store-service searches, the topic counters and the member-topic
// clean-up through the whole module after a login, against the group and
// store test servers on loopback: a group found by id brings its member
// count, a folder's topic count and the token check come back, and a
// member's topics are deleted by the group's owner while a member may not.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"
#include "chatcore/gtopic_msg_manager.h"
#include "chatcore/module_msg.h"
#include "chatcore/search_action.h"
#include "chatcore/store_gtopic.h"
#include "groups/ginfo.h"
#include "groups/ginfo_manager.h"
#include "groups/group_list.h"
#include "login/im_login.h"
#include "module/im_module_imp.h"
#include "platform/host_loop.h"
#include "tests/support/group_rig.h"
#include "tests/support/link_harness.h"
#include "tests/support/strand_settle.h"
#include "testserver/front_server.h"
#include "testserver/group_server.h"
#include "testserver/group_store_server.h"

namespace {

using grouptest::kUserA;
using grouptest::kUserB;
using linktest::Until;
using Strings = std::vector<std::string>;

// Group 5 is owned by A and group 7 by B; both have A and B as members.
constexpr uint32_t kGid = 5;
constexpr uint32_t kOtherGid = 7;

// Shorthand for building the expected text lines.
std::string N(uint64_t v) { return std::to_string(v); }

// Callbacks come on the host thread, which is the test's thread here.
struct Heard final : protocol::CSearchActionWatcher,
                     protocol::CStoreGTopicWatcher,
                     protocol::CGTopicMsgManagerWatcher {
  // Overrides with empty bodies ignore events these tests do not check. Each other override turns
  // one event into a line of text.
  void onGTopicSearch(uint32_t&, std::vector<protocol::Uint32Triple>&) override {}
  void onGTopicMsgList(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint64_t&,
                       std::vector<protocol::StoreMsgItem>&) override {}
  void onGChatMsgList(uint32_t&, uint32_t&, uint32_t& count, uint64_t&,
                      std::vector<protocol::StoreMsgItem>& items) override {
    std::string s = "list " + N(count);
    for (const auto& i : items) s += " " + N(i.senderId) + ":" + i.body.text1;
    lines.push_back(s);
  }
  void onGChatMsgGet(uint32_t&, uint32_t& page, uint32_t& gid, uint32_t& fid,
                     std::vector<protocol::StoreMsgItem>& items) override {
    std::string s = "page " + N(page) + " " + N(gid) + " " + N(fid);
    for (const auto& i : items) s += " " + N(i.senderId) + ":" + i.body.text1;
    lines.push_back(s);
  }
  void onGTopicList(uint32_t&, uint32_t&, std::vector<uint32_t>&) override {}
  void onGTopicMsgCount(uint32_t&, uint32_t&, uint32_t&, uint64_t&, uint64_t&) override {}
  void onGetGrpById(uint32_t& result, protocol::StoreGroupRecord& r) override {
    // The owner comes from value1, so "owner 100001" is A, the owner of group 5.
    lines.push_back("byid " + N(result) + " " + N(r.gid) + " owner " + N(r.value1));
  }
  void onGetGrpByName(uint32_t&, std::vector<protocol::StoreGroupRecord>&) override {}
  void onGetGrpById2(uint32_t&, protocol::StoreGroupRecord&) override {}
  void onGetGrpByName2(uint32_t&, uint32_t&, uint32_t&, std::vector<protocol::StoreGroupRecord2>&) override {}
  // The member-count event after a search by id; "sum 1 5=2" means group 5 has two members.
  void onGMemberSum(uint32_t& value, std::map<uint32_t, uint32_t>& counts) override {
    std::string s = "sum " + N(value);
    for (const auto& [k, v] : counts) s += " " + N(k) + "=" + N(v);
    lines.push_back(s);
  }
  void onUserGTopicCount(uint32_t& gid, uint32_t& fid, std::map<uint32_t, uint32_t>& counts) override {
    lines.push_back("topiccount " + N(gid) + " " + N(fid) + " #" + N(counts.size()));
  }
  void onGetToken(uint32_t& checked) override { lines.push_back("token " + N(checked)); }
  void onGTopicCountAll(std::map<uint32_t, std::pair<uint32_t, uint32_t>>& counts) override {
    lines.push_back("countall #" + N(counts.size()));
  }
  void onUpdateGMemberMsgs(uint32_t& res, uint32_t& uid, uint32_t& gid, std::vector<uint32_t>&) override {
    lines.push_back("deleted " + N(res) + " " + N(uid) + " " + N(gid));
  }
  void onUpdateGMemberMsgsTimeout(uint32_t& uid, uint32_t& gid, std::vector<uint32_t>&) override {
    lines.push_back("deletetimeout " + N(uid) + " " + N(gid));
  }
  // Scans every line and never removes any. A line heard once stays matched, so a test can only
  // prove that the same event came again through later checks or counts.
  bool has(const std::string& line) const {
    for (const auto& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  Strings lines;
};

class GroupStoreLoopbackTest : public grouptest::GroupRig {
 protected:
  GroupStoreLoopbackTest() {
    rosters.befriend(kUserA, kUserB);
    groups.setGroup({kGid, kUserA, {kUserA, kUserB}, {}, {}, {}});
    groups.setGroup({kOtherGid, kUserB, {kUserA, kUserB}, {}, {}, {}});
    makeModule(host);
    module->getSearchAction()->addWatcher(&heard);
    module->getStoreGTopic()->addWatcher(&heard);
    module->getGTopicMsgManager()->addWatcher(&heard);
  }
  ~GroupStoreLoopbackTest() override {
    module->getSearchAction()->removeWatcher(&heard);
    module->getStoreGTopic()->removeWatcher(&heard);
    module->getGTopicMsgManager()->removeWatcher(&heard);
    stop();
  }

  // Only A logs in; these tests need no wire client for B.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(loginA()); }

  // The roles of group 5 as its member list brings them: A owns it, B is a member.
  void KnowRoles() {
    auto* info = dynamic_cast<protocol::ginfo::GInfo*>(module->getGInfo());
    info->manager()->AddMemberWithRole(kGid, kUserA, protocol::ginfo::CGInfoStore::kOwner);
    info->manager()->AddMemberWithRole(kGid, kUserB, protocol::ginfo::CGInfoStore::kNoRole);
  }

  // Waits on the host loop for `line`.
  bool Hear(const std::string& line) { return Until([&] { return heard.has(line); }); }

  testserver::GroupStoreServices store{front, groups};
  testhost::NullHost host;
  Heard heard;
};

TEST_F(GroupStoreLoopbackTest, AGroupFoundByIdBringsItsMemberCount) {
  module->getSearchAction()->DoGetGrpById(kGid);
  ASSERT_TRUE(Hear("byid 200 5 owner 100001"));
  ASSERT_TRUE(Hear("sum 1 5=2"));
}

TEST_F(GroupStoreLoopbackTest, TheHistoryListComesBackFromTheStore) {
  store.setHistory(kGid, {{kUserB, 1700000000, 1700000000123ull, "stored"}});
  module->getSearchAction()->DoGChatMsgList(0, kGid, 0, 0, 10);
  ASSERT_TRUE(Hear("list 1 100002:stored"));
}

// Both ids are given as gid 5, so the line reads "5 5". Besides the answer, the token value must
// not appear in any captured log line.
TEST_F(GroupStoreLoopbackTest, TopicCountsAndTheTokenCheckComeBack) {
  module->getStoreGTopic()->DoUserGTopicCountReq(kGid, kGid, {11, 12});
  ASSERT_TRUE(Hear("topiccount 5 5 #2"));
  module->getStoreGTopic()->DoGetToken(424242);
  ASSERT_TRUE(Hear("token 1"));
  for (const auto& line : cap.lines()) EXPECT_EQ(line.text.find("424242"), std::string::npos) << line.text;
}

// Different page numbers keep the plain and compressed answers apart in `heard`, since its lines
// are never cleared.
TEST_F(GroupStoreLoopbackTest, AHistoryPageComesBackPlainOrCompressed) {
  store.setHistory(kGid, {{kUserB, 1700000000, 1700000000123ull, "stored"}});
  module->getSearchAction()->DoGChatMsgGet(kGid, kGid, 1, 0, 0);
  ASSERT_TRUE(Hear("page 1 5 5 100002:stored"));
  store.setZipped(true);
  module->getSearchAction()->DoGChatMsgGet(kGid, kGid, 2, 0, 0);
  ASSERT_TRUE(Hear("page 2 5 5 100002:stored"));
}

// B's topics in group 5, deleted by its owner A, come back 200. The same request in group 7 is
// answered 405 on the module's side, so the store sees only the first delete key.
TEST_F(GroupStoreLoopbackTest, TheOwnerDeletesAMembersTopicsAndAMemberMayNot) {
  KnowRoles();
  module->getGTopicMsgManager()->UpdateGMemberMsgs(kUserB, kGid, {}, {});
  ASSERT_TRUE(Hear("deleted 200 100002 5"));
  // In group 7 the other user is the owner: refused here, nothing sent.
  module->getGTopicMsgManager()->UpdateGMemberMsgs(kUserB, kOtherGid, {}, {});
  ASSERT_TRUE(Hear("deleted 405 100002 7"));
  EXPECT_EQ(store.topicDeleteKeys().size(), 1u);
}

// With deletes left unanswered, nothing is reported at 14000 ms, and the timeout is heard once the
// clock reaches 15000 ms.
TEST_F(GroupStoreLoopbackTest, AnUnansweredDeletionTimesOutAfterFifteenSeconds) {
  KnowRoles();
  store.silenceTopicDeletes(true);
  module->getGTopicMsgManager()->UpdateGMemberMsgs(kUserB, kGid, {}, {});
  ASSERT_TRUE(Until([&] { return store.topicDeleteKeys().size() == 1; }));
  strandtest::AdvanceSettled(14000);
  EXPECT_FALSE(heard.has("deletetimeout 100002 5"));
  strandtest::AdvanceSettled(1000);
  EXPECT_TRUE(Hear("deletetimeout 100002 5"));
}

}  // namespace
