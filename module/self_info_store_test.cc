/*
 * Tests SelfInfoStore on its own and as created by an initialised module. Profile messages handled
 * by the module fill the store's fields, and each message tells every attached watcher once, even
 * when the content repeats. addWatcherAndNotify tells a watcher at once, including one already
 * attached, but keeps it attached only once. Network messages change only the carrier and tell no
 * watcher. The Reader watcher reads the store during each callback, so its record shows both how
 * many times it was told and what the store held at that moment.
 */
#include "engine/self_info_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "module/im_module_imp.h"
#include "tests/support/null_host.h"

namespace {

using protocol::SelfInfoStore;

// Reads the store whenever it is told, as the profile broadcaster does.
struct Reader final : protocol::ISelfInfoWatcher {
  // Keeps a reference to the store, so a Reader must not outlive it; in these tests it is a local,
  // while the store lives in the fixture.
  explicit Reader(const SelfInfoStore& s) : store(s) {}
  // Reading during the callback shows that the store is already updated when watchers are told.
  void onRefresh() override { seen.push_back(store.getAccountText()); }
  const SelfInfoStore& store;
  std::vector<std::string> seen;
};

// Fills every field with a different value, so a field stored in the wrong slot fails its check;
// the stamp has a distinct nonzero byte in each of its 8 bytes.
protocol::ProfileMsg Profile(const std::string& account) {
  protocol::ProfileMsg msg;
  msg.text0 = account;
  msg.text1 = "t1";
  msg.text2 = "t2";
  msg.text3 = "t3";
  msg.value = 7;
  msg.int1 = 1;
  msg.int2 = 2;
  msg.int3 = 3;
  msg.int4 = 4;
  msg.int5 = 5;
  msg.int6 = 6;
  msg.extra = 99;
  msg.stamp = 0x1122334455667788ull;
  return msg;
}

class SelfInfoThroughModule : public testing::Test {
 protected:
  void SetUp() override {
    module_.setProtocolMgr(&host_);
    module_.init();
    // Stops the test before store() dereferences a null pointer.
    ASSERT_NE(module_.selfInfoStore(), nullptr);
  }
  SelfInfoStore& store() { return *module_.selfInfoStore(); }

  testhost::NullHost host_;
  protocol::ImModuleImp module_;
};

// A bare store starts with carrier 2, empty account text and zero values.
TEST(SelfInfoStore, StartsWithTheSecondCarrierAndAnEmptyProfile) {
  SelfInfoStore store;
  EXPECT_EQ(store.getNetworkCarrier(), 2u);
  EXPECT_EQ(store.getAccountText(), "");
  EXPECT_EQ(store.getProfileValue(), 0u);
  EXPECT_EQ(store.getProfileInt6(), 0u);
  EXPECT_EQ(store.getProfileStamp(), 0u);
}

TEST_F(SelfInfoThroughModule, EachProfileMessageIsStoredAndToldOnce) {
  Reader reader(store());
  store().addWatcherAndNotify(&reader);
  // The add itself already told the reader once, so the record is cleared to count only
  // message-driven calls.
  reader.seen.clear();

  protocol::ProfileMsg msg = Profile("me");
  module_.handleMessage(&msg);
  // There is no comparison against the stored profile: identical content notifies again.
  module_.handleMessage(&msg);  // same content: told again
  EXPECT_EQ(reader.seen, (std::vector<std::string>{"me", "me"}));

  EXPECT_EQ(store().getAccountText(), "me");
  EXPECT_EQ(store().getProfileText1(), "t1");
  EXPECT_EQ(store().getProfileText2(), "t2");
  EXPECT_EQ(store().getProfileText3(), "t3");
  EXPECT_EQ(store().getProfileValue(), 7u);
  const uint32_t ints[] = {store().getProfileInt1(), store().getProfileInt2(), store().getProfileInt3(),
                           store().getProfileInt4(), store().getProfileInt5(), store().getProfileInt6()};
  EXPECT_EQ(std::vector<uint32_t>(std::begin(ints), std::end(ints)), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(store().getProfileStamp(), 0x1122334455667788ull);
}

TEST_F(SelfInfoThroughModule, AnObserverAttachedLaterIsToldAtOnceWithTheStoredProfile) {
  protocol::ProfileMsg msg = Profile("earlier");
  module_.handleMessage(&msg);

  Reader reader(store());
  store().addWatcherAndNotify(&reader);
  EXPECT_EQ(reader.seen, std::vector<std::string>{"earlier"});
  // The repeat add notifies a second time but registers once, so the message below adds a single
  // "later", not two.
  store().addWatcherAndNotify(&reader);  // attached already: told again, kept once
  EXPECT_EQ(reader.seen.size(), 2u);

  msg.text0 = "later";
  module_.handleMessage(&msg);
  EXPECT_EQ(reader.seen, (std::vector<std::string>{"earlier", "earlier", "later"}));

  store().removeWatcher(&reader);
  // After removal, further profile messages no longer reach the reader.
  module_.handleMessage(&msg);
  EXPECT_EQ(reader.seen.size(), 3u);
}

TEST_F(SelfInfoThroughModule, NetworkMessageSetsTheCarrierWithoutTellingObservers) {
  Reader reader(store());
  store().addWatcherAndNotify(&reader);
  reader.seen.clear();
  // Includes 2, the starting carrier; each value is stored, and none of them notifies.
  for (uint32_t carrier : {1u, 2u, 5u}) {
    protocol::NetworkMsg msg;
    msg.carrier = carrier;
    module_.handleMessage(&msg);
    EXPECT_EQ(store().getNetworkCarrier(), carrier);
  }
  EXPECT_TRUE(reader.seen.empty());
}

}  // namespace
