/*
 * Checks UriTable against std::map over 3008 URIs, with repeats, shared low bits and several
 * rounds of growth, and checks that URIs never set are not found.
 */
#include "engine/uri_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using protocol::UriTable;

TEST(UriTable, FindsWhatWasSetAndNothingElseThroughGrowthAndCollisions) {
  UriTable<uint64_t> table;
  std::map<uint32_t, uint64_t> expected;
  // An empty table has no slots yet, so find must answer null without probing.
  EXPECT_EQ(table.find(0), nullptr);
  std::mt19937 random(7);
  // URIs that share their low bits, small ones, 0 and the largest, and
  // random ones; many set twice.
  std::vector<uint32_t> uris = {0, 1, 0xFFFFFFFFu, 0x10000, 0x20000, 0x30000, 4353, 29185};
  // Every third URI is a multiple of 256 below 131072, so those share their low eight bits and
  // often repeat.
  for (int i = 0; i < 3000; ++i) uris.push_back(i % 3 == 0 ? (random() % 512) << 8 : random());
  for (size_t i = 0; i < uris.size(); ++i) {
    const uint64_t value = i * 10 + 1;
    const bool added = table.set(uris[i], value);
    // set reports true only on a URI's first appearance.
    EXPECT_EQ(added, expected.count(uris[i]) == 0) << uris[i];
    expected[uris[i]] = value;
  }
  ASSERT_EQ(table.size(), expected.size());
  for (const auto& [uri, value] : expected) {
    const uint64_t* found = table.find(uri);
    ASSERT_NE(found, nullptr) << uri;
    EXPECT_EQ(*found, value) << uri;
  }
  for (int i = 0; i < 3000; ++i) {
    const uint32_t uri = random();
    if (expected.count(uri) == 0) {
      EXPECT_EQ(table.find(uri), nullptr) << uri;
    }
  }
}

}  // namespace
