/*
 * Tests the request side of BuddyList by checking the uri and hex body that reach the fixture's
 * fake sender. They cover the guards that suppress a request, and show that sending never changes
 * local state. They also cover pack failures and a missing link, the folder-order bookkeeping
 * keyed by tick-based ids with its ten-minute purge, and the remark-list route through the retry
 * manager. Every test starts from the small list of buddies 5 and 6 in folder 2 and buddy 7 in
 * folder 1.
 */
#include <gtest/gtest.h>

#include <string>

#include "buddies/buddy_list_test_fixture.h"
#include "engine/compress_packet.h"
#include "login/wrap_request_packet.h"
#include "tests/support/bytes.h"

namespace protocol::im::testing {
namespace {

using protocol::testing::Decode;

class BuddyListRequestTest : public BuddyListTest {
 protected:
  // The small list is built in the constructor, so every test here starts from the same buddies
  // and folders.
  BuddyListRequestTest() { prepareSmallList(); }

  // The one packet sent since the last check: its URI and body in hex.
  std::pair<uint32_t, std::string> onlySent() {
    // EXPECT rather than ASSERT lets a table case fail without ending the loop. An empty sender
    // yields {0, ""} instead of reading past the end.
    EXPECT_EQ(sender.sent.size(), 1u);
    if (sender.sent.empty()) return {0, ""};
    std::pair<uint32_t, std::string> out{sender.sent[0].uri, Hex(sender.sent[0].body)};
    // Clearing makes each table case see only its own packet. If more than one was sent, only the
    // first is returned and the rest are discarded.
    sender.sent.clear();
    return out;
  }
};

TEST_F(BuddyListRequestTest, HostOperationsSendTheirBodies) {
  // Uris are raw numbers. Bodies are little-endian hex with strings as a two-byte length plus
  // bytes: "Ab" becomes 02 00 41 62.
  struct Case {
    const char* what;
    std::function<void(BuddyList&)> call;
    uint32_t uri;
    const char* body;
  } cases[] = {
      {"addFolder", [](BuddyList& l) { l.addFolder(u"Ab"); }, 14877, "02 00 41 62"},
      {"removeFolder", [](BuddyList& l) { l.removeFolder(u"2_@F"); }, 15389, "02 00 00 00"},
      {"moveBuddy of a stranger", [](BuddyList& l) { l.moveBuddy(u"9_@U", u"1_@F", u"2_@F"); }, 16413,
       "09 00 00 00 01 00 00 00 02 00 00 00"},
      {"deleteBuddy", [](BuddyList& l) { l.deleteBuddy(u"5_@U", u"7_@F"); }, 15901, "05 00 00 00"},
      {"deleteBuddyEx", [](BuddyList& l) { l.deleteBuddyEx(u"6_@U", u"2_@F", true); }, 32029,
       "06 00 00 00 02 00 00 00 01"},
      {"setOwnStatus keeps the low byte", [](BuddyList& l) { l.setOwnStatus(258); }, 12573, "02"},
      {"remark of a stranger", [](BuddyList& l) { l.setBuddyRemark(u"9_@U", u"r"); }, 16925,
       "00 09 00 00 00 01 00 72"},
      {"renameFolder", [](BuddyList& l) { l.renameFolder(u"4_@F", u"n"); }, 16925, "01 04 00 00 00 01 00 6E"},
      {"renameFolder of a folder id past 2^31", [](BuddyList& l) { l.renameFolder(u"-2147483648_@F", u"n"); }, 16925,
       "01 00 00 00 80 01 00 6E"},
      {"moveBuddies keeps buddies only", [](BuddyList& l) { l.moveBuddies({{9, 1, 2}, {5, 2, 1}}); }, 54301,
       "01 00 00 00 05 00 00 00 02 00 00 00 01 00 00 00"},
      {"moveBuddies without buddies", [](BuddyList& l) { l.moveBuddies({{9, 1, 2}}); }, 54301, "00 00 00 00"},
      {"add-buddy results", [](BuddyList& l) { l.RequestShenQinResultList(); }, 22557, ""},
  };
  // All cases run on one list in turn; onlySent's clearing keeps their packets apart.
  for (const Case& c : cases) {
    c.call(list);
    const auto [uri, body] = onlySent();
    EXPECT_EQ(uri, c.uri) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
  }
}

TEST_F(BuddyListRequestTest, RequestsThatNameNothingAreNotSent) {
  // Each call hits a guard: folder 4 is unknown, the move stays in folder 2, and uid 9 is not a
  // buddy.
  list.removeFolder(u"4_@F");
  list.moveBuddy(u"5_@U", u"2_@F", u"2_@F");
  list.deleteBuddy(u"9_@U", u"1_@F");
  list.deleteBuddyEx(u"9_@U", u"1_@F", false);
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_TRUE(tree.events.empty());
}

TEST_F(BuddyListRequestTest, RequestsChangeNothingLocally) {
  list.addFolder(u"new");
  list.removeFolder(u"2_@F");
  list.moveBuddy(u"5_@U", u"2_@F", u"1_@F");
  list.deleteBuddy(u"6_@U", u"2_@F");
  list.setBuddyRemark(u"5_@U", u"remark");
  // Counts, buddy 5's folder 2 and its empty remark are as prepared; only answers would change
  // them.
  EXPECT_EQ(list.folders().size(), 2u);
  EXPECT_EQ(list.buddies().size(), 3u);
  EXPECT_EQ(list.buddies().at(5).folderId, 2u);
  EXPECT_EQ(list.buddies().at(5).remark, u"");
  EXPECT_TRUE(tree.events.empty());
}

TEST_F(BuddyListRequestTest, ATextTooLongForTheWireIsNotSent) {
  // 70000 characters cannot fit the two-byte length, so packing fails. The log shows kAddFolder
  // 14877 split as 58|29.
  list.addFolder(std::u16string(70000, u'a'));
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(cap.countContaining("[BuddyList::send] uri:58|29 pack error"), 1u);
}

TEST_F(BuddyListRequestTest, NoLinkSendsNothing) {
  // The cast picks the request-sender overload of set, so the link becomes null and send stops at
  // its first check.
  list.set(static_cast<IRequestSender*>(nullptr));
  list.addFolder(u"x");
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(BuddyListRequestTest, FolderOrderKeepsThePendingOrderByTickUntilItsAnswer) {
  list.setFolderOrder({3, 1, 2}, true);
  // The manual clock does not move within the test, so the tick read here is the opId just used.
  const uint32_t opId = hostloop::GetTickCount();
  const auto [uri, body] = onlySent();
  EXPECT_EQ(uri, 57629u);
  const auto sent = Decode<PCS_SetFolderOrder>(Bytes(body));
  EXPECT_EQ(sent.order, (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(sent.opId, opId);
  EXPECT_EQ(sent.notify, 1);
  // Still the prepared order, not {3, 1, 2}.
  EXPECT_EQ(list.folderOrder(), std::vector<uint32_t>{2});  // changed by the answer only
  // Same millisecond: the second order takes the next free id, so each
  // answer finds its own order.
  list.setFolderOrder({2}, false);
  // All three calls fall in the same tick, so the ids are opId, opId + 1 and opId + 2.
  list.setFolderOrder({1}, false);
  ASSERT_EQ(list.pendingFolderOrders().size(), 3u);
  EXPECT_EQ(list.pendingFolderOrders().at(opId).order, (std::vector<uint32_t>{3, 1, 2}));
  EXPECT_EQ(list.pendingFolderOrders().at(opId + 1).order, std::vector<uint32_t>{2});
  EXPECT_EQ(list.pendingFolderOrders().at(opId + 2).order, std::vector<uint32_t>{1});
}

TEST_F(BuddyListRequestTest, PendingFolderOrdersOlderThanTenMinutesArePurged) {
  // Advance takes milliseconds. The entries are made at t, t + 1 s, t + 600 s and t + 601 s.
  list.setFolderOrder({2}, false);
  const uint32_t first = hostloop::GetTickCount();
  hostloop::Advance(1000);
  list.setFolderOrder({2}, false);
  const uint32_t second = hostloop::GetTickCount();
  hostloop::Advance(599000);
  list.setFolderOrder({2}, false);  // first is 600 s old: stays
  EXPECT_EQ(list.pendingFolderOrders().count(first), 1u);
  hostloop::Advance(1000);
  list.setFolderOrder({2}, false);  // first is 601 s old now, second 600 s
  EXPECT_EQ(list.pendingFolderOrders().count(first), 0u);
  EXPECT_EQ(list.pendingFolderOrders().count(second), 1u);
  // The second, third and fourth entries remain.
  EXPECT_EQ(list.pendingFolderOrders().size(), 3u);
}

TEST_F(BuddyListRequestTest, RemarkListGoesThroughTheRetryManagerOnlyWithBuddies) {
  list.GetBuddyRemart();
  EXPECT_TRUE(cap.has(1, "[BuddyList::GetBuddyRemart]: start."));
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent[0].uri, PCS_WrapRequest::kUri);
  const auto wrap = Decode<PCS_WrapRequest>(sender.sent[0].body);
  // The retry manager wraps the request under its own uri, addressed to service 56 with the own
  // uid as the only id.
  EXPECT_EQ(wrap.uri, 68631u);
  EXPECT_EQ(wrap.svid, 56u);
  EXPECT_EQ(wrap.ids, std::vector<uint32_t>{kOwnUid});
  const auto envelope = Decode<PCS_CompressPacket>(wrap.payload);
  EXPECT_EQ(envelope.uri, 26653u);
  EXPECT_EQ(envelope.method, PCS_CompressPacket::STORE_METHOD);
  EXPECT_TRUE(envelope.plain.empty());

  sender.sent.clear();
  // After reset there are no buddies, so the early return leaves the sender empty.
  list.reset();
  list.GetBuddyRemart();
  EXPECT_TRUE(sender.sent.empty());
}

}  // namespace
}  // namespace protocol::im::testing
