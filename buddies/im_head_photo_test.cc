// Head photos: users and groups cached apart, answers that never overwrite,
// and change notices that reach the buddy list.
#include "buddies/im_head_photo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/buddy_list_test_fixture.h"

namespace protocol::im::testing {
namespace {

using protocol::testing::Decode;

// Records each notification as one line of " id:photoIndex:customPath" entries, so a test can
// check both order and content. An empty path leaves a trailing colon, as in " 7:90:".
struct PhotoRecorder final : IHeadPhotoWatcher {
  void OnHeadPhotoInfo(const std::vector<const HeadPhotoInfo*>& infos) override {
    std::string line;
    for (const HeadPhotoInfo* i : infos) {
      line += " " + std::to_string(i->id) + ":" + std::to_string(i->photoIndex) + ":" + Utf8(i->customPath);
    }
    heard.push_back(line);
  }
  std::vector<std::string> heard;
};

// Builds a user photo record from a uid, a photo index and a custom path.
UintPairStringPacket Photo(uint32_t uid, uint32_t index, const std::string& path) {
  UintPairStringPacket p;
  p.first = uid;
  p.second = index;
  p.text = path;
  return p;
}

class ImHeadPhotoTest : public BuddyListTest {
 protected:
  // Before every test, wires the object to the fixture's sender and buddy list, registers the
  // recorder, and adds the form table so that deliver() reaches the handlers.
  ImHeadPhotoTest() {
    photos.link().set(&sender);
    photos.SetBuddyList(&list);
    photos.addWatcher(&heard);
    dispatcher.addForms(CImHeadPhoto::GetFormTable(), &photos);
  }
  CImHeadPhoto photos;
  PhotoRecorder heard;
};

TEST_F(ImHeadPhotoTest, AUserAndAGroupWithTheSameIdKeepTheirOwnEntries) {
  // An empty request sends nothing but still logs ok.
  photos.GetImHeadPhotoInfo({});
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(cap.has(1, "[CImHeadPhoto::GetImHeadPhotoInfo] ok"));

  // The ids that are not cached go out as one request per cache, each with its own URI. The user
  // request keeps the ids in order.
  photos.GetImHeadPhotoInfo({7, 8});
  photos.GetGrpHeadPhotoInfo({7});
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].uri, CImHeadPhoto::kGetImHeadPhotoUri);
  EXPECT_EQ(Decode<UidListPacket>(sender.sent[0].body).uids, (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(sender.sent[1].uri, CImHeadPhoto::kGetGrpHeadPhotoUri);
  sender.sent.clear();

  PCS_GetGrpHeadPhotoRes groups;
  Uint32PairRecord group;
  group.first = 7;
  group.second = 90;
  groups.photos = {group};
  // The group answer comes first and the user answer second. Each produces its own notification,
  // so the same id 7 yields two different entries.
  deliver(PCS_GetGrpHeadPhotoRes::uri, groups);
  PCS_GetImHeadPhotoRes users;
  users.photos = {Photo(7, 3, "me.png")};
  deliver(PCS_GetImHeadPhotoRes::uri, users);
  EXPECT_EQ(heard.heard, (std::vector<std::string>{" 7:90:", " 7:3:me.png"}));

  // Both from their own cache; a later answer changes nothing.
  users.photos = {Photo(7, 4, "other.png")};
  // This answer carries index 4, yet the reads below still give 7:3, so the cached entry is kept.
  deliver(PCS_GetImHeadPhotoRes::uri, users);
  heard.heard.clear();
  photos.GetImHeadPhotoInfo({7});
  photos.GetGrpHeadPhotoInfo({7});
  EXPECT_EQ(heard.heard, (std::vector<std::string>{" 7:3:me.png", " 7:90:"}));
  EXPECT_TRUE(sender.sent.empty());

  // A failing result code on the group answer is only logged.
  groups.resCode = 500;
  deliver(PCS_GetGrpHeadPhotoRes::uri, groups);
  EXPECT_TRUE(cap.has(1, "[CImHeadPhoto::OnGetGrpHeadPhotoInfoRes] failed"));
  photos.Reset();
  EXPECT_TRUE(photos.userCache().empty());
  EXPECT_TRUE(photos.groupCache().empty());
}

TEST_F(ImHeadPhotoTest, AChangeNoticeEmptiesThePathAndReachesTheBuddyList) {
  PCS_GetImHeadPhotoRes users;
  users.photos = {Photo(7, 3, "me.png")};
  deliver(PCS_GetImHeadPhotoRes::uri, users);
  PCS_GetGrpHeadPhotoRes groups;
  Uint32PairRecord group;
  group.first = 7;
  group.second = 90;
  groups.photos = {group};
  deliver(PCS_GetGrpHeadPhotoRes::uri, groups);
  heard.heard.clear();
  peers.calls.clear();

  PCS_ImHeadPhotoChange change;
  change.first = 7;
  change.second = 11;
  change.text = "ignored.png";
  // The notice carries index 11 and a path, but the expected entry " 7:11:" shows the index
  // applied and the path left empty.
  deliver(PCS_ImHeadPhotoChange::uri, change);
  EXPECT_EQ(heard.heard, std::vector<std::string>{" 7:11:"});
  EXPECT_EQ(photos.groupCache().at(7).photoIndex, 90u);  // the group keeps its photo
  EXPECT_TRUE(cap.has(1, "[CImHeadPhoto::OnImHeadPhotoBeChanged] bid:7 ok"));
  // The buddy list receives the uid, kind 1 and photo 11.
  EXPECT_EQ(peers.calls, std::vector<std::string>{"other.change 7 kind 1 status 0 photo 11 nick  record"});

  // An uncached user: no entry, no observer, still the buddy list.
  heard.heard.clear();
  change.first = 8;
  // User 8 was never cached, so no entry is created and no watcher is told.
  deliver(PCS_ImHeadPhotoChange::uri, change);
  EXPECT_TRUE(heard.heard.empty());
  EXPECT_EQ(photos.userCache().count(8), 0u);
  // The second buddy-list call shows that the notice reached the list anyway.
  EXPECT_EQ(peers.calls.size(), 2u);
}

}  // namespace
}  // namespace protocol::im::testing
