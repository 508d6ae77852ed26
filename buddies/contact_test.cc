/*
 * Drives CImContact through a real dispatcher and forwarder with fake senders. Requests are
 * checked by decoding what FakeSender captured. Answers are delivered as packets through the
 * dispatcher, and peer notices arrive wrapped in PCS_ForwardToPeer, so they pass through the
 * forwarder first. RecordingWatcher keeps every callback so tests can check order and contents,
 * and LogCapture checks log lines together with their levels.
 */
#include "buddies/contact.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "buddies/buddies_test_support.h"
#include "engine/module_win_data_handler.h"
#include "engine/win_timer_registry.h"
#include "login/forward_packets.h"
#include "login/forward_test_fakes.h"
#include "login/forward_to_peer.h"
#include "login/login_test_fakes.h"
#include "platform/host_loop.h"
#include "tests/support/log_capture.h"

namespace protocol::im {
namespace {

using testing::Decode;
using testing::Deliver;
using testing::FakePeerRoutes;
using testing::FakeSender;

constexpr uint32_t kOwnUid = 100;
constexpr uint32_t kPeer = 200;

using SlimList = std::vector<std::pair<uint32_t, std::string>>;

// Records each callback in arrival order, one element per call, so an empty vector means that
// callback never ran.
class RecordingWatcher : public IContactWatcher {
 public:
  void onSlimContactList(const uint32_t& type, const SlimList& contacts) override {
    slimLists.push_back({type, contacts});
  }
  void onContactInfo(const std::vector<ContactRecord>& contacts) override { infos.push_back(contacts); }
  void onAddContact(const uint32_t& bid, const uint32_t& result) override { adds.push_back({bid, result}); }
  void onDeleteContact(const uint32_t& bid, const uint32_t& result) override { deletes.push_back({bid, result}); }
  void onFansAdded(const uint32_t& bid) override { fans.push_back(bid); }

  std::vector<std::pair<uint32_t, SlimList>> slimLists;
  std::vector<std::vector<ContactRecord>> infos;
  std::vector<std::pair<uint32_t, uint32_t>> adds;
  std::vector<std::pair<uint32_t, uint32_t>> deletes;
  std::vector<uint32_t> fans;
};

// Builds a wire contact; value and flag default to zero.
ContactItem Item(uint32_t uid, const std::string& name, uint32_t value = 0, uint8_t flag = 0) {
  ContactItem i;
  i.uid = uid;
  i.name = name;
  i.value = value;
  i.flag = flag;
  return i;
}

// Keeps only the uids, so tests can compare the order in which records were reported.
std::vector<uint32_t> Uids(const std::vector<ContactRecord>& records) {
  std::vector<uint32_t> out;
  for (const ContactRecord& r : records) out.push_back(r.uid);
  return out;
}

class ContactTest : public ::testing::Test {
 protected:
  // Both form tables are registered on one dispatcher. A forwarded packet therefore reaches the
  // forwarder first, and its inner 41878 then reaches the contact's handler. The watcher is added
  // before any packet is delivered.
  ContactTest() {
    hostloop::UseManualClock(1000, 1700000000000);
    WinTimerRegistry::Create();
    routes.uid = kOwnUid;
    forwarder = std::make_unique<CImForwardToPeer>(&dispatcher);
    forwarder->SetRoutes(&routes);
    contact.link().set(&sender);
    contact.SetForwardToPeer(forwarder.get());
    contact.SetMyUid(kOwnUid);
    contact.addWatcher(&watcher);
    dispatcher.addForms(CImForwardToPeer::GetFormTable(), forwarder.get());
    dispatcher.addForms(CImContact::GetFormTable(), &contact);
  }
  ~ContactTest() override {
    // The forwarder is destroyed before the timer registry goes and the real clock returns.
    forwarder.reset();
    WinTimerRegistry::Destroy();
    hostloop::UseRealClock();
  }

  void ContactInfoAnswer(const std::vector<ContactItem>& items) {
    PCS_GetContactInfoRes res;
    res.reserved = 1;
    res.contacts = items;
    Deliver(dispatcher, PCS_GetContactInfoRes::kUri, res);
  }
  void SlimListAnswer(uint8_t type, const SlimList& contacts) {
    PCS_GetSlimContactListRes res;
    res.type = type;
    res.contacts = contacts;
    Deliver(dispatcher, PCS_GetSlimContactListRes::kUri, res);
  }
  // A packet another user forwarded to us through the server.
  void FromPeer(uint32_t sender, uint32_t uri, const sox::Marshallable& inner) {
    // Each forwarded packet gets the next sequence number, starting at 1, and is addressed from
    // sender to kOwnUid.
    Deliver(dispatcher, PCS_ForwardToPeer::kUri, testing::ForwardedFrom(sender, kOwnUid, ++seq, uri, inner));
  }
  static PCS_ContactPair Pair(uint32_t uid, uint32_t peerId) {
    PCS_ContactPair p;
    p.uid = uid;
    p.peerId = peerId;
    return p;
  }

  LogCapture cap;
  FakeSender sender;
  FakePeerRoutes routes;
  // Declared before the forwarder and contact, so it is destroyed after both objects registered on
  // it.
  ModuleWinDataHandler dispatcher;
  std::unique_ptr<CImForwardToPeer> forwarder;
  CImContact contact;
  RecordingWatcher watcher;
  uint32_t seq = 0;
};

TEST_F(ContactTest, RequestsCarryTheOwnUid) {
  // One call of each request kind sends exactly one packet, in call order.
  contact.GetSlimContactList(1);
  contact.GetContactInfo({5, 6});
  contact.AddFans(7, "seven");
  contact.DelFans(8);
  ASSERT_EQ(sender.sent.size(), 4u);
  EXPECT_EQ(sender.sent[0].uri, PCS_GetSlimContactList::kUri);
  EXPECT_EQ(Decode<PCS_GetSlimContactList>(sender.sent[0].body).uid, kOwnUid);
  EXPECT_EQ(sender.sent[0].body.size(), 5u);  // u32 uid, u8 property
  EXPECT_EQ(Decode<PCS_GetSlimContactList>(sender.sent[0].body).property, 1);
  EXPECT_EQ(sender.sent[1].uri, PCS_GetContactInfo::kUri);
  EXPECT_EQ(Decode<PCS_GetContactInfo>(sender.sent[1].body).uids, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(sender.sent[2].uri, PCS_ContactPair::kAddUri);
  EXPECT_EQ(Decode<PCS_ContactPair>(sender.sent[2].body).peerId, 7u);
  EXPECT_EQ(sender.sent[3].uri, PCS_ContactPair::kDelUri);
  EXPECT_EQ(Decode<PCS_ContactPair>(sender.sent[3].body).uid, kOwnUid);
  EXPECT_EQ(Decode<PCS_ContactPair>(sender.sent[3].body).peerId, 8u);  // neither cached nor listed: still sent
  EXPECT_TRUE(cap.has(1, "[GetSlimContactList] ok. ContactProperty=1"));
  EXPECT_TRUE(cap.has(1, "[AddFans] ok. peerId=7"));
  EXPECT_TRUE(cap.has(1, "[DelFans] ok. peerId=8"));
}

TEST_F(ContactTest, ContactInfoAsksOnlyForWhatIsNotCached) {
  contact.GetContactInfo({5, 6});
  // Nothing was cached, so the watcher is not called before the answer arrives.
  EXPECT_TRUE(watcher.infos.empty());
  EXPECT_TRUE(cap.has(1, "[GetContactInfo] ok. contactIDs.size()=2;vtSenderId.size()=2;vtCached.size()=0"));
  ContactInfoAnswer({Item(5, "five", 9, 1), Item(6, "six")});
  ASSERT_EQ(watcher.infos.size(), 1u);
  EXPECT_EQ(Uids(watcher.infos[0]), (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(watcher.infos[0][0].value, 9u);
  EXPECT_EQ(watcher.infos[0][0].flag, 1);
  EXPECT_EQ(watcher.infos[0][0].infoComplete, 1);
  EXPECT_TRUE(cap.has(1, "[OnGetContactInfoList] ok. size=2"));

  sender.sent.clear();
  // Both uids are cached now, so no packet is sent, and the records come back in the asked order,
  // 6 then 5.
  contact.GetContactInfo({6, 5});
  EXPECT_TRUE(sender.sent.empty());
  ASSERT_EQ(watcher.infos.size(), 2u);
  EXPECT_EQ(Uids(watcher.infos[1]), (std::vector<uint32_t>{6, 5}));

  // In a mixed request only the uncached 7 goes to the server, while the cached 5 is reported at
  // once.
  contact.GetContactInfo({5, 7});
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(Decode<PCS_GetContactInfo>(sender.sent[0].body).uids, std::vector<uint32_t>{7});
  ASSERT_EQ(watcher.infos.size(), 3u);
  EXPECT_EQ(Uids(watcher.infos[2]), std::vector<uint32_t>{5});
  EXPECT_TRUE(cap.has(1, "[GetContactInfo] ok. contactIDs.size()=2;vtSenderId.size()=1;vtCached.size()=1"));

  // An empty answer still reaches the watcher, with an empty list.
  ContactInfoAnswer({});
  ASSERT_EQ(watcher.infos.size(), 4u);
  EXPECT_TRUE(watcher.infos[3].empty());
}

TEST_F(ContactTest, AddedContactIsACachedPlaceholderInListOne) {
  // A full record for 7 (value 3, infoComplete 1) is cached first, to show that AddFans replaces
  // it with a name-only record.
  ContactInfoAnswer({Item(7, "full", 3, 1)});
  contact.AddFans(7, "seven");
  // The added user is listed in kAddedList only.
  EXPECT_TRUE(contact.IsInSlimContactList(7, CImContact::kAddedList));
  EXPECT_FALSE(contact.IsInSlimContactList(7, CImContact::kFansList));
  EXPECT_FALSE(contact.IsInSlimContactList(7, 5));  // a type never seen
  sender.sent.clear();
  contact.GetContactInfo({7});
  EXPECT_TRUE(sender.sent.empty());
  ASSERT_EQ(watcher.infos.size(), 2u);
  const ContactRecord& r = watcher.infos[1][0];
  EXPECT_EQ(r.name, "seven");
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.infoComplete, 0);

  // DelFans drops the user from both the list and the cache.
  contact.DelFans(7);
  EXPECT_FALSE(contact.IsInSlimContactList(7, CImContact::kAddedList));
  EXPECT_EQ(contact.cache().count(7), 0u);
}

TEST_F(ContactTest, SlimListAnswerReplacesItsTypeAndRenamesCachedContacts) {
  // Before the list answer, 7 is in list 1 through AddFans and 8 holds a full cached record.
  contact.AddFans(7, "seven");
  ContactInfoAnswer({Item(8, "old", 4, 1)});
  SlimListAnswer(1, {{8, "new"}, {9, "nine"}});
  // The answer replaces list 1 wholesale, so 7, absent from it, is gone.
  EXPECT_FALSE(contact.IsInSlimContactList(7, 1));
  EXPECT_TRUE(contact.IsInSlimContactList(8, 1));
  EXPECT_TRUE(contact.IsInSlimContactList(9, 1));
  // A cached contact takes the list's name but keeps its value and completeness; an uncached one
  // gets an incomplete record.
  EXPECT_EQ(contact.cache().at(8).name, "new");
  EXPECT_EQ(contact.cache().at(8).value, 4u);
  EXPECT_EQ(contact.cache().at(8).infoComplete, 1);
  EXPECT_EQ(contact.cache().at(9).infoComplete, 0);
  ASSERT_EQ(watcher.slimLists.size(), 1u);
  EXPECT_EQ(watcher.slimLists[0].first, 1u);
  EXPECT_EQ(watcher.slimLists[0].second, (SlimList{{8, "new"}, {9, "nine"}}));
  EXPECT_TRUE(cap.has(1, "[OnGetSlimContactList] ok. size=2;type=1"));

  // An empty list clears that type and is still reported.
  SlimListAnswer(1, {});
  EXPECT_FALSE(contact.IsInSlimContactList(8, 1));
  ASSERT_EQ(watcher.slimLists.size(), 2u);
  EXPECT_TRUE(watcher.slimLists[1].second.empty());
}

TEST_F(ContactTest, ConfirmedAddIsToldToTheAddedUser) {
  // The reported bid is added's uid, not self's.
  PCS_AddContactRes res;
  res.self = Item(kOwnUid, "me");
  res.added = Item(kPeer, "peer");
  // A refused add reaches the observers and nobody else.
  res.result = 0;
  Deliver(dispatcher, PCS_AddContactRes::kUri, res);
  EXPECT_EQ(watcher.adds, (std::vector<std::pair<uint32_t, uint32_t>>{{kPeer, 0}}));
  EXPECT_TRUE(cap.has(1, "[OnAddContactRes] ok. bid=200, result=0"));
  EXPECT_TRUE(routes.sent.empty());

  // Result 200 confirms: watchers still hear it, and one PCS_ForwardToPeer goes out on the peer
  // route.
  res.result = 200;
  Deliver(dispatcher, PCS_AddContactRes::kUri, res);
  EXPECT_EQ(watcher.adds.back(), (std::pair<uint32_t, uint32_t>{kPeer, 200}));
  ASSERT_EQ(routes.sent.size(), 1u);
  EXPECT_EQ(routes.sent[0].uri, PCS_ForwardToPeer::kUri);
  const PCS_ForwardToPeer forwarded = Decode<PCS_ForwardToPeer>(routes.sent[0].body);
  EXPECT_EQ(forwarded.to, kPeer);
  // The svid equals CImContact::kForwardSvid, and the body is a 41878 pair naming the adder first
  // and the added user second.
  EXPECT_EQ(forwarded.svid, 36u);
  EXPECT_EQ(forwarded.uri, PCS_ContactPair::kFansAddedUri);
  const PCS_ContactPair notice = Decode<PCS_ContactPair>(forwarded.body);
  EXPECT_EQ(notice.uid, kOwnUid);
  EXPECT_EQ(notice.peerId, kPeer);
  // The forwarder keeps this one notice pending for resend.
  EXPECT_EQ(forwarder->pendingResends(), 1u);

  PCS_DeleteContactRes del;
  del.bid = kPeer;
  del.result = 3;
  // A delete answer is passed on with its bid and result, whatever the result value.
  Deliver(dispatcher, PCS_DeleteContactRes::kUri, del);
  EXPECT_EQ(watcher.deletes, (std::vector<std::pair<uint32_t, uint32_t>>{{kPeer, 3}}));
  EXPECT_TRUE(cap.has(1, "[OnDeleteContactRes] ok. bid=200, result=3"));
}

TEST_F(ContactTest, NewFanFromThePeerHimselfIsKeptWithAReadingName) {
  // A full cached record for the peer shows that the notice replaces it with a placeholder.
  ContactInfoAnswer({Item(kPeer, "full", 3, 1)});
  FromPeer(kPeer, PCS_ContactPair::kFansAddedUri, Pair(kPeer, kOwnUid));
  EXPECT_EQ(watcher.fans, std::vector<uint32_t>{kPeer});
  EXPECT_TRUE(contact.IsInSlimContactList(kPeer, CImContact::kFansList));
  const ContactRecord& r = contact.cache().at(kPeer);
  // The placeholder name equals CImContact::kReadingName, and the record is marked incomplete.
  EXPECT_EQ(r.name, "\xB6\xC1\xC8\xA1\xD6\xD0...");
  EXPECT_EQ(r.infoComplete, 0);
  EXPECT_TRUE(cap.has(1, "[OnFansAdded] ok. bid=200"));
}

TEST_F(ContactTest, FanNoticeNamingSomeoneElseThanItsSenderIsDropped) {
  // The forwarding sender is 300, but the notice claims the adder is 200, so it is dropped with a
  // level-2 log line.
  FromPeer(300, PCS_ContactPair::kFansAddedUri, Pair(kPeer, kOwnUid));
  EXPECT_TRUE(watcher.fans.empty());
  EXPECT_FALSE(contact.IsInSlimContactList(kPeer, CImContact::kFansList));
  EXPECT_TRUE(cap.has(2, "[OnFansAdded] bid=200 sent by user 300, dropped."));
  // From the server itself the notice is taken.
  Deliver(dispatcher, PCS_ContactPair::kFansAddedUri, Pair(kPeer, kOwnUid));
  EXPECT_EQ(watcher.fans, std::vector<uint32_t>{kPeer});
}

TEST_F(ContactTest, OtherContactAnswersFromPeersAreNotTaken) {
  PCS_DeleteContactRes del;
  del.bid = kPeer;
  // Only 41878 is taken from a forwarded packet; a forwarded delete answer reaches no watcher.
  FromPeer(kPeer, PCS_DeleteContactRes::kUri, del);
  EXPECT_TRUE(watcher.deletes.empty());
}

TEST_F(ContactTest, AnotherAccountStartsWithNoContacts) {
  contact.AddFans(7, "seven");
  FromPeer(kPeer, PCS_ContactPair::kFansAddedUri, Pair(kPeer, kOwnUid));
  // Setting the same uid again keeps the lists and the cache.
  contact.SetMyUid(kOwnUid);
  EXPECT_TRUE(contact.IsInSlimContactList(7, CImContact::kAddedList));
  // A different uid empties both lists and the cache.
  contact.SetMyUid(kOwnUid + 1);
  EXPECT_FALSE(contact.IsInSlimContactList(7, CImContact::kAddedList));
  EXPECT_FALSE(contact.IsInSlimContactList(kPeer, CImContact::kFansList));
  EXPECT_TRUE(contact.cache().empty());
}

TEST_F(ContactTest, HugeCountFromTheWireIsAnUnpackErrorNotAnAllocation) {
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // Reserved 0, then a count claiming 2^30 records with only four bytes after it.
  pk << uint32_t{0} << uint32_t{0x40000000} << uint32_t{1};
  Deliver(dispatcher, PCS_GetContactInfoRes::kUri, std::string(pk.data(), pk.size()));
  // The failure is logged once as an unpack error, and no watcher is called.
  EXPECT_TRUE(watcher.infos.empty());
  EXPECT_EQ(cap.countContaining("Unpack error"), 1u);
}

}  // namespace
}  // namespace protocol::im
