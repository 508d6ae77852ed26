// Users who are not buddies: the answer fills the cache, changes the buddy
// list forwards reach the observers whether or not the user is cached, and the
// shown status follows the temporary tracker and the privileges.
#include "buddies/work_other.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/black_list.h"
#include "buddies/buddy_list_test_fixture.h"
#include "login/tmp_status_tracker.h"

namespace protocol::im::testing {
namespace {

// Records each watcher call as one text line, so a test can compare the exact order and content of
// events; an empty extraText shows as two spaces.
struct OthersRecorder final : IWorkOtherWatcher {
  void onUserInfo(const std::u16string& key, const OtherUserInfo& info) override {
    events.push_back("info " + Utf8(key) + " " + Utf8(info.nick) + " " + Utf8(info.extraText) + " " +
                     std::to_string(info.status) + " " + std::to_string(info.photoIndex));
  }
  void onUserStatus(const std::u16string& key, uint32_t& status) override {
    events.push_back("status " + Utf8(key) + " " + std::to_string(status));
  }
  void onUserPhoto(const std::u16string& key, uint32_t& index) override {
    events.push_back("photo " + Utf8(key) + " " + std::to_string(index));
  }
  void onUserNick(const std::u16string& key, const std::u16string& nick) override {
    events.push_back("nick " + Utf8(key) + " " + Utf8(nick));
  }
  void onUserText(const std::u16string& key, const std::u16string& text) override {
    events.push_back("text " + Utf8(key) + " " + Utf8(text));
  }
  std::vector<std::string> events;
};

class WorkOtherTest : public BuddyListTest {
 protected:
  WorkOtherTest() {
    others.SetReqTimeout(&monitor);
    others.SetOnlinePrivilege(&privilege);
    others.addWatcher(&heard);
    dispatcher.addForms(CCDoWorkOther::GetFormTable(), &others);
  }
  // Delivers a user-info answer through the dispatcher with extraText "extra" and photo 4; resCode
  // sets the body's own code, so 404 makes the handler fail.
  void answer(uint32_t uid, const std::string& nick, uint8_t status, uint32_t resCode = 200) {
    PCS_GetUserInfo3Res res;
    res.resCode = resCode;
    res.info.uid = uid;
    res.info.nick = nick;
    res.info.extraText = "extra";
    res.info.status = status;
    res.info.photoIndex = 4;
    deliver(PCS_GetUserInfo3Res::uri, res);
  }
  CCDoBlackList blackList;
  CCDoWorkOther others{&blackList, &list};
  OthersRecorder heard;
};

TEST_F(WorkOtherTest, AnAnswerFillsTheCacheWhichThenAnswersWithoutTheExtraText) {
  others.Ansy_GetUserInfo(u"9_@U", false);
  EXPECT_TRUE(cap.has(1, "[CCDoWorkOther::Ansy_GetUserInfo] bid:9 -> imcache,ok"));
  // A refused answer stores nothing, so the status stays at kNoStatus, 2.
  answer(9, "nine", 0, 404);
  EXPECT_TRUE(cap.has(1, "[CCDoWorkOther::OnGetUserInfo3Res] failed"));
  EXPECT_EQ(others.GetUserStatus(9), 2u);

  answer(9, "nine", 0);
  others.Ansy_GetUserInfo(u"9_@U", false);
  // The first event comes from the answer with its extra text; the second comes from the cache
  // without it.
  EXPECT_EQ(heard.events, (std::vector<std::string>{"info 9_@U nine extra 0 4", "info 9_@U nine  0 4"}));
  EXPECT_TRUE(cap.has(1, "[CCDoWorkOther::Ansy_GetUserInfo] bid:9,ok"));

  // Shown: 0 while tracked, else through the privileges.
  privilege.shown[9] = 1;
  // GetUserStatus goes through the privilege's 1, while GetOtherStatus still gives the received 0.
  EXPECT_EQ(others.GetUserStatus(9), 1u);
  EXPECT_EQ(others.GetOtherStatus(9), 0u);
  TmpStatusTracker::GetInstance()->touch(9);
  heard.events.clear();
  // Once the user is tracked, the cached answer shows 0 despite the privilege.
  others.Ansy_GetUserInfo(u"9_@U", false);
  EXPECT_EQ(heard.events, std::vector<std::string>{"info 9_@U nine  0 4"});

  others.Reset();
  EXPECT_EQ(others.GetUserStatus(9), 2u);
}

TEST_F(WorkOtherTest, ForwardedChangesReachTheObserversAndNeverCreateAnEntry) {
  BuddyChangeInfo change;
  change.status = 1;
  change.photoIndex = 7;
  change.nick = "n";
  change.text = "t";
  // Five kinds give four events: one kind is not handled and reaches nobody.
  for (uint32_t kind = 0; kind < 5; ++kind) others.NotifyUserInfoChange(9, change, kind, true);
  EXPECT_EQ(heard.events, (std::vector<std::string>{"status 9_@U 1", "photo 9_@U 7", "nick 9_@U n", "text 9_@U t"}));
  others.SetOtherPhotoIndex(9, 3);
  others.OnOtherInfoChanged(9, "x", "y", 1, 0);
  // None of these changes created a cache entry.
  EXPECT_EQ(others.cachedUsers(), 0u);
  EXPECT_EQ(others.GetUserStatus(9), 2u);

  answer(9, "nine", 0);
  TmpStatusTracker::GetInstance()->touch(9);
  // With the user cached and tracked, a change from the record stores status 1 and ends the
  // tracking.
  others.NotifyUserInfoChange(9, change, kChangeStatus, true);
  EXPECT_EQ(others.GetOtherStatus(9), 1u);
  EXPECT_FALSE(TmpStatusTracker::GetInstance()->isTracked(9));
}

}  // namespace
}  // namespace protocol::im::testing
