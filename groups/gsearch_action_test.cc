/*
 * Checks the group search action end to end, using a fake route and the real form-table
 * dispatcher. Requests are checked for uri, route and exact body bytes. Answers delivered as
 * packets must reach the watcher slots with their values intact. The Found watcher turns each
 * callback into one text line, so a whole sequence is compared in one assertion.
 */
#include "groups/gsearch_action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/win_data_handler.h"
#include "groups/gchat_test_support.h"
#include "tests/support/bytes.h"

namespace protocol::gsearch {
namespace {

using protocol::testing::Deliver;
using protocol::testing::FakeGChatRoutes;

struct Found final : CGSearchActionWatcher {
  void onGrpById(uint32_t& result, GroupSearchItem& item) override {
    lines.push_back("id " + std::to_string(result) + " " + Line(item));
  }
  void onGrpByName(uint32_t& result, std::vector<GroupSearchItem>& items) override {
    std::string line = "name " + std::to_string(result) + " #" + std::to_string(items.size());
    for (const auto& i : items) line += " " + Line(i);
    lines.push_back(line);
  }
  static std::string Line(const GroupSearchItem& i) {
    // Narrows each UTF-16 unit to one char, which is enough for the ASCII names used here.
    return std::to_string(i.value1) + "/" + std::to_string(i.value2) + "/" + std::to_string(i.value3) + "/" +
           std::string(i.text.begin(), i.text.end());
  }
  std::vector<std::string> lines;
};

class GSearchActionTest : public ::testing::Test {
 protected:
  GSearchActionTest() {
    search.SetRoutes(&routes);
    search.addWatcher(&found);
    // Registering the form table lets Deliver reach OnGrpById and OnGrpByName by uri.
    dispatcher.addForms(CGSearchAction::GetFormTable(), &search);
  }

  FakeGChatRoutes routes;
  WinDataHandler dispatcher;
  Found found;
  // Declared last, so it is destroyed first, before the routes and the watcher it points at.
  CGSearchAction search;
};

TEST_F(GSearchActionTest, RequestsGoOnTcpWithTheirExactBytesAnEmptyNameIncluded) {
  search.GetGrpById(1000);
  search.GetGrpByName(u"club");
  // An empty name must still produce a request; the third body checks this.
  search.GetGrpByName(u"");
  ASSERT_EQ(routes.sent.size(), 3u);
  for (const auto& s : routes.sent) EXPECT_EQ(s.route, FakeGChatRoutes::kTcp);
  EXPECT_EQ(routes.sent[0].uri, 328u);
  EXPECT_EQ(Hex(routes.sent[0].body), Hex(Bytes("E8030000")));
  EXPECT_EQ(routes.sent[1].uri, 584u);
  EXPECT_EQ(Hex(routes.sent[1].body), Hex(Bytes("0400 636C7562")));
  EXPECT_EQ(Hex(routes.sent[2].body), Hex(Bytes("0000")));
}

TEST_F(GSearchActionTest, AnswersReachTheirSlotsUnchangedAnEmptyListIncluded) {
  GroupSearchByIdRes byId;
  byId.result = 1;
  byId.item = GroupSearchRecord{};
  byId.item.value1 = 1000;
  byId.item.value2 = 2;
  byId.item.value3 = 3;
  byId.item.text = "club";
  Deliver(dispatcher, CGSearchAction::kUriById, byId);
  GroupSearchByNameRes byName;
  byName.result = 0;
  byName.items = {byId.item, byId.item};
  Deliver(dispatcher, CGSearchAction::kUriByName, byName);
  // A default answer has result 0 and no items, which gives the line with count 0.
  Deliver(dispatcher, CGSearchAction::kUriByName, GroupSearchByNameRes{});
  EXPECT_EQ(found.lines, (std::vector<std::string>{"id 1 1000/2/3/club", "name 0 #2 1000/2/3/club 1000/2/3/club",
                                                   "name 0 #0"}));
}

}  // namespace
}  // namespace protocol::gsearch
