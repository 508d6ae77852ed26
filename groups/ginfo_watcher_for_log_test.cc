/*
 * Checks CGInfoWatcherForLog against a fake TCP sender and a UDP route fake that serializes each
 * packet with its header, so both copies compare byte for byte. Also checks record formatting,
 * decoding of a subscription packet, and the order in which the store notifies its watchers.
 */
#include "groups/ginfo_watcher_for_log.h"

#include <gtest/gtest.h>

#include "groups/ginfo_store.h"
#include "groups/group_subscription.h"
#include "login/login_test_fakes.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"

namespace protocol::ginfo {
namespace {

class FakeUdpRoute : public BestUdpLinkRoute {
 public:
  // Writing the header makes the stored bytes comparable with the TCP fake's wire form. The two
  // expected strings below differ only in their final byte, since the watcher changes only the
  // channel kind between copies.
  void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) override {
    RequestPacket request(uri, packet);
    request.writeHeader();
    sent.emplace_back(request.data(), request.size());
  }
  std::vector<std::string> sent;
};

class WatcherForLogTest : public ::testing::Test {
 protected:
  WatcherForLogTest() {
    watcher.link().set(&tcp);
    watcher.SetUdpRoute(&udp);
  }
  protocol::testing::FakeSender tcp;
  FakeUdpRoute udp;
  CGInfoWatcherForLog watcher;
  LogCapture log;
};

// Reason 0 takes the group id of every record, so two folders of group 7 collapse into one packet
// per channel.
TEST_F(WatcherForLogTest, GroupAddSubscribesTheGroupOnBothChannels) {
  uint32_t reason = 0;
  watcher.OnGInfoAdd({{7, 12, 0}, {7, 13, 0}}, reason);
  ASSERT_EQ(tcp.sent.size(), 1u);
  EXPECT_EQ(Hex(tcp.sent[0].wire), "1B 00 00 00 17 0A 00 00 C8 00 07 00 00 00 00 00 00 00 01 00 00 00 07 00 00 00 01");
  ASSERT_EQ(udp.sent.size(), 1u);
  EXPECT_EQ(Hex(udp.sent[0]), "1B 00 00 00 17 0A 00 00 C8 00 07 00 00 00 00 00 00 00 01 00 00 00 07 00 00 00 03");
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::CGInfoWatcherForLog::OnGInfoAdd] Notify (Reason=0,#=2,FQID:7/12/0,7/13/0)"));
}

TEST_F(WatcherForLogTest, ReasonsPickTheIds) {
  struct Case {
    bool add;
    uint32_t reason;
    std::vector<FQID> records;
    std::vector<std::string> bodies;  // per group, TCP copy
  };
  // Add with reason 2 gives group 7 {7,12} and group 9 {9}. Remove with 24 sends nothing for a
  // top-level record, and remove with 26 keeps only folder 12. Add 3 and remove 2 have no rule.
  // Every case must send the same count on both channels.
  const Case cases[] = {
      {true, 2, {{7, 12, 0}, {7, 0, 5}, {9, 9, 0}},
       {"07 00 00 00 00 00 00 00 02 00 00 00 07 00 00 00 0C 00 00 00 01",
        "09 00 00 00 00 00 00 00 01 00 00 00 09 00 00 00 01"}},
      {false, 6, {{7, 12, 5}}, {"07 00 00 00 01 00 00 00 01 00 00 00 0C 00 00 00 01"}},
      {false, 24, {{7, 7, 0}}, {}},
      {false, 26, {{7, 7, 0}, {7, 12, 0}}, {"07 00 00 00 01 00 00 00 01 00 00 00 0C 00 00 00 01"}},
      {true, 3, {{7, 12, 0}}, {}},
      {false, 2, {{7, 12, 0}}, {}},
  };
  for (const Case& c : cases) {
    tcp.sent.clear();
    udp.sent.clear();
    uint32_t reason = c.reason;
    c.add ? watcher.OnGInfoAdd(c.records, reason) : watcher.OnGInfoRemove(c.records, reason);
    ASSERT_EQ(tcp.sent.size(), c.bodies.size()) << c.reason;
    EXPECT_EQ(udp.sent.size(), c.bodies.size()) << c.reason;
    for (size_t i = 0; i < c.bodies.size(); ++i) EXPECT_EQ(Hex(tcp.sent[i].body), c.bodies[i]) << c.reason;
  }
  // The reason-24 case sent nothing yet still wrote its Notify line.
  EXPECT_TRUE(log.has(1, "[protocol::ginfo::CGInfoWatcherForLog::OnGInfoRemove] Notify (Reason=24,#=1,FQID:7/7/0)"));
}

TEST_F(WatcherForLogTest, EmptyVectorOnlyWarns) {
  uint32_t reason = 0;
  watcher.OnGInfoAdd({}, reason);
  EXPECT_TRUE(tcp.sent.empty());
  // A log size of 1 shows the early return also skips the Notify line.
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(log.has(3, "[protocol::ginfo::CGInfoWatcherForLog::OnGInfoAdd] warning: vecFQIDs is empty!"));
}

// 51 records show the first 50 plus ",..." and exactly 50 show no ellipsis. An empty list gives an
// empty string, not the recorder's "-".
TEST(RecordLists, FiftyRecordsThenAnEllipsis) {
  std::vector<FQID> records;
  std::string expected;
  for (uint32_t i = 1; i <= 51; ++i) {
    records.push_back({i, 0, i});
    if (i <= 50) expected += (i == 1 ? "" : ",") + std::to_string(i) + "/0/" + std::to_string(i);
  }
  EXPECT_EQ(FormatRecords(records), expected + ",...");
  records.pop_back();
  EXPECT_EQ(FormatRecords(records), expected);
  EXPECT_EQ(FormatRecords(std::vector<RoleRecord>{}), "");
  EXPECT_EQ(FormatRecords(std::vector<RoleRecord>{{7, 0, 5, 1}}), "7/0/5/1");
}

// A body without the trailing byte still parses, and the channel kind falls back to TCP.
TEST(GroupSubscriptionPacket, MissingChannelByteMeansTcp) {
  GroupSubscription packet;
  ASSERT_TRUE(sox::StringToPacket(Bytes("07 00 00 00 01 00 00 00 00 00 00 00"), packet));
  EXPECT_EQ(packet.op, 1u);
  EXPECT_EQ(packet.channelKind, GroupSubscription::kTcpChannel);
}

// Pushes its id on each add and the negated id on each remove, so one shared vector records the
// order across watchers.
class Recorder : public IGInfoWatcher {
 public:
  Recorder(std::vector<int>& order, int id) : order_(order), id_(id) {}
  void OnGInfoAdd(const std::vector<FQID>&, uint32_t&) override { order_.push_back(id_); }
  void OnGInfoRemove(const std::vector<FQID>&, uint32_t&) override { order_.push_back(-id_); }

 private:
  std::vector<int>& order_;
  int id_;
};

// The store calls watchers in registration order when adding and in reverse when removing, giving
// 1, 2, -2, -1.
TEST(StoreNotifications, RemovalsGoInReverseSlotOrder) {
  std::vector<int> order;
  Recorder first(order, 1);
  Recorder second(order, 2);
  CGInfoStore store;
  store.addWatcher(&first);
  store.addWatcher(&second);
  store.NotifyGInfoAdd({{7, 7, 0}}, 0);
  store.NotifyGInfoRemove({{7, 7, 0}}, 4);
  EXPECT_EQ(order, (std::vector<int>{1, 2, -2, -1}));
}

}  // namespace
}  // namespace protocol::ginfo
