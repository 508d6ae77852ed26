/*
 * Tests CGProperty against fakes: a fake TCP sender records what goes on the link, a retry manager
 * installed as the global instance wraps outgoing requests, the signing object's route records
 * each signing leg, and a host stub records channel questions posted through the module message
 * sink. Each test calls the public methods and answer handlers directly, then checks the wrapped
 * requests, questions, signing legs, log lines and watcher output. Wrapped and Questions clear
 * what they read, so each call returns only what arrived since the previous call.
 */
#include "groups/gproperty.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/module_msg_sink_imp.h"
#include "groups/gprops_test_recorder.h"
#include "groups/group_get_sign.h"
#include "login/login_test_fakes.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"
#include "login/wrap_request_packet.h"
#include "tests/support/log_capture.h"
#include "tests/support/null_host.h"

namespace protocol::gprops {
namespace {

// Uid of both the signer and the property object; a change notification whose first field equals
// it counts as this user's own change (see UpdateAnswersAndChangeNotifications).
constexpr uint32_t kOwn = 5;

// Takes ownership of every posted message and frees it on return. Only channel questions are
// recorded, with the channel and uri they were posted on, so Questions can check both.
struct Host final : public testhost::NullHost {
  void onModuleMsg(uint32_t, uint32_t channel, ModuleMsg* msg) override {
    std::unique_ptr<ModuleMsg> owned(msg);
    if (msg->type != ChannelQuestionMsg::kType) return;
    auto* question = static_cast<ChannelQuestionMsg*>(msg);
    posted.push_back({channel, question->uri, question->body});
  }
  struct Posted {
    uint32_t channel, uri;
    std::string body;
  };
  std::vector<Posted> posted;
};

// The sink posts to Host (wired in the fixture constructor); handleMessage does nothing, so any
// message delivered back to this side is dropped.
struct Sink final : ModuleMsgSinkImp {
  void handleMessage(const ModuleMsg*) override {}
};

// One call of the signing route: target uids and services, the uri, and the serialized packet.
struct SignLeg {
  std::vector<uint32_t> uids, services;
  uint32_t uri = 0;
  std::string body;
};

// Builds a wire record with the given channels stored under channels.roles; authMode 0 and no
// channels unless given.
GroupPropsRecord Record(uint32_t gid, const std::string& name, uint32_t authMode = 0, ChannelRoles channels = {}) {
  GroupPropsRecord r;
  r.gid = gid;
  r.name = name;
  r.authMode = authMode;
  r.channels.roles = std::move(channels);
  return r;
}

class CGPropertyTest : public ::testing::Test {
 protected:
  // The retry manager is installed as the global instance before prop is wired, so every request
  // prop sends goes through it; the destructor clears the instance again.
  CGPropertyTest() {
    retry = std::make_unique<CImRetryManager>();
    retry->SetRequestSender(&tcp);
    CImRetryManager::SetInstance(retry.get());
    sink.setProtocolMgr(&host);
    sign.set(&tcp);
    sign.SetMyUid(kOwn);
    // Records every leg and reports success, so an update stops at signing until SignLast answers
    // it.
    sign.SetServiceRoute([this](const std::vector<uint32_t>& uids, const std::vector<uint32_t>& services,
                                uint32_t uri, const sox::Marshallable& packet) {
      legs.push_back({uids, services, uri, sox::PacketToString(packet)});
      return true;
    });
    prop.setModuleMsgSink(&sink);
    prop.link().set(&tcp);
    prop.SetGroupGetSign(&sign);
    prop.SetMyUid(kOwn);
    prop.addWatcher(&seen);
  }
  ~CGPropertyTest() override {
    prop.removeWatcher(&seen);
    CImRetryManager::SetInstance(nullptr);
  }

  // The wrapped requests put on the TCP link since the last call.
  std::vector<PCS_WrapRequest> Wrapped() {
    std::vector<PCS_WrapRequest> out;
    // Only wrapped requests are decoded; any other packet is discarded by the clear below.
    for (const auto& p : tcp.sent) {
      if (p.uri != PCS_WrapRequest::kUri) continue;
      PCS_WrapRequest wrap;
      EXPECT_TRUE(sox::StringToPacket(p.body, wrap));
      out.push_back(wrap);
    }
    tcp.sent.clear();
    return out;
  }

  // The channel questions posted to the host since the last call.
  std::vector<ChannelRealIdPacket> Questions() {
    std::vector<ChannelRealIdPacket> out;
    for (const auto& p : host.posted) {
      // Every question is expected on channel 1 with the ChannelRealIdPacket uri.
      EXPECT_EQ(p.channel, 1u);
      EXPECT_EQ(p.uri, ChannelRealIdPacket::uri);
      ChannelRealIdPacket q;
      EXPECT_TRUE(sox::StringToPacket(p.body, q));
      out.push_back(q);
    }
    host.posted.clear();
    return out;
  }

  // Returns the question as the host would, with resolvedId filled in and code 200; a resolved id
  // of 0 means the channel does not exist (see the 10118 test).
  void Answer(ChannelRealIdPacket q, uint32_t resolved) {
    q.resolvedId = resolved;
    prop.OnGetChannelRealIDRes(q, 200);
  }

  // Answers the signing leg as the signing service would, with `sign`.
  void SignLast(uint32_t signValue) {
    ASSERT_FALSE(legs.empty());
    gcheck::SignRequest request;
    ASSERT_TRUE(sox::StringToPacket(legs.back().body, request));
    UintPairStringPacket answer;
    answer.first = signValue;
    answer.second = request.signedUri;
    answer.text = request.packet;
    sign.OnGetGroupSign(answer, 200);
  }

  // Stores straight into the cache, with no network traffic.
  void Cache(uint32_t gid, const std::string& name, uint32_t authMode = 0, ChannelRoles channels = {}) {
    prop.data().PutGroupProps(ToGroupProps(Record(gid, name, authMode, std::move(channels))));
  }

  LogCapture cap;
  protocol::testing::FakeSender tcp;
  std::unique_ptr<CImRetryManager> retry;
  Host host;
  Sink sink;
  gcheck::CGroupGetSign sign;
  std::vector<SignLeg> legs;
  CGProperty prop;
  GPropsRecorder seen;
};

TEST_F(CGPropertyTest, ReadsAnswerFromTheCacheAndAskOnlyForTheRest) {
  // A request of only gid 0 sends nothing, shows nothing, and logs the requested ids at level 1.
  prop.GetGroupProps({0, 0});
  EXPECT_TRUE(Wrapped().empty());
  EXPECT_TRUE(seen.take().empty());
  EXPECT_TRUE(cap.has(1, "[protocol::gprops::CGProperty::GetGroupProps] Request GIds are :"));

  Cache(6, "six");
  // gid 6 is shown from the cache, gid 0 is skipped, and only gid 7 is asked for, wrapped for
  // service 74.
  prop.GetGroupProps({6, 0, 7});
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"groupprops gid=6 name=six authmode=0 channels="}));
  std::vector<PCS_WrapRequest> sent = Wrapped();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].uri, GetGroupPropsReq::uri);
  EXPECT_EQ(sent[0].svid, CGProperty::kPropsService);
  GetGroupPropsReq asked;
  ASSERT_TRUE(sox::StringToPacket(sent[0].payload, asked));
  EXPECT_EQ(asked.gids, (std::vector<uint32_t>{7}));
}

TEST_F(CGPropertyTest, APartialAnswerKeepsWhatWasAskedAndNarrowsThePendingRequest) {
  // The task id is taken before the request and made current afterwards, so the answers below are
  // matched to that pending request.
  const uint32_t task = retry->GetNextTask();
  prop.GetGroupProps({5, 6});
  Wrapped();
  retry->SetCurrentTask(task);
  GroupPropsRes answer;
  answer.records = {Record(5, "five"), Record(9, "stranger")};
  // Record 9 was never asked for: it is dropped and logged with one id still remaining, and the
  // pending copy is narrowed to {6}. The second answer covers 6 and ends the request.
  prop.OnGetGroupPropsRes(answer, 200);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"groupprops gid=5 name=five authmode=0 channels="}));
  EXPECT_FALSE(prop.data().HasGroupProps(9));
  EXPECT_TRUE(cap.countContaining("Slot Retry Manager: Unexpected resp (ID=9, Remain=1)") == 1);
  EXPECT_TRUE(retry->HasPendingCopy(task));
  EXPECT_EQ(SAppDataAdapter<std::set<uint32_t>>::GetValue(retry->GetAppDataRef("req")), (std::set<uint32_t>{6}));

  answer.records = {Record(6, "six")};
  prop.OnGetGroupPropsRes(answer, 200);
  EXPECT_FALSE(retry->HasPendingCopy(task));
}

TEST_F(CGPropertyTest, AForeignGroupIsShownOnceAndNotKept) {
  const uint32_t task = retry->GetNextTask();
  prop.GetGroupProps({44});
  retry->SetCurrentTask(task);
  GroupPropsRes answer;
  answer.records = {Record(44, "elsewhere")};
  // The record is shown to watchers but not stored in the cache.
  prop.OnGetGroupPropsRes(answer, 200);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"groupprops gid=44 name=elsewhere authmode=0 channels="}));
  EXPECT_FALSE(prop.data().HasGroupProps(44));
}

TEST_F(CGPropertyTest, SimpleReadsAddOneAnswerTimeoutPerMissingGroup) {
  imreqtimeout::CIMReqTimeout monitor;
  prop.reqTimeout().set(&monitor);
  // None of the three gids is cached: one wrapped request goes out and one answer timeout is added
  // per gid, three in all.
  prop.GetGroupSimpleProps({1, 2, 3});
  std::vector<PCS_WrapRequest> sent = Wrapped();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].uri, GroupSimplePropsRes::kRequestUri);
  EXPECT_EQ(monitor.PendingUriTimeouts(GroupSimplePropsRes::uri), 3u);
}

TEST_F(CGPropertyTest, AChannelModeGroupIsShownWithItsLongIdWhileTheCacheKeepsTheShortOne) {
  // authMode 3 with short channel 31: nothing is shown until the host answers. The question asks
  // for the long id (isShort false) and carries GetGroupPropsReq::uri as its deferred uri.
  Cache(8, "voice", 3, {{31, 2}});
  prop.GetGroupProps({8});
  EXPECT_TRUE(seen.take().empty());
  std::vector<ChannelRealIdPacket> asked = Questions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].channelId, 31u);
  EXPECT_FALSE(asked[0].isShort);
  EXPECT_EQ(asked[0].deferredUri, GetGroupPropsReq::uri);
  // Watchers see the long id 123456, while the cache still holds the short id 31.
  Answer(asked[0], 123456);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"groupprops gid=8 name=voice authmode=3 channels=123456:2"}));
  std::vector<uint32_t> ids{8};
  CGPropsData::Found<GroupProps> found;
  prop.data().FindGroupProps(ids, found);
  EXPECT_EQ(found[8]->channels, (ChannelRoles{{31, 2}}));
}

TEST_F(CGPropertyTest, OnlyAnswersToQuestionsAskedHereAreActedOnAndOnlyOnce) {
  Cache(8, "voice", 3, {{31, 2}});
  prop.GetGroupProps({8});
  ChannelRealIdPacket asked = Questions().at(0);

  // Forged answers differ from the question in channel, isShort, packet and deferred uri. The
  // first three match no stored question and are dropped; the one with the unknown deferred uri is
  // logged at level 3 instead.
  ChannelRealIdPacket forged = asked;
  forged.channelId = 32;  // not the channel asked about
  Answer(forged, 1);
  forged = asked;
  forged.isShort = true;
  Answer(forged, 1);
  forged = asked;
  forged.packet += "x";
  Answer(forged, 1);
  forged = asked;
  forged.deferredUri = 12345;
  Answer(forged, 1);
  EXPECT_TRUE(seen.take().empty());
  EXPECT_EQ(cap.countContaining("No such channel question, answer dropped"), 3u);
  EXPECT_TRUE(cap.has(3, "[protocol::gprops::CGProperty::OnGetChannelRealIDRes] Unknown URI!(uri=12345)"));

  // The genuine answer is acted on once; its question is then removed, so the replay finds nothing
  // and the table ends empty.
  Answer(asked, 7);
  EXPECT_EQ(seen.take().size(), 1u);
  Answer(asked, 7);  // a replay
  EXPECT_TRUE(seen.take().empty());
  EXPECT_EQ(prop.pendingQuestions(), 0u);
}

TEST_F(CGPropertyTest, TheQuestionTableKeepsTheLatestSixtyFour) {
  Cache(8, "voice", 3, {{31, 2}});
  // 65 identical questions are posted; the table keeps the latest 64 and logs the dropped one
  // once.
  for (size_t i = 0; i < CGProperty::kMaxQuestions + 1; ++i) prop.GetGroupProps({8});
  std::vector<ChannelRealIdPacket> asked = Questions();
  ASSERT_EQ(asked.size(), CGProperty::kMaxQuestions + 1);
  EXPECT_EQ(prop.pendingQuestions(), CGProperty::kMaxQuestions);
  EXPECT_EQ(cap.countContaining("Channel question dropped unanswered (uri=8521, channel=31)"), 1u);
  // The questions are alike: 64 answers are taken, the 65th is not.
  for (size_t i = 0; i < asked.size(); ++i) Answer(asked[i], 9);
  EXPECT_EQ(seen.take().size(), CGProperty::kMaxQuestions);
}

TEST_F(CGPropertyTest, AnUpdateIntoChannelModeIsSignedWithTheShortIdOfTheFirstChannel) {
  GroupProps props;
  props.gid = 5;
  props.authMode = 3;
  props.channels = {{700, 3}, {900, 1}};
  // Signing waits for the host's short id of the first channel, 700; the second channel is never
  // asked about.
  prop.UpdateGroupProps(props, kMaskAuthMode);
  EXPECT_TRUE(legs.empty());
  std::vector<ChannelRealIdPacket> asked = Questions();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].channelId, 700u);
  EXPECT_TRUE(asked[0].isShort);

  // With answer 42, the short-channel key holds only {42,3}, while the long-channel key keeps both
  // original channels.
  Answer(asked[0], 42);
  ASSERT_EQ(legs.size(), 1u);
  gcheck::SignRequest request;
  ASSERT_TRUE(sox::StringToPacket(legs[0].body, request));
  UpdateGroupPropsReq update;
  ASSERT_TRUE(sox::StringToPacket(request.packet, update));
  ChannelRoles shortIds, longIds;
  ReadShortChannels(update.props, shortIds);
  ReadLongChannels(update.props, longIds);
  EXPECT_EQ(shortIds, (ChannelRoles{{42, 3}}));
  EXPECT_EQ(longIds, (ChannelRoles{{700, 3}, {900, 1}}));
}

TEST_F(CGPropertyTest, AnUpdateWhoseChannelDoesNotExistFailsWith10118) {
  GroupProps props;
  props.gid = 5;
  props.authMode = 3;
  props.channels = {{700, 3}, {900, 1}};
  prop.UpdateGroupProps(props, kMaskAuthMode);
  // A resolved id of 0 stops the update before signing; watchers get failure 10118 for gid 5, and
  // both the short-id answer and the missing channel are logged.
  Answer(Questions().at(0), 0);
  EXPECT_TRUE(legs.empty());
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"updategroupprops 10118 5"}));
  EXPECT_TRUE(cap.has(1, "ShortChID resp=0"));
  EXPECT_TRUE(cap.countContaining("Local - UpdateGroupProps, channel doesn't exist") == 1);
}

TEST_F(CGPropertyTest, UpdatesOutsideChannelModeGoStraightToSigning) {
  struct Case {
    const char* what;
    uint16_t mask;
    uint32_t authMode;
    bool cachedChannelMode;
    bool asksHost;
  };
  const Case cases[] = {
      {"auth mode 2 clears the channels", kMaskAuthMode, 2, false, false},
      {"name of an uncached group", kMaskName, 0, false, false},
      {"name of a cached channel-mode group", kMaskName, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset clears the cache between cases, so only the third case has a cached channel-mode
    // group.
    prop.Reset();
    legs.clear();
    if (c.cachedChannelMode) Cache(5, "voice", 3, {{31, 2}});
    GroupProps props;
    props.gid = 5;
    props.name = u"Ab";
    props.authMode = c.authMode;
    prop.UpdateGroupProps(props, c.mask);
    EXPECT_EQ(Questions().size(), c.asksHost ? 1u : 0u);
    EXPECT_EQ(legs.size(), c.asksHost ? 0u : 1u);
    // Only the auth-mode case is decoded: mode 2 goes out with both channel keys written as the
    // four bytes the test expects.
    if (c.mask == kMaskAuthMode) {
      gcheck::SignRequest request;
      ASSERT_TRUE(sox::StringToPacket(legs[0].body, request));
      UpdateGroupPropsReq update;
      ASSERT_TRUE(sox::StringToPacket(request.packet, update));
      EXPECT_EQ(update.props.props.at(kPropAuthMode), "2");
      EXPECT_EQ(update.props.props.at(kPropShortChannels), std::string(4, '\0'));
      EXPECT_EQ(update.props.props.at(kPropLongChannels), std::string(4, '\0'));
    }
  }
  GroupProps none;
  // A gid of 0 is rejected and logged; nothing is sent.
  prop.UpdateGroupProps(none, kMaskName);
  EXPECT_TRUE(cap.countContaining("GId incorrect. GId(0)") == 1);
}

TEST_F(CGPropertyTest, TheRenameOfGroup12GoesOutSignedAsItsBytesSay) {
  GroupProps props;
  props.gid = 12;
  props.name = u"Ab";
  prop.UpdateGroupProps(props, kMaskName);
  // The leg goes to uid 12 and service 80 with uri 336; once signed, exactly one packet with uri
  // 2377 goes out.
  ASSERT_EQ(legs.size(), 1u);
  EXPECT_EQ(legs[0].uids, (std::vector<uint32_t>{12}));
  EXPECT_EQ(legs[0].services, (std::vector<uint32_t>{80}));
  EXPECT_EQ(legs[0].uri, 336u);
  tcp.sent.clear();
  SignLast(0xA1B2C3D4);
  ASSERT_EQ(tcp.sent.size(), 1u);
  EXPECT_EQ(tcp.sent[0].uri, 2377u);
  // These bytes fix the exact serialized form of the signed packet, including the signature value
  // passed to SignLast; any change in field order or width breaks this test.
  const std::string expected = std::string("\x05\0\0\0\x0c\0\0\0\x0c\0\0\0\xd4\xc3\xb2\xa1", 16) +
                               std::string("\x0c\0\0\0", 4) + std::string("\x01\0\0\0\x00\x03\x02\0Ab", 10) +
                               std::string("\x01\0", 2);
  EXPECT_EQ(tcp.sent[0].body, expected);
}

TEST_F(CGPropertyTest, UpdateAnswersAndChangeNotifications) {
  prop.data().PutGroupSimpleProps({5, 0xFFFFFFFF, u"old"});
  GroupPropsUpdate answer;
  answer.first = 10118;
  answer.gid = 5;
  // A failed update answer (10118) shows only the failure and leaves the cached records unchanged.
  prop.OnUpdateGroupPropsRes(answer, 200);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"updategroupprops 10118 5"}));

  answer.first = 200;
  answer.props.props[kPropName] = "new";
  // A successful answer carrying a name updates the simple record and shows a full record for gid
  // 5 as well.
  prop.OnUpdateGroupPropsRes(answer, 200);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"updategroupprops 200 5", "groupsimpleprops gid=5 name=new logo=4294967295",
                                                   "groupprops gid=5 name=new authmode=0 channels="}));

  GroupPropsUpdate change;
  change.first = kOwn;
  change.gid = 5;
  change.props.props[kPropName] = "mine";
  // A change whose first field is kOwn shows nothing.
  prop.OnNotifyGroupPropsChange(change, 200);
  EXPECT_TRUE(seen.take().empty());

  // Another member's change of an uncached group touches the simple record only.
  prop.data().PutGroupSimpleProps({6, 0xFFFFFFFF, u"six"});
  change.first = 77;
  change.gid = 6;
  change.props.props[kPropName] = "renamed";
  // Another member's change to uncached gid 6 updates and shows only the simple record; no full
  // record is created.
  prop.OnNotifyGroupPropsChange(change, 200);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"groupsimpleprops gid=6 name=renamed logo=4294967295"}));
  EXPECT_FALSE(prop.data().HasGroupProps(6));

  // Of a cached group: shown with the long ids the change carries.
  Cache(7, "seven", 3, {{31, 2}});
  change.gid = 7;
  WriteLongChannels(change.props, {{123456, 2}});
  // The cached gid 7 is shown with the long ids the change carries, and no host question is
  // needed.
  prop.OnNotifyGroupPropsChange(change, 200);
  EXPECT_EQ(seen.take(), (std::vector<std::string>{"groupprops gid=7 name=renamed authmode=3 channels=123456:2"}));
}

TEST_F(CGPropertyTest, TheShortIdQueryAnswerReachesTheChannelIdSink) {
  std::vector<std::map<uint32_t, uint32_t>> heard;
  prop.SetChannelIdsSink([&](const Uint32MapPacket& map) { heard.push_back(map.values); });
  struct Empty : sox::Marshallable {
    void marshal(sox::Pack&) const override {}
    void unmarshal(const sox::Unpack&) override {}
  } query;
  // The request is an empty packet; only the deferral matters here. The host's answer reaches the
  // sink as the map {77→12}.
  prop.GetChannelIDs({77}, kShortChannelQueryUri, query, false);
  Answer(Questions().at(0), 12);
  EXPECT_EQ(heard, (std::vector<std::map<uint32_t, uint32_t>>{{{77, 12}}}));
  // An empty id set posts no question and logs the wrong request.
  prop.GetChannelIDs({}, kShortChannelQueryUri, query, false);
  EXPECT_TRUE(Questions().empty());
  EXPECT_TRUE(cap.countContaining("Channel list is empty, wrong request!") == 1);
}

TEST_F(CGPropertyTest, RemovalsDropTheCachedRecordsByReason) {
  Cache(7, "seven");
  prop.data().PutFolderProps([] {
    FolderProps f;
    f.fid = 71;
    return f;
  }());
  uint32_t reason = 6;
  // Reason 6 with folder field 0 leaves the group cached; the same reason with fid 71 removes that
  // folder.
  prop.OnGInfoRemove({{7, 0, 0}}, reason);
  EXPECT_TRUE(prop.data().HasGroupProps(7));
  prop.OnGInfoRemove({{7, 71, 0}}, reason);
  EXPECT_FALSE(prop.data().HasFolderProps(71));
  reason = 2;
  // Reason 2 keeps the group record; reason 4 removes it.
  prop.OnGInfoRemove({{7, 7, 0}}, reason);
  EXPECT_TRUE(prop.data().HasGroupProps(7));
  reason = 4;
  prop.OnGInfoRemove({{7, 7, 0}}, reason);
  EXPECT_FALSE(prop.data().HasGroupProps(7));
}

// The cache keeps what it was given, without bound or expiry, until Reset.
TEST_F(CGPropertyTest, TheCacheKeepsEverythingUntilReset) {
  NewGroupPropsRes made;
  // 2000 created records all stay cached; the last watcher event reports code 200 for gid 2000.
  for (uint32_t gid = 1; gid <= 2000; ++gid) {
    made.record = Record(gid, "g");
    prop.OnNewGroupPropsRes(made, 200);
  }
  EXPECT_EQ(seen.take().back(), "newgroupprops 200 2000");
  std::vector<uint32_t> all;
  for (uint32_t gid = 1; gid <= 2000; ++gid) all.push_back(gid);
  // All 2000 are served from the cache with nothing put on the link, until Reset empties it.
  prop.GetGroupProps(all);
  EXPECT_EQ(seen.take().size(), 2000u);
  EXPECT_TRUE(Wrapped().empty());
  prop.Reset();
  EXPECT_FALSE(prop.data().HasGroupProps(1));
}

}  // namespace
}  // namespace protocol::gprops
