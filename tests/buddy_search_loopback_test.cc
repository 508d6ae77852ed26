// A logged-in user searches for somebody by IM id, asks for his add policy,
// adds him by question and by a plain request, is refused locally for a
// buddy, and answers a pending request instead of adding its sender: over
// loopback against the link server's scripted buddy service.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "buddies/add_buddy.h"
#include "buddies/black_list.h"
#include "buddies/buddy_list.h"
#include "buddies/buddy_search.h"
#include "buddies/wait_check_list.h"
#include "buddies/work_login.h"
#include "tests/support/login_fixture.h"
#include "tests/support/temp_data_dir.h"
#include "testserver/buddy_search_server.h"
#include "testserver/front_server.h"
#include "testserver/wire.h"

namespace {

using linktest::Until;
using logintest::kUid;
using testserver::FrontServer;

constexpr uint32_t kBuddy = 300;
constexpr uint32_t kFound = 555;
constexpr uint32_t kWaiting = 777;

// Copies each char16_t into a char, keeping only its low byte, so the ASCII keys and texts in
// these tests come through unchanged but non-ASCII text would not.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Turns watcher callbacks into text lines that the tests poll for. Only search results, peer
// responses, add policies and question answers are recorded; every other callback is an empty
// override, so it leaves no trace and cannot make a test fail.
class Heard final : public protocol::IBuddySearchWatcher, public protocol::IAddBuddyWatcher {
 public:
  void OnSearchRes(std::u16string& key, uint32_t& result, uint8_t&) override {
    // For key "555_@U" with result 1 this gives "search 555_@U 1", the exact line the first test
    // waits for.
    lines.push_back("search " + Narrow(key) + " " + std::to_string(result));
  }
  void OnPeerResponse(std::u16string& key, uint8_t& op, std::u16string& message) override {
    lines.push_back("peer " + Narrow(key) + " " + std::to_string(op) + " " + Narrow(message));
  }
  void OnReqAddMe(std::u16string&, std::u16string&, std::u16string&) override {}
  void OnNeedCode(std::u16string&) override {}
  // The second uint32 is not recorded. The directory entry for kFound, with policy 4 and question
  // "color?", yields "celue 555_@U 4 color?".
  void OnGetBuddyCeLue(std::u16string& key, uint32_t& celue, uint32_t&, std::u16string& question) override {
    lines.push_back("celue " + Narrow(key) + " " + std::to_string(celue) + " " + Narrow(question));
  }
  void OnReqAddBuddyByJiFen(std::u16string&, bool&, uint32_t&) override {}
  void OnReqAddBuddyQuestion(std::u16string&, bool&) override {}
  void OnReqAddBuddyByOp(std::u16string&, bool&) override {}
  void OnAddBuddyVerifyImage(uint32_t&, std::u16string&, std::u16string&, const char*&, uint32_t&) override {}
  void OnSearchBuddy2(uint32_t&, std::u16string&, uint8_t&, std::u16string&, const char*&, uint32_t&) override {}
  void OnGetBuddyCeLueVerify(uint32_t&, uint32_t&, std::u16string&, std::u16string&, const char*&,
                             uint32_t&) override {}
  void OnReqAddBuddyVerify(uint32_t&, uint32_t&, uint32_t&, std::u16string&, std::u16string&, const char*&,
                           uint32_t&) override {}

  void OnReqAddBuddyByScore(uint32_t&, bool&, uint32_t&) override {}
  void OnAnswerBuddyQuestion(uint32_t& uid, bool& success, uint32_t& resCode, std::u16string&,
                             std::u16string&) override {
    // std::to_string on the bool prints 1 or 0, so a correct answer for uid 555 with result code
    // 200 reads "answer 555 1 200".
    lines.push_back("answer " + std::to_string(uid) + " " + std::to_string(success) + " " + std::to_string(resCode));
  }
  void OnTestReqAddBuddyByScore(uint32_t&, bool&, uint32_t&) override {}
  void OnTestAnswerBuddyQuestion(uint32_t&, bool&, uint32_t&, std::u16string&, std::u16string&) override {}
  void OnAnswerBuddyQuestion2Verify(uint32_t&, uint32_t&, std::u16string&, const char*&, uint32_t&) override {}

  // Exact whole-line match by linear scan. It is cheap enough to be called on every poll inside
  // Until.
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> lines;
};

// Collects (kind, code) pairs from the search's error listeners in arrival order. The test
// compares the whole vector, so an unexpected extra error also fails it.
class Refusals final : public protocol::IErrorListener {
 public:
  void onError(uint32_t kind, uint32_t code) override { errors.emplace_back(kind, code); }
  std::vector<std::pair<uint32_t, uint32_t>> errors;
};

class BuddySearchLoopbackTest : public logintest::LoginFixture {
 protected:
  // make() precedes every use of rig below. The user, the directory and the buddy-search service
  // are all set up on the front server before any login, so the first login already sees them.
  void SetUp() override {
    make();
    testserver::TestUser me;
    me.uid = kUid;
    me.cred1 = "token";
    me.cred2 = "key";
    me.cred3 = "account";
    // kFound's directory entry is built on the same kImidBase, and the IM-id text the first test
    // searches for must match it.
    me.imid = FrontServer::kImidBase + kUid;
    // Puts kBuddy on the user's own list, so after login IsBuddy(kBuddy) holds. That is what makes
    // ReqAddBuddy for "300_@U" get refused locally.
    me.buddies = {{kBuddy, 1}};
    rig->front.addUser(me);
    testserver::BuddyDirectory directory;
    // The 4 and "color?" come back in the policy callback, "blue" is the answer
    // ReqAddBuddyByQuestion must give to succeed, and "welcome" is the message returned with the
    // peer's acceptance.
    directory.users.push_back({kFound, FrontServer::kImidBase + kFound, 4, 0, "color?", "blue", "welcome"});
    // kWaiting has a pending request with nick "waiting". The second test reads that nick back
    // through waitCheck.getNick.
    directory.pending.push_back({kWaiting, "waiting", "let me in"});
    testserver::ServeBuddySearch(rig->front, directory);

    protocol::im::imLogin* login = rig->login.get();
    // The buddy list needs the uid and the login, and the login gets the list back so it can fill
    // it after logging in.
    buddies.SetUid(kUid);
    buddies.set(login);
    login->SetBuddyList(&buddies);
    waitCheck.link().set(login);
    // The waiting list knows the search, and the search was built with the waiting list. This
    // two-way link lets ReqAddBuddy for a waiting uid answer that uid's pending request instead of
    // sending a new add request.
    waitCheck.SetBuddySearch(&search);
    search.link().set(login);
    search.SetBlackList(&black);
    search.addWatcher(&heard);
    search.errorListeners().add(&refusals);
    add.link().set(login);
    add.SetBuddyList(&buddies);
    add.addWatcher(&heard);
    // Each form table registers the inbound packets its object handles. Without these three calls
    // the server's answers would reach the dispatcher but none of the watchers.
    rig->dispatcher.addForms(protocol::im::WaitCheckList::GetFormTable(), &waitCheck);
    rig->dispatcher.addForms(protocol::im::BuddySearch::GetFormTable(), &search);
    rig->dispatcher.addForms(protocol::im::CImAddBuddy::GetFormTable(), &add);
    // The login start worker fetches the pending requests after every login.
    worker.link().set(login);
    login->addWatcher(&worker);
  }
  // The rig's dispatcher and login point at the services below.
  void TearDown() override { rig.reset(); }

  // Returns the body of every arrival with this URI in arrival order. Tests compare the whole
  // vector, so a duplicate or unexpected request fails the check.
  std::vector<std::string> BodiesOf(uint32_t uri) {
    std::vector<std::string> bodies;
    for (const testserver::Arrival& a : logintest::ArrivalsOf(rig->front.script(), uri)) {
      bodies.push_back(logintest::Body(a));
    }
    return bodies;
  }

  TempDataDir dataDir;
  protocol::im::BuddyList buddies;
  protocol::im::CCDoBlackList black;
  protocol::im::WaitCheckList waitCheck;
  // search takes pointers to buddies and waitCheck. Both are declared above it, so they are
  // constructed first.
  protocol::im::BuddySearch search{&buddies, &waitCheck};
  protocol::im::CImAddBuddy add;
  protocol::im::CCDoWorkLogin worker{&buddies, &waitCheck, nullptr, nullptr, nullptr};
  Heard heard;
  Refusals refusals;
};

TEST_F(BuddySearchLoopbackTest, SearchPolicyAndAddRequestsGetTheServersAnswers) {
  loginOnline();
  ASSERT_TRUE(buddies.IsBuddy(kBuddy));

  search.searchBuddy(u"80000555");
  ASSERT_TRUE(Until([&] { return heard.has("search 555_@U 1"); }));
  search.Asny_GetBuddyCeLue(u"555_@U");
  ASSERT_TRUE(Until([&] { return heard.has("celue 555_@U 4 color?"); }));
  // 1 matches the folder used elsewhere, and "blue" is the directory's expected answer, hence
  // result code 200.
  add.ReqAddBuddyByQuestion(kFound, 1, u"blue");
  ASSERT_TRUE(Until([&] { return heard.has("answer 555 1 200"); }));

  // A buddy is refused here; the stranger's request reaches the server, which
  // answers and passes on his acceptance.
  search.ReqAddBuddy(u"300_@U", u"1_@F", u"hi");
  // Checked without Until: the refusal must be reported inside the ReqAddBuddy call itself, before
  // anything goes to the server.
  EXPECT_EQ(refusals.errors, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 10031}}));
  search.ReqAddBuddy(u"555_@U", u"1_@F", u"hi");
  ASSERT_TRUE(Until([&] { return heard.has("peer 555_@U 1 welcome"); }));
  testserver::WireWriter expected;
  expected.u32(kFound).u32(1).varstr("hi");
  // Exactly one add request reached the server, for kFound: the uid, folder 1 from "1_@F", then
  // the message as a varstr. This shows that the refused request for kBuddy was never sent.
  EXPECT_EQ(BodiesOf(testserver::kUriReqAddBuddy), std::vector<std::string>{expected.bytes()});
}

TEST_F(BuddySearchLoopbackTest, AddingSomebodyWhoWaitsAnswersHisPendingRequest) {
  loginOnline();
  // No request is made by hand. The login start worker fills the waiting list from the server's
  // pending entry.
  ASSERT_TRUE(Until([&] { return waitCheck.is_in_wclist(kWaiting); }));
  EXPECT_EQ(waitCheck.getNick(u"777_@U"), u"waiting");
  // Waits for the sync notice so the list is settled before the add turns into an answer.
  ASSERT_TRUE(Until([&] { return rig->front.script().count(testserver::kUriWaitCheckSynced) == 1; }));

  search.ReqAddBuddy(u"777_@U", u"1_@F", u"hello");
  ASSERT_TRUE(Until([&] { return !waitCheck.is_in_wclist(kWaiting); }));
  testserver::WireWriter expected;
  // The answer body is uid, 1, an empty string and a final byte 0. The "hello" text is not
  // carried.
  expected.u32(kWaiting).u32(1).varstr("").u8(0);
  EXPECT_EQ(BodiesOf(testserver::kUriWaitCheckAnswer), std::vector<std::string>{expected.bytes()});
  // Adding a waiting sender only answers the pending request; no separate add request is sent.
  EXPECT_TRUE(BodiesOf(testserver::kUriReqAddBuddy).empty());
}

}  // namespace
