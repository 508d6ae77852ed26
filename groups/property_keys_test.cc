/*
 * Checks that the property codec writes exactly the keys a mask selects, that numbers go to and
 * from text as the header states, and that parsing overwrites only the keys present. It also
 * drives CGPropsData through lookup, applying a map to an unknown group, simple-property updates
 * with their log lines, and removal. Expected log texts and levels are matched exactly, so
 * changing a message or its level in CGPropsData breaks these tests.
 */
#include "groups/property_keys.h"

#include <gtest/gtest.h>

#include "groups/gprops_data.h"
#include "tests/support/log_capture.h"

namespace protocol::gprops {
namespace {

TEST(PropertyKeys, GroupMaskWritesItsKeys) {
  GroupProps props;
  props.name = u"Harbor";
  props.authMode = 3;
  props.channels = {{1, 7}, {9, 1}};
  // 70000 does not fit in 16 bits: 70000 - 65536 = 4464, which is the text expected for the
  // category key.
  props.cat = static_cast<uint16_t>(70000);
  props.logoIdx = 70000;
  props.bIsPri = true;
  PropertyMap map;
  // Five mask bits give seven keys because authMode 3 equals kChannelAuthMode, which adds both the
  // short and the long channel keys.
  FillGroupPropertyMap(kMaskName | kMaskAuthMode | kMaskCategory | kMaskLogoIndex | kMaskPrivate, props, map);
  EXPECT_EQ(map.props.size(), 7u);
  EXPECT_EQ(map.props[kPropName], "Harbor");
  EXPECT_EQ(map.props[kPropAuthMode], "3");
  EXPECT_EQ(map.props[kPropCategory], "4464");
  EXPECT_EQ(map.props[kPropLogoIndex], "70000");
  EXPECT_EQ(map.props[kPropPrivate], "1");
  // With these channels both channel keys hold the same bytes, and reading the short key back
  // returns the original pairs.
  EXPECT_EQ(map.props[kPropShortChannels], map.props[kPropLongChannels]);
  ChannelRoles back;
  ReadShortChannels(map, back);
  EXPECT_EQ(back, props.channels);

  // With authMode 2 the auth-mode bit writes its own key only; no channel keys are added.
  props.authMode = 2;
  PropertyMap plain;
  FillGroupPropertyMap(kMaskAuthMode, props, plain);
  EXPECT_EQ(plain.props.size(), 1u);
  EXPECT_EQ(plain.props[kPropAuthMode], "2");
}

TEST(PropertyKeys, FolderMaskKnowsOnlyItsBits) {
  FolderProps props;
  props.bull = u"b";
  // Only the low bits survive: 0x10005 is written as "5".
  props.topicMode = 0x10005;
  PropertyMap map;
  // 0xFF also sets bits 5 to 7, but the folder map knows only bits 0 to 4, so five keys come out
  // and no category key.
  FillFolderPropertyMap(0xFF, props, map);
  EXPECT_EQ(map.props.size(), 5u);
  EXPECT_EQ(map.props[kPropTopicMode], "5");
  EXPECT_EQ(map.props.count(kPropCategory), 0u);
}

TEST(PropertyKeys, NumberText) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"12ab", 12}, {"", 0}, {"x1", 0}, {"0", 0}, {"4294967296", 0}, {"4294967295", 0xFFFFFFFF}};
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << c.text;
  EXPECT_EQ(NumberText(0), "0");
}

TEST(PropertyKeys, ParsingOverwritesOnlyPresentKeys) {
  PropertyMap map;
  // 65539 is 2^16 + 3, so the auth mode is read as 3.
  map.props[kPropAuthMode] = "65539";
  map.props[kPropAllow] = "256";
  // A long-channel value that does not unmarshal leaves the channel list as it was, here empty.
  map.props[kPropLongChannels] = "garbage";
  GroupProps group;
  group.desc = u"kept";
  ParseGroupPropertyMap(map, group);
  EXPECT_EQ(group.authMode, 3u);
  EXPECT_FALSE(group.bIsAllow);  // low byte 0
  EXPECT_EQ(group.desc, u"kept");
  EXPECT_TRUE(group.channels.empty());
  FolderProps folder;
  ParseFolderPropertyMap(map, folder);
  EXPECT_EQ(folder.authMode, 3u);
  // The folder's two auth-mode fields are both filled from the same auth-mode key.
  EXPECT_EQ(folder.folderAuthMode, 3u);
  EXPECT_EQ(ReadFolderAuthMode(PropertyMap{}), 4);
  EXPECT_EQ(ReadLogoIndex(PropertyMap{}), 0u);
}

TEST(PropsData, FindApplyAndUpdate) {
  LogCapture log;
  CGPropsData data;
  GroupProps six;
  six.gid = 6;
  data.PutGroupProps(six);
  std::vector<uint32_t> ids{5, 6, 7};
  CGPropsData::Found<GroupProps> found;
  data.FindGroupProps(ids, found);
  // FindGroupProps removes each found id from the input vector, leaving only the misses (5 and 7).
  EXPECT_EQ(ids, (std::vector<uint32_t>{5, 7}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[6]->gid, 6u);

  // Applying an empty map to unknown gid 9 creates a record with its defaults (allow true, logo
  // index 0xFFFFFFFF) and creates no folder record.
  const GroupProps& applied = data.ApplyGroupPropertyMap(9, PropertyMap{});
  EXPECT_TRUE(applied.bIsAllow);
  EXPECT_EQ(applied.logoIdx, 0xFFFFFFFFu);
  EXPECT_EQ(applied.gid, 9u);
  EXPECT_FALSE(data.HasFolderProps(9));

  data.PutGroupSimpleProps({6, 1, u"six"});
  // A simple update with 0 in its second field fails and logs at level 3; with 3 it succeeds.
  EXPECT_FALSE(data.UpdateGrpSimpleProps({6, 0, u""}));
  EXPECT_TRUE(log.has(3, "[protocol::gprops::CGPropsData::UpdateGrpSimpleProps]GID-6:Failed to update simple "
                         "property!(not exist or invalid)!"));
  EXPECT_TRUE(data.UpdateGrpSimpleProps({6, 3, u""}));
  data.PutFolderSimpleProps({12, u"f", 1});
  // For folder simple properties, 4 in the third field is refused and 0 is accepted.
  EXPECT_FALSE(data.UpdateFlderSimpleProps({12, u"", 4}));
  EXPECT_TRUE(data.UpdateFlderSimpleProps({12, u"", 0}));
  // Removal drops the simple properties too: looking up gid 6 afterwards finds nothing.
  data.DelGroupProps(6);
  EXPECT_TRUE(log.has(1, "[protocol::gprops::CGPropsData::DelGroupProps] Remove property (GID=6)"));
  ids = {6};
  CGPropsData::Found<GroupSimpleProps> simple;
  data.FindGroupSimpleProps(ids, simple);
  EXPECT_TRUE(simple.empty());
}

}  // namespace
}  // namespace protocol::gprops
