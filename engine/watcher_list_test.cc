/*
 * Tests WatcherList and its notification loops: one slot per observer, the 200-slot limit, holes
 * filled first, slot order forwards and backwards, changes an observer makes during a
 * notification, and copies against the caller's own objects. The last tests check that the error
 * listener list stores a listener once, its ten-listener limit, and what the two holders keep when
 * set to null.
 */
#include "engine/watcher_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/error_listener_list.h"
#include "engine/link_holder.h"
#include "engine/req_timeout_holder.h"

namespace {

using protocol::WatcherList;

// A base interface, so the loops are shown to accept a pointer to a member declared there.
struct IBase {
  virtual void baseOp() = 0;
};

struct IWatcher : IBase {
  virtual void onEvent(int id) = 0;
  virtual void onPair(std::string a, int b) = 0;
  virtual void onSeven(int a, int b, int c, int d, int e, int f, int g) = 0;
  virtual void onFill(std::string& out, int& count) = 0;
};

// Each notified call appends the observer's name to the shared order vector, which the tests
// compare against the expected slot order.
struct Watcher : IWatcher {
  int name;
  std::vector<int>* order;
  std::vector<std::string> got;
  // Run inside onEvent, so a test can attach or detach observers in the middle of a notification.
  std::function<void()> during;
  Watcher(int n, std::vector<int>* o) : name(n), order(o) {}
  void baseOp() override { order->push_back(name); }
  void onEvent(int id) override {
    order->push_back(name);
    got.push_back(std::to_string(id));
    if (during) during();
  }
  void onPair(std::string a, int b) override {
    order->push_back(name);
    got.push_back(a + std::to_string(b));
  }
  void onSeven(int a, int b, int c, int d, int e, int f, int g) override {
    got.push_back(std::to_string(a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * g));
  }
  void onFill(std::string& out, int& count) override {
    out += std::to_string(name);
    ++count;
  }
};

class WatcherListTest : public ::testing::Test {
 protected:
  // Names are pool indexes, so a watcher made later has a larger name whatever slot it takes.
  Watcher& make() {
    pool.push_back(std::make_unique<Watcher>(static_cast<int>(pool.size()), &order));
    return *pool.back();
  }
  std::vector<std::unique_ptr<Watcher>> pool;
  std::vector<int> order;
  WatcherList<IWatcher> list;
};

TEST_F(WatcherListTest, SameObserverTwiceHoldsOneSlotAndHearsOnce) {
  Watcher& w = make();
  list.addWatcher(&w);
  list.addWatcher(&w);
  protocol::forEachWatcher1(list, &IWatcher::onEvent, 5);
  EXPECT_EQ(w.got, (std::vector<std::string>{"5"}));
  EXPECT_EQ(list.at(0), &w);
  EXPECT_EQ(list.at(1), nullptr);
}

TEST_F(WatcherListTest, TheTwoHundredAndFirstObserverIsDropped) {
  for (int i = 0; i < protocol::kWatcherSlots; ++i) list.addWatcher(&make());
  Watcher& late = make();
  list.addWatcher(&late);
  EXPECT_FALSE(list.hasWatcher(&late));
  // Empty slots hold null, so not finding null means all 200 slots are taken.
  EXPECT_FALSE(list.hasWatcher(nullptr));  // no empty slot left
  for (int i = 0; i < protocol::kWatcherSlots; ++i) EXPECT_EQ(list.at(i), pool[i].get());
  protocol::forEachWatcher0(list, &IBase::baseOp);
  EXPECT_EQ(order.size(), 200u);
  // All 200 are called in slot order; the dropped one never is.
  EXPECT_EQ(order.back(), 199);
}

TEST_F(WatcherListTest, HoleIsFilledFirstAndNotificationsFollowSlots) {
  Watcher* w[5];
  for (Watcher*& p : w) list.addWatcher(p = &make());
  list.removeWatcher(w[3]);
  list.removeWatcher(w[3]);  // absent: no change
  EXPECT_TRUE(list.hasWatcher(nullptr));
  list.addWatcher(nullptr);  // not stored
  Watcher& fresh = make();
  list.addWatcher(&fresh);
  EXPECT_EQ(list.at(3), &fresh);
  protocol::forEachWatcher0(list, &IBase::baseOp);
  // Slots 0 to 4 hold names 0, 1, 2, 5 and 4: the fresh watcher took the hole at slot 3, not slot
  // 5.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 5, 4}));
  order.clear();
  protocol::forEachWatcherReverse2(list, &IWatcher::onPair, std::string("x"), 1);
  // The reverse loop starts at the highest used slot, 4, and walks down to 0.
  EXPECT_EQ(order, (std::vector<int>{4, 5, 2, 1, 0}));
}

TEST_F(WatcherListTest, ChangesDuringANotificationFollowTheSlotBeingVisited) {
  Watcher& a = make();
  Watcher& b = make();
  Watcher& c = make();
  Watcher& early = make();
  Watcher& late = make();
  list.addWatcher(&a);
  list.addWatcher(&b);
  list.addWatcher(&c);
  // Inside slot 0, a detaches b and c; early and late take their slots 1 and
  // 2, which come after the visited slot: they are called, b and c are not.
  a.during = [&] {
    list.removeWatcher(&b);
    list.removeWatcher(&c);
    list.addWatcher(&early);
    list.addWatcher(&late);
  };
  protocol::forEachWatcher1(list, &IWatcher::onEvent, 1);
  EXPECT_EQ(order, (std::vector<int>{0, 3, 4}));
  EXPECT_TRUE(b.got.empty());
  EXPECT_TRUE(c.got.empty());

  // Attached into a slot before the one being visited: not called this round.
  order.clear();
  a.during = nullptr;
  Watcher& front = make();
  late.during = [&] {
    list.removeWatcher(&a);
    list.addWatcher(&front);
  };
  protocol::forEachWatcher1(list, &IWatcher::onEvent, 2);
  // Slot 0 calls a (0), then early (3) in slot 1 and late (4) in slot 2; late's change puts front
  // into slot 0, which was already passed.
  EXPECT_EQ(order, (std::vector<int>{0, 3, 4}));
  EXPECT_EQ(list.at(0), &front);
}

TEST_F(WatcherListTest, LoopsReachTheHighestSlotInUseAsItMoves) {
  Watcher& a = make();
  Watcher& b = make();
  Watcher& c = make();
  // Attached during the only observer's call, past the end the loop started with.
  list.addWatcher(&a);
  a.during = [&] { list.addWatcher(&b); };
  protocol::forEachWatcher1(list, &IWatcher::onEvent, 1);
  // b lands in slot 1, past the end of 1 the loop began with, and is still called because used()
  // is read again.
  EXPECT_EQ(order, (std::vector<int>{0, 1}));

  // The top one leaves and comes back; a hole below the top is kept.
  a.during = nullptr;
  list.addWatcher(&c);
  list.removeWatcher(&c);
  // Removing c, the top, shrinks the end to 2; removing a leaves a hole at slot 0 under b, so the
  // end stays 2.
  list.removeWatcher(&a);
  order.clear();
  protocol::forEachWatcher0(list, &IBase::baseOp);
  protocol::forEachWatcherReverse2(list, &IWatcher::onPair, std::string("x"), 1);
  EXPECT_EQ(order, (std::vector<int>{1, 1}));
  list.addWatcher(&c);  // the hole at slot 0
  list.addWatcher(&a);  // slot 2, the new top
  EXPECT_EQ(list.at(0), &c);
  EXPECT_EQ(list.at(2), &a);
  order.clear();
  protocol::forEachWatcher0(list, &IBase::baseOp);
  protocol::forEachWatcherReverse2(list, &IWatcher::onPair, std::string("x"), 1);
  // Slots 0, 1 and 2 hold c, b and a, named 2, 1 and 0: forward, then backward.
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0, 0, 1, 2}));

  // Emptied: nothing is called.
  for (Watcher* w : {&a, &b, &c}) list.removeWatcher(w);
  order.clear();
  protocol::forEachWatcher0(list, &IBase::baseOp);
  protocol::forEachWatcherReverse2(list, &IWatcher::onPair, std::string("x"), 1);
  // With every slot empty the end falls to 0 and both loops call nothing.
  EXPECT_TRUE(order.empty());
}

TEST_F(WatcherListTest, PlainFormsPassCopiesReferenceFormsPassTheCallersObjects) {
  Watcher& a = make();
  Watcher& b = make();
  list.addWatcher(&a);
  list.addWatcher(&b);
  std::string out;
  int count = 0;
  protocol::forEachWatcherRef2(list, &IWatcher::onFill, out, count);
  // Both observers appended to the one string, in slot order.
  EXPECT_EQ(out, "01");
  EXPECT_EQ(count, 2);
  protocol::forEachWatcher7(list, &IWatcher::onSeven, 1, 2, 3, 4, 5, 6, 7);
  // Each argument lands in its own decimal digit, so 7654321 shows all seven arrived in order.
  EXPECT_EQ(a.got, (std::vector<std::string>{"7654321"}));
  protocol::forEachWatcher2(list, &IWatcher::onPair, std::string("k"), 9);
  EXPECT_EQ(b.got.back(), "k9");
}

struct Listener : protocol::IErrorListener {
  std::vector<std::pair<uint32_t, uint32_t>> got;
  void onError(uint32_t kind, uint32_t code) override { got.push_back({kind, code}); }
};

TEST(ErrorListenerList, AListenerIsStoredOnceEvenBehindAHole) {
  protocol::ErrorListenerList list;
  Listener a, b;
  list.add(&a);
  list.add(&b);
  list.remove(&a);  // slot 0 empty, b in slot 1
  // b already sits in slot 1, so this add must not also place it in the empty slot 0.
  list.add(&b);
  list.notify(8, 10031);
  EXPECT_EQ(b.got, (std::vector<std::pair<uint32_t, uint32_t>>{{8, 10031}}));
  EXPECT_EQ(list.at(0), nullptr);
  list.add(&a);
  EXPECT_EQ(list.at(0), &a);
  list.remove(&b);
  list.notify(7, 404);
  EXPECT_EQ(b.got.size(), 1u);
  EXPECT_EQ(a.got, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 404}}));
}

TEST(ErrorListenerList, TheEleventhListenerIsDropped) {
  protocol::ErrorListenerList list;
  Listener ls[11];
  for (Listener& l : ls) list.add(&l);
  list.notify(8, 10032);
  // The first ten each heard the notification once; the eleventh was never stored.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ls[i].got.size(), 1u);
  EXPECT_TRUE(ls[10].got.empty());
  // Null is neither stored nor matched: slot 9 still holds the tenth listener.
  list.add(nullptr);
  list.remove(nullptr);
  EXPECT_EQ(list.at(9), &ls[9]);
}

TEST(Holders, LinkHolderStoresNullReqTimeoutHolderKeepsItsMonitor) {
  // The test only compares these addresses.
  auto* link = reinterpret_cast<protocol::IRequestSender*>(0x1000);
  auto* monitor = reinterpret_cast<protocol::imreqtimeout::CIMReqTimeout*>(0x2000);
  protocol::LinkHolder links;
  EXPECT_EQ(links.get(), nullptr);
  links.set(link);
  EXPECT_EQ(links.get(), link);
  links.set(nullptr);
  EXPECT_EQ(links.get(), nullptr);
  protocol::ReqTimeoutHolder timeouts;
  timeouts.set(monitor);
  timeouts.set(nullptr);
  // ReqTimeoutHolder ignored the null and kept its monitor.
  EXPECT_EQ(timeouts.get(), monitor);
}

}  // namespace
