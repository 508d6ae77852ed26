// The add-buddy policy, the account-safety score, the VIP services, custom
// emoticons and contacts over loopback: the services of a logged-in module
// send their requests through the login controller to the link server, whose
// scripted backends answer, and take peer messages the server relays.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "buddies/acct_safe.h"
#include "buddies/buddies_test_support.h"
#include "buddies/contact.h"
#include "buddies/vip_expression.h"
#include "buddies/vip_info.h"
#include "buddies/work_set.h"
#include "chatcore/acct_safe.h"
#include "chatcore/contact.h"
#include "chatcore/vip_expression.h"
#include "chatcore/vip_info.h"
#include "chatcore/work_set.h"
#include "module/im_module_imp.h"
#include "login/forward_packets.h"
#include "login/forward_to_peer.h"
#include "tests/support/lbs_env.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/login_rig.h"
#include "testserver/forward_relay.h"
#include "testserver/lbs_server.h"
#include "testserver/wire.h"
#include "testserver/workset_server.h"

namespace {

using linktest::Until;
using logintest::LoginRig;
using testserver::MakePacket;

namespace im = protocol::im;

constexpr uint32_t kUser = 100001;
// Used as a peer that the server never delivers to, and as a sender whose forged messages must be
// dropped.
constexpr uint32_t kOther = 100002;  // never logs in: the server drops what goes to him

// Counts completed set and fetch replies, so tests wait on a count rather than on a reply body.
class PolicyWatcher : public protocol::IWorkSetWatcher {
 public:
  void onCeLueSet() override { ++sets; }
  void onCeLueGot() override { ++gots; }
  int sets = 0;
  int gots = 0;
};

// Keeps the score and prompt of each score reply and only the score of each relayed change; the
// third string is ignored.
class SafeWatcher : public protocol::IAcctSafeWatcher {
 public:
  void OnAcctSafeScore(const uint16_t& score, const std::u16string& prom, const std::u16string&) override {
    scores.push_back(score);
    proms.push_back(prom);
  }
  void OnAcctSafeChange(const uint16_t& score, const std::u16string&, const std::u16string&) override {
    changes.push_back(score);
  }
  std::vector<uint16_t> scores;
  std::vector<std::u16string> proms;
  std::vector<uint16_t> changes;
};

// Records only the info maps, watch results, watcher lists and moods the tests check; every other
// notice is accepted and ignored.
class VipWatcher : public protocol::IVipInfoWatcher {
 public:
  void onVipInfo(const std::map<uint32_t, protocol::VipInfo>& i) override { infos.push_back(i); }
  void onGroupVipInfo(const std::map<uint32_t, protocol::VipInfo>&) override {}
  void onVipChange(const uint32_t&, const protocol::VipInfo&) override {}
  void onGroupVipChange(const uint32_t&, const protocol::VipInfo&) override {}
  void onPeerVipInfo(const uint32_t&, const protocol::VipInfo&) override {}
  void onBatchColorRingInfo(const std::map<uint32_t, std::vector<protocol::ColorRingRecord>>&) override {}
  void onColorRingChange(const protocol::ColorRingRecord&, const bool&, const protocol::ColorRingChange&) override {}
  void onSetWatchUser(const uint32_t& uid, const int32_t& code) override { watched.push_back({uid, code}); }
  void onCancelWatchUser(const uint32_t&, const int32_t&) override {}
  void onWatcherList(const std::map<uint32_t, uint32_t>& w) override { watcherLists.push_back(w); }
  void onWebWatcherList(const std::map<uint32_t, uint32_t>&) override {}
  void onVipMoodString(const uint32_t& uid, const std::string& mood) override { moods.push_back({uid, mood}); }
  std::vector<std::map<uint32_t, protocol::VipInfo>> infos;
  std::vector<std::pair<uint32_t, int32_t>> watched;
  std::vector<std::map<uint32_t, uint32_t>> watcherLists;
  std::vector<std::pair<uint32_t, std::string>> moods;
};

// Records added groups and version replies; the other emoticon notices are ignored.
class ExpressionWatcher : public protocol::IVipExpressionWatcher {
 public:
  void onAddExpGroup(const uint32_t& v, const uint32_t& g, const std::string& n, const uint32_t&) override {
    groups.push_back({v, g, n});
  }
  void onDelExpGroup(const uint32_t&, const uint32_t&, const uint32_t&) override {}
  void onRenameExpGroup(const uint32_t&, const uint32_t&, const std::string&, const uint32_t&) override {}
  void onBatchAddExp(const std::vector<protocol::VipExpItem>&, const uint32_t&, const uint32_t&) override {}
  void onBatchDelExp(const std::vector<protocol::VipExpItem>&, const uint32_t&, const uint32_t&) override {}
  void onBatchUpdateExp(const std::vector<protocol::VipExpItem>&, const uint32_t&, const uint32_t&) override {}
  void onExpVersion(const uint32_t& v, const uint32_t& limit) override { versions.push_back({v, limit}); }
  void onSyncExpression(const uint32_t&, const std::map<uint32_t, std::string>&,
                        const std::vector<protocol::VipExpItem>&) override {}
  // The defaulted == (C++20) lets EXPECT_EQ compare a whole recorded group, version, id and name
  // at once.
  struct Group {
    uint32_t version, id;
    std::string name;
    bool operator==(const Group&) const = default;
  };
  std::vector<Group> groups;
  std::vector<std::pair<uint32_t, uint32_t>> versions;
};

// Keeps each slim list with its type, each info batch, each add and delete result, and each fan
// notice, in arrival order.
class ContactWatcher : public protocol::IContactWatcher {
 public:
  void onSlimContactList(const uint32_t& type, const std::vector<std::pair<uint32_t, std::string>>& c) override {
    slim.push_back({type, c});
  }
  void onContactInfo(const std::vector<protocol::ContactRecord>& c) override { infos.push_back(c); }
  void onAddContact(const uint32_t& bid, const uint32_t& result) override { adds.push_back({bid, result}); }
  void onDeleteContact(const uint32_t& bid, const uint32_t&) override { deletes.push_back(bid); }
  void onFansAdded(const uint32_t& bid) override { fans.push_back(bid); }
  std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, std::string>>>> slim;
  std::vector<std::vector<protocol::ContactRecord>> infos;
  std::vector<std::pair<uint32_t, uint32_t>> adds;
  std::vector<uint32_t> deletes;
  std::vector<uint32_t> fans;
};

// What the server hands the user when another user forwards him a packet.
void RelayForwardedTo(testserver::FrontServer& front, uint32_t from, uint32_t seqId, uint32_t uri,
                      const sox::Marshallable& inner) {
  // Wraps `inner` as a forward from `from` to kUser under `uri` and `seqId`, then has the front
  // server push it to kUser as if relayed. A free function so the module fixture, which has no
  // rig, can use it too.
  const protocol::PCS_ForwardToPeer p = protocol::testing::ForwardedFrom(from, kUser, seqId, uri, inner);
  front.sendToUser(kUser, MakePacket(protocol::PCS_ForwardToPeer::kUri, sox::PacketToString(p)));
}

// The services wired to the rig's login controller and dispatcher as the
// module's assembly wires them.
class WorksetServicesTest : public ::testing::Test {
 protected:
  // rig is declared before backends, so it is built first and rig->front already exists when the
  // scripted backends attach to it.
  WorksetServicesTest() : rig(std::make_unique<LoginRig>()), backends(rig->front) {
    im::imLogin& login = *rig->login;
    workSet.link().set(&login);
    workSet.reqTimeout().set(&rig->monitor);
    acctSafe.link().set(&login);
    acctSafe.SetLogin(&login);
    // Both services also listen to AppPeer messages through the login controller, which is how
    // relayed safety changes and moods reach them.
    login.getAppPeerWatchers()->addWatcher(&acctSafe);
    vipInfo.SetLogin(&login);
    login.getAppPeerWatchers()->addWatcher(&vipInfo);
    // Adds the mood URI to the AppPeer URIs the login controller passes on; without it relayed
    // moods would not reach vipInfo.
    login.addAppPeerUri(protocol::vip::CImVipInfo::kVipMoodUri);
    vipExpression.SetLogin(&login);
    // Built only after the rig exists, on the rig's dispatcher; contact sends its fan notices
    // through it.
    forwarder = std::make_unique<protocol::CImForwardToPeer>(&rig->dispatcher);
    forwarder->SetLogin(&login);
    contact.link().set(&login);
    contact.SetForwardToPeer(forwarder.get());
    contact.SetMyUid(kUser);
    // Registers each service's reply handlers on the rig's dispatcher, so packets from the link
    // server are routed to the right service.
    rig->dispatcher.addForms(protocol::im::CCDoWorkSet::GetFormTable(), &workSet);
    rig->dispatcher.addForms(protocol::im::AcctSafe::GetFormTable(), &acctSafe);
    rig->dispatcher.addForms(protocol::vip::CImVipInfo::GetFormTable(), &vipInfo);
    rig->dispatcher.addForms(protocol::vip::VipExpression::GetFormTable(), &vipExpression);
    rig->dispatcher.addForms(protocol::im::CImContact::GetFormTable(), &contact);
    rig->dispatcher.addForms(protocol::CImForwardToPeer::GetFormTable(), forwarder.get());
    workSet.addWatcher(&policy);
    acctSafe.addWatcher(&safe);
    vipInfo.addWatcher(&vip);
    vipExpression.addWatcher(&expression);
    contact.addWatcher(&contacts);
  }
  ~WorksetServicesTest() override {
    // The forwarder holds the rig's dispatcher address, so it goes first; the rig goes next, while
    // the services and watchers it was given are still alive, since members are destroyed only
    // after this body.
    forwarder.reset();
    rig.reset();
  }

  void SetUp() override {
    // Every test starts logged in; an ASSERT failing in SetUp stops the test before its body runs.
    rig->start(kUser);
    ASSERT_TRUE(Until([&] { return rig->login->isLoggedIn(); }));
  }

  // What the server relays to the user from another user.
  void RelayPeerMessage(uint32_t from, uint32_t uri, const std::string& body) {
    // Sends `body` to kUser as an AppPeer packet from `from`, the way the server relays another
    // user's message.
    rig->front.sendToUser(kUser,
                          MakePacket(testserver::kUriAppPeer, testserver::MakeAppPeerPacket(from, kUser, uri, body)));
  }
  void RelayForwarded(uint32_t from, uint32_t uri, const sox::Marshallable& inner) {
    // ++seq gives each forwarded packet a fresh seqId, 1 for the first.
    RelayForwardedTo(rig->front, from, ++seq, uri, inner);
  }
  // The forwarded packets the user sent to `to`.
  std::vector<protocol::PCS_ForwardToPeer> ForwardedTo(uint32_t to) {
    std::vector<protocol::PCS_ForwardToPeer> out;
    // Scans every packet the front server received in arrival order, keeping only forwards
    // addressed to `to`.
    for (const testserver::Arrival& a : rig->front.script().arrivals()) {
      if (a.uri != protocol::PCS_ForwardToPeer::kUri) continue;
      protocol::PCS_ForwardToPeer p;
      sox::StringToPacket(std::string_view(a.bytes).substr(10), p);
      if (p.to == to) out.push_back(p);
    }
    return out;
  }

  std::unique_ptr<LoginRig> rig;
  testserver::WorksetServices backends;
  protocol::im::CCDoWorkSet workSet;
  protocol::im::AcctSafe acctSafe;
  protocol::vip::CImVipInfo vipInfo;
  protocol::vip::VipExpression vipExpression;
  std::unique_ptr<protocol::CImForwardToPeer> forwarder;
  protocol::im::CImContact contact;
  PolicyWatcher policy;
  SafeWatcher safe;
  VipWatcher vip;
  ExpressionWatcher expression;
  ContactWatcher contacts;
  uint32_t seq = 0;
};

TEST_F(WorksetServicesTest, PolicySetOnTheServerComesBackOnFetch) {
  // The server confirms the set, then GetQuestion reads the question and answer back.
  workSet.Ansy_SetQuestionLimit(u"最喜欢的颜色?", u"蓝");
  ASSERT_TRUE(Until([&] { return policy.sets == 1; }));
  std::u16string question, answer;
  workSet.GetQuestion(question, answer);
  EXPECT_EQ(question, u"最喜欢的颜色?");
  EXPECT_EQ(answer, u"蓝");

  // The policy is reset, then fetched; once the fetch reply is handled the stored answer is "蓝"
  // again.
  workSet.Reset();
  workSet.Ansy_GetCeLue();
  ASSERT_TRUE(Until([&] { return policy.gots == 1; }));
  uint32_t celue = 0;
  workSet.GetCeLue(celue);
  // After a question limit was set the server reports policy 4.
  EXPECT_EQ(celue, 4u);
  workSet.GetQuestion(question, answer);
  EXPECT_EQ(answer, u"蓝");
}

TEST_F(WorksetServicesTest, SafetyScoreAndItsChangesRelayedAsPeerMessages) {
  // A reply with result 200 carries score 90 and its prompt to the watcher.
  backends.setSafeScore(200, 90, "safe", "keep it up");
  acctSafe.GetSafeScore();
  ASSERT_TRUE(Until([&] { return safe.scores.size() == 1; }));
  EXPECT_EQ(safe.scores[0], 90);
  EXPECT_EQ(safe.proms[0], u"keep it up");

  // Another user cannot change the own score; the server and the own account can.
  LogCapture cap;
  testserver::WireWriter forged;
  forged.u16(1).varstr("forged").varstr("");
  // The change from kOther is dropped; those from 0 (the server) and from kUser itself are taken,
  // giving two changes of 35.
  RelayPeerMessage(kOther, im::PCS_AcctSafeChange::kUri, forged.bytes());
  testserver::WireWriter change;
  change.u16(35).varstr("weak").varstr("change the password");
  RelayPeerMessage(0, im::PCS_AcctSafeChange::kUri, change.bytes());
  RelayPeerMessage(kUser, im::PCS_AcctSafeChange::kUri, change.bytes());
  ASSERT_TRUE(Until([&] { return safe.changes.size() == 2; }));
  EXPECT_EQ(safe.changes, (std::vector<uint16_t>{35, 35}));
  EXPECT_TRUE(cap.has(3, "[AppPeer] uri:882 from:100002 not accepted from this sender, dropped"));

  // With result 404 no score notice is given; the score count staying at 1 once the later status
  // answer is in proves it.
  backends.setSafeScore(404, 0, "", "");
  acctSafe.GetSafeScore();
  rig->login->changeStatus(2);  // something after it, to know its answer has come
  ASSERT_TRUE(Until([&] { return rig->watcher.statuses.size() == 2; }));
  EXPECT_EQ(safe.scores.size(), 1u);
}

TEST_F(WorksetServicesTest, VipRequestsTravelInTheEnvelopeAndPeersReachTheVipObservers) {
  backends.setVipInfo(kUser, 5, 2);
  backends.setWatchers(kUser, {{7, 1}, {8, 2}});
  // Three requests at once; kOther, who has no info on the server, comes back as {0, 0}.
  vipInfo.ReqVipInfo({kUser, kOther});
  vipInfo.SetWatchUser(kOther);
  vipInfo.GetWatcherList();
  ASSERT_TRUE(Until([&] { return !vip.infos.empty() && !vip.watched.empty() && !vip.watcherLists.empty(); }));
  EXPECT_EQ(vip.infos[0], (std::map<uint32_t, protocol::VipInfo>{{kUser, {5, 2}}, {kOther, {0, 0}}}));
  EXPECT_EQ(vip.watched[0], (std::pair<uint32_t, int32_t>{kOther, 0}));
  EXPECT_EQ(vip.watcherLists[0], (std::map<uint32_t, uint32_t>{{7, 1}, {8, 2}}));
  // Each request travels in its own envelope in call order; the first carries the own uid and all
  // three carry different service ids.
  const std::vector<testserver::EnvelopeView> sent = backends.envelopes();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].uids, std::vector<uint32_t>{kUser});
  EXPECT_EQ(sent[0].serviceIds, std::vector<uint32_t>{249});
  EXPECT_EQ(sent[0].uri, 2553u);
  EXPECT_EQ(sent[1].serviceIds, std::vector<uint32_t>{246});
  EXPECT_EQ(sent[2].serviceIds, std::vector<uint32_t>{247});

  // A mood only from its own user; the web watcher list only from the server
  // or the own account.
  LogCapture cap;
  testserver::WireWriter forgedMood;
  forgedMood.u32(kOther).varstr("forged");
  // 4242 claims a mood for kOther and is dropped; the web list from kOther is dropped too; only
  // the real mood from kOther is recorded.
  RelayPeerMessage(4242, protocol::vip::CImVipInfo::kVipMoodUri, forgedMood.bytes());
  testserver::WireWriter web;
  web.u32(0).u32(1).u32(9).u32(9);
  RelayPeerMessage(kOther, protocol::vip::PCS_WatcherListRes::kWebUri, web.bytes());
  testserver::WireWriter mood;
  mood.u32(kOther).varstr("sunny");
  RelayPeerMessage(kOther, protocol::vip::CImVipInfo::kVipMoodUri, mood.bytes());
  ASSERT_TRUE(Until([&] { return vip.moods.size() == 1; }));
  EXPECT_EQ(vip.moods[0], (std::pair<uint32_t, std::string>{kOther, "sunny"}));
  EXPECT_TRUE(cap.has(3, "[AppPeer] uri:4601 from:4242 not accepted from this sender, dropped"));
  EXPECT_TRUE(cap.has(3, "[AppPeer] uri:6903 from:100002 not accepted from this sender, dropped"));
}

TEST_F(WorksetServicesTest, EmoticonGroupsAndVersionFromTheEmoticonService) {
  // The new group comes back with version 1 and id 1, and the version reply holds version 1 and
  // limit 100.
  vipExpression.addExpGroup("fun");
  vipExpression.getExpVersion();
  ASSERT_TRUE(Until([&] { return expression.versions.size() == 1; }));
  ASSERT_EQ(expression.groups.size(), 1u);
  EXPECT_EQ(expression.groups[0], (ExpressionWatcher::Group{1, 1, "fun"}));
  EXPECT_EQ(expression.versions[0], (std::pair<uint32_t, uint32_t>{1, 100}));
  EXPECT_EQ(backends.envelopes().at(0).serviceIds, std::vector<uint32_t>{244});

  // A name the wire cannot carry goes nowhere, and nothing is thrown at the host.
  LogCapture cap;
  // The call logs one "not sent" line and returns normally, with no packet sent.
  EXPECT_NO_THROW(vipExpression.addExpGroup(std::string(70000, 'x')));
  EXPECT_EQ(cap.countContaining("not sent"), 1u);
}

TEST_F(WorksetServicesTest, AddedContactIsToldToHimAndFansComeFromThePeerHimself) {
  // A refused add is not told to anyone.
  constexpr uint32_t kRefusing = 100003;
  // The refused add comes back with 403 and no notice is forwarded to the refusing user.
  backends.refuseContact(kRefusing);
  contact.AddFans(kRefusing, "no");
  ASSERT_TRUE(Until([&] { return contacts.adds.size() == 1; }));
  EXPECT_EQ(contacts.adds[0], (std::pair<uint32_t, uint32_t>{kRefusing, 403}));
  EXPECT_TRUE(ForwardedTo(kRefusing).empty());

  backends.setUserName(kOther, "other");
  // The accepted add returns 200 and forwards a notice to kOther; the wait covers both, as the
  // notice can arrive after the add reply.
  contact.AddFans(kOther, "other?");
  ASSERT_TRUE(Until([&] { return contacts.adds.size() == 2 && !ForwardedTo(kOther).empty(); }));
  EXPECT_EQ(contacts.adds[1], (std::pair<uint32_t, uint32_t>{kOther, 200}));
  EXPECT_TRUE(ForwardedTo(kRefusing).empty());
  const protocol::PCS_ForwardToPeer notice = ForwardedTo(kOther)[0];
  EXPECT_EQ(notice.from, kUser);
  EXPECT_EQ(notice.uri, im::PCS_ContactPair::kFansAddedUri);

  // The slim list of type 1 holds kOther with the name the backend was given.
  contact.GetSlimContactList(1);
  ASSERT_TRUE(Until([&] { return contacts.slim.size() == 1; }));
  EXPECT_EQ(contacts.slim[0].second, (std::vector<std::pair<uint32_t, std::string>>{{kOther, "other"}}));
  // Two callbacks: the cached record for kOther at once, then the server's answer for 4242.
  contact.GetContactInfo({kOther, 4242});
  ASSERT_TRUE(Until([&] { return contacts.infos.size() == 2; }));
  EXPECT_EQ(contacts.infos[0][0].name, "other");  // the cached placeholder, at once
  EXPECT_EQ(contacts.infos[1][0].uid, 4242u);     // the rest from the server
  EXPECT_EQ(contacts.infos[1][0].infoComplete, 1);

  LogCapture cap;
  im::PCS_ContactPair fan;
  fan.uid = kOther;
  fan.peerId = kUser;
  // The same record sent twice: the claim by 4243 is dropped with a level-2 log line, and only the
  // one from kOther adds him to the fans list.
  RelayForwarded(4243, im::PCS_ContactPair::kFansAddedUri, fan);  // someone else claims it
  RelayForwarded(kOther, im::PCS_ContactPair::kFansAddedUri, fan);
  ASSERT_TRUE(Until([&] { return contacts.fans.size() == 1; }));
  // Both came in order on one connection: the claim was handled first.
  EXPECT_TRUE(cap.has(2, "[OnFansAdded] bid=100002 sent by user 4243, dropped."));
  EXPECT_EQ(contacts.fans[0], kOther);
  EXPECT_TRUE(contact.IsInSlimContactList(kOther, im::CImContact::kFansList));

  // After the delete, kOther is checked absent from the added list.
  contact.DelFans(kOther);
  ASSERT_TRUE(Until([&] { return contacts.deletes.size() == 1; }));
  EXPECT_FALSE(contact.IsInSlimContactList(kOther, im::CImContact::kAddedList));
}

// The module object as init assembles it, logged in through the load
// balancer: the services reach the link server through the module's login
// controller, its AppPeer routes and its forwarder.
class WorksetModuleTest : public ::testing::Test {
 protected:
  // backends is declared after front, so it attaches to a running front server; the environment is
  // set before the module is made, so init reaches the local load balancer.
  WorksetModuleTest() : backends(front) {
    lbs.setServers({{"127.0.0.1", 1, {front.port()}}});
    SetLbsLoopbackEnv(lbs);
    module = std::make_unique<protocol::ImModuleImp>();
    module->setProtocolMgr(&host);
    module->init();
  }
  // The module goes first, while the servers and host it talks to are still alive.
  ~WorksetModuleTest() override { module.reset(); }

  // Hands the module an own-uid message; the test gives its uid with flag 1 before the login and 0
  // with flag 0 to log out.
  void OwnUid(uint32_t uid, uint8_t flag) {
    protocol::OwnUidMsg msg;
    msg.uid = uid;
    msg.flag = flag;
    module->handleMessage(&msg);
  }
  void RelayPeerMessage(uint32_t from, uint32_t uri, const std::string& body) {
    front.sendToUser(kUser,
                     MakePacket(testserver::kUriAppPeer, testserver::MakeAppPeerPacket(from, kUser, uri, body)));
  }

  testserver::FrontServer front;
  testserver::LbsServer lbs;
  testserver::WorksetServices backends;
  logintest::RecordingHost host;
  std::unique_ptr<protocol::ImModuleImp> module;
};

TEST_F(WorksetModuleTest, AssembledServicesWorkThroughTheLoggedInModule) {
  protocol::IWorkSetHost* workSet = module->getWorkSet();
  protocol::IAcctSafeHost* acctSafe = module->getAcctSafe();
  protocol::IVipInfoHost* vipInfo = module->getVipInfo();
  protocol::IVipExpressionHost* vipExpression = module->getVipExpression();
  protocol::IContactHost* contact = module->getContact();
  // All five services must exist before any watcher is added.
  ASSERT_TRUE(workSet && acctSafe && vipInfo && vipExpression && contact);
  ASSERT_NE(chatcore::vipExpressionWatchers(vipExpression), nullptr);
  PolicyWatcher policy;
  SafeWatcher safe;
  VipWatcher vip;
  ContactWatcher contacts;
  workSet->addWatcher(&policy);
  acctSafe->addWatcher(&safe);
  vipInfo->addWatcher(&vip);
  contact->addWatcher(&contacts);

  OwnUid(kUser, 1);
  // The own uid is given first, then both login steps run before waiting for the logged-in state.
  module->getImLogin()->login(kUser, "token", "key", "account", 1, nullptr);
  module->getImLogin()->login2();
  ASSERT_TRUE(Until([&] { return module->getImLogin()->isLoggedIn(); }));

  backends.setVipInfo(kUser, 3, 1);
  vipInfo->ReqVipInfo({kUser});
  // A VIP request and a policy set at once; the wait needs both replies.
  workSet->Ansy_SetJiFenLimit(30);
  ASSERT_TRUE(Until([&] { return !vip.infos.empty() && policy.sets == 1; }));
  EXPECT_EQ(vip.infos[0], (std::map<uint32_t, protocol::VipInfo>{{kUser, {3, 1}}}));
  // The envelope carries only the own uid.
  EXPECT_EQ(backends.envelopes().at(0).uids, std::vector<uint32_t>{kUser});

  // Peer messages: the mood (an AppPeer URI the assembly adds), the safety
  // change (one the login controller has from the start), and a fan notice
  // forwarded by another user (an inner URI the contact service allows).
  testserver::WireWriter mood;
  mood.u32(kOther).varstr("sunny");
  RelayPeerMessage(kOther, protocol::vip::CImVipInfo::kVipMoodUri, mood.bytes());
  testserver::WireWriter change;
  change.u16(12).varstr("d").varstr("p");
  RelayPeerMessage(0, im::PCS_AcctSafeChange::kUri, change.bytes());
  im::PCS_ContactPair fan;
  fan.uid = kOther;
  fan.peerId = kUser;
  RelayForwardedTo(front, kOther, 1, im::PCS_ContactPair::kFansAddedUri, fan);
  ASSERT_TRUE(Until([&] { return !vip.moods.empty() && !safe.changes.empty() && !contacts.fans.empty(); }));
  EXPECT_EQ(vip.moods[0].second, "sunny");
  EXPECT_EQ(safe.changes[0], 12);
  EXPECT_EQ(contacts.fans[0], kOther);
  EXPECT_EQ(host.count(1), 0u);  // none of them went to the host as an unhandled peer message

  // Logout resets the policy; the contacts stay with the account.
  OwnUid(0, 0);
  uint32_t celue = 0;
  workSet->GetCeLue(celue);
  EXPECT_EQ(celue, 1u);
  EXPECT_TRUE(contact->IsInSlimContactList(kOther, im::CImContact::kFansList));
  // The watchers are locals destroyed at the end of this body, so they are removed while the
  // module still holds their addresses.
  workSet->removeWatcher(&policy);
  acctSafe->removeWatcher(&safe);
  vipInfo->removeWatcher(&vip);
  contact->removeWatcher(&contacts);
}

}  // namespace
