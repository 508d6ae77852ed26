/*
 * Tests the module object end to end against a fake host. An installed recorder reads back the
 * exact orders in which the assembly creates, registers, sets the uid on, resets and deletes the
 * services. Other tests cover the module id and init flag, the on-demand punch loader, and the
 * routing and dropping of host messages. They also cover the service-150 payload path, the timer
 * registry's life, and that process-wide pointers do not outlive the module. Each test builds its
 * own module, and several rely on destruction at the end of a scope.
 */
#include "module/im_module_imp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chatcore/backend_services.h"
#include "chatcore/voice_manager.h"
#include "tests/support/assembly_recorder.h"
#include "engine/process_wide.h"
#include "engine/win_timer_registry.h"
#include "groups/gproperty.h"
#include "groups/group_list.h"
#include "services/backend/service150_records.h"
#include "tests/support/log_capture.h"

namespace {

using protocol::AssemblyRecorder;
using protocol::ImModuleImp;
using Names = std::vector<std::string>;
using Step = AssemblyRecorder::Step;

// Stands in for the host. It records every posted message's module type, channel and type, then
// frees it. It counts proxy-settings requests and answers none.
class FakeProtocolMgr final : public protocol::ProtocolMgr {
 public:
  void onModuleMsg(uint32_t moduleType, uint32_t channel, protocol::ModuleMsg* msg) override {
    posted.push_back({moduleType, channel, msg->type});
    // A posted message is owned by the host from then on, so the fake frees it.
    delete msg;
  }
  protocol::IProxySettingsProvider* proxySettings() override {
    ++proxyAsks;
    return nullptr;
  }
  struct Posted {
    uint32_t moduleType, channel, type;
  };
  std::vector<Posted> posted;
  int proxyAsks = 0;
};

// The fixed orders of the module, whole.
const Names kCreation = {
    "SelfInfoStore", "WinEventHandler", "ModuleWinDataHandler", "CImLbsLogin", "imLogin", "sysMsg", "BuddyList",
    "WaitCheckList", "RecentConnList", "imChat", "CIMReqTimeout", "CCDoWorkSet", "CCDoBlackList", "CCDoWorkOther",
    "CCDoBlockList", "CCDoWorkChanel", "CImHeadPhoto", "CGofflineAction", "CGofflineMsg", "CGroupGetSign",
    "CGmemberInfo", "CImGetImId", "CImUInfo", "CGInfoWatcherList", "GInfo", "CGSearchAction", "CSearchAction",
    "CGChat", "CGUserStats", "CStoreGTopic", "CGChatMsgCache", "CMsgSecure", "CQASystem", "CPluginService",
    "CGTopicMsgManager", "CGameInfoCollector", "CGProperty", "CGroupList", "CGOwner", "CImId", "CImOnline",
    "IMSearch", "CMulChatManager", "P2PUiImp", "ImP2PVideoImp", "CUdpLinkManager", "CImVoiceManagerMsg",
    "CCDoWorkMyUinfo", "CCDoWorkLogin", "CImAddBuddy", "BuddySearch", "CImForwardToPeer", "CImContact",
    "ImAppStatus", "TmpStatusTracker", "CImTroubleShot", "CImDataService", "UdpFragmentChannel", "CImRetryManager", "CImWrapRequest",
    "CIMAppChat", "ImApp18Client", "Service169Proxy", "Service150Proxy", "AcctSafe", "CImVipInfo",
    "VipExpression", "CImGeneralApp", "CVipOnlinePrivilege", "CRequestLevelCtrl", "UidBatchDispatcher",
    // Created on demand, after init.
    "PunchLibLoader", "punchInstance",
};

// The order in which handler tables are registered. Group information registers under the name
// CGInfoManager, while it is created as GInfo.
const Names kRegistration = {
    "CImDataService", "CImWrapRequest", "CGSearchAction", "CSearchAction", "BuddyList", "WaitCheckList", "imChat",
    "BuddySearch", "imLogin", "CImLbsLogin", "sysMsg", "CGInfoManager", "CGOwner", "CGroupList", "CCDoBlackList",
    "CCDoBlockList", "CCDoWorkLogin", "CCDoWorkChanel", "CCDoWorkSet", "CCDoWorkOther", "CCDoWorkMyUinfo",
    "CImAddBuddy", "CImHeadPhoto", "CImGetImId", "CImUInfo", "CGofflineAction", "CGofflineMsg", "CGmemberInfo",
    "CGroupGetSign", "CImId", "CImOnline", "IMSearch", "CMulChatManager", "CGChat", "CGUserStats", "CStoreGTopic",
    "CGChatMsgCache", "CQASystem", "CPluginService", "CMsgSecure", "CGProperty", "CGTopicMsgManager",
    "CGameInfoCollector", "CImVoiceManagerMsg", "CImContact", "ImAppStatus", "CIMAppChat", "P2PUiImp",
    "ImP2PVideoImp", "CImForwardToPeer", "Service169Proxy", "Service150Proxy", "AcctSafe", "CImVipInfo",
    "VipExpression", "CImGeneralApp", "CVipOnlinePrivilege",
};

// The services setMyUid reaches, in order; imLogin and sysMsg are not among them.
const Names kSetMyUid = {
    "CImId", "CImGetImId", "CImUInfo", "GInfo", "CGProperty", "CGroupList", "CStoreGTopic", "CGChatMsgCache",
    "CQASystem", "CPluginService", "CGTopicMsgManager", "CGameInfoCollector", "RecentConnList", "BuddyList",
    "CCDoWorkMyUinfo", "CCDoWorkChanel", "CImOnline", "CCDoBlackList", "CCDoBlockList", "CGmemberInfo",
    "CGofflineMsg", "CImContact", "CMulChatManager", "IMSearch", "CImVoiceManagerMsg", "imChat", "CIMAppChat",
    "CImGeneralApp", "UdpFragmentChannel",
};

// The services resetAll reaches, in order. This list differs from setMyUid's: imLogin and sysMsg
// are reset although they never take the uid.
const Names kResetAll = {
    "CCDoWorkMyUinfo", "RecentConnList", "CImVoiceManagerMsg", "imLogin", "sysMsg", "BuddyList", "CCDoWorkSet",
    "WaitCheckList", "CImGetImId", "CImUInfo", "CImHeadPhoto", "CCDoWorkOther", "imChat", "CGProperty", "GInfo",
    "CGroupList", "CGmemberInfo", "CGTopicMsgManager", "CGChatMsgCache", "CQASystem", "CPluginService", "CGChat",
    "CIMReqTimeout", "CMulChatManager", "IMSearch", "CImForwardToPeer", "CIMAppChat", "CImDataService",
    "CImRetryManager", "CRequestLevelCtrl", "UidBatchDispatcher",
};

// Deletion begins with the punch instance and the two P2P services. It ends with the two Win
// handlers, created second and third, and last the punch loader.
const Names kDeletion = {
    "punchInstance", "P2PUiImp", "ImP2PVideoImp", "BuddyList", "WaitCheckList", "RecentConnList", "imChat",
    "BuddySearch", "CImLbsLogin", "imLogin", "sysMsg", "CCDoBlackList", "CCDoBlockList", "CCDoWorkLogin",
    "CCDoWorkChanel", "CCDoWorkSet", "CCDoWorkOther", "CCDoWorkMyUinfo", "CImAddBuddy", "IMSearch",
    "CGofflineAction", "CGofflineMsg", "CGmemberInfo", "CImHeadPhoto", "CImUInfo", "CGOwner", "CSearchAction",
    "CGSearchAction", "CImId", "CImOnline", "CImGetImId", "CGroupGetSign", "CStoreGTopic", "CGChatMsgCache",
    "CQASystem", "CPluginService", "CMsgSecure", "CGProperty", "CGTopicMsgManager", "CGameInfoCollector",
    "CGroupList", "CGChat", "CGUserStats", "GInfo", "CGInfoWatcherList", "CMulChatManager", "CIMReqTimeout",
    "CUdpLinkManager", "CImVoiceManagerMsg", "CImForwardToPeer", "ImAppStatus", "CImContact", "CIMAppChat",
    "TmpStatusTracker", "CImTroubleShot", "SelfInfoStore", "UdpFragmentChannel", "CImRetryManager",
    "CImWrapRequest", "Service169Proxy", "Service150Proxy", "AcctSafe", "CImVipInfo", "VipExpression",
    "CVipOnlinePrivilege", "CImGeneralApp", "CImDataService", "CRequestLevelCtrl", "UidBatchDispatcher",
    "ImApp18Client", "ModuleWinDataHandler", "WinEventHandler", "PunchLibLoader",
};

// `order` without `name`.
Names Without(const Names& order, const std::string& name) {
  // Drops every matching entry and keeps the rest in order. For example, removing punchInstance
  // from kCreation leaves PunchLibLoader as the last creation.
  Names out;
  for (const std::string& each : order) {
    if (each != name) out.push_back(each);
  }
  return out;
}

// One full life (init, a punch request, a uid, a logout, destruction), checked against all five
// fixed orders.
TEST(ImModuleImp, FollowsTheFixedOrdersForEveryService) {
  AssemblyRecorder recorder;
  FakeProtocolMgr host;
  {
    ImModuleImp module;
    module.setProtocolMgr(&host);
    module.init();
    // Creates the loader, but not the instance, because the library is absent.
    module.ensurePunchInstance();
    protocol::OwnUidMsg msg;
    msg.uid = 123;
    msg.flag = 1;
    // Flag 1 runs setMyUid for uid 123; flag 0 then runs resetAll on the same module.
    module.handleMessage(&msg);
    msg.flag = 0;
    module.handleMessage(&msg);
  }
  // Every service is built; only the punch instance needs libpunchkit.so,
  // which this test program does not have beside it.
  Names created = recorder.names(Step::Create);
  EXPECT_EQ(created, Without(kCreation, "punchInstance"));
  // The recorder counts every registration in this life, with no instance created later.
  EXPECT_EQ(recorder.names(Step::Register), kRegistration);
  EXPECT_EQ(recorder.names(Step::SetMyUid), kSetMyUid);
  EXPECT_EQ(recorder.names(Step::ResetAll), kResetAll);
  // Everything created is deleted, in the fixed order.
  EXPECT_EQ(recorder.names(Step::Delete), Without(kDeletion, "punchInstance"));
  // Over this whole life the host is asked for proxy settings exactly twice.
  EXPECT_EQ(host.proxyAsks, 2);
}

// The id is the same before and after init, while the self-information store appears only with
// init.
TEST(ImModuleImp, AnswersItsIdAndStartsUninitialised) {
  ImModuleImp module;
  EXPECT_EQ(module.moduleId(), 120100u);
  EXPECT_FALSE(module.isInited());
  EXPECT_EQ(module.selfInfoStore(), nullptr);
  FakeProtocolMgr host;
  module.setProtocolMgr(&host);
  module.init();
  EXPECT_TRUE(module.isInited());
  EXPECT_NE(module.selfInfoStore(), nullptr);
  EXPECT_EQ(module.moduleId(), 120100u);
}

// Two requests without the library create the loader once. The loader stays the last creation, and
// no instance is noted.
TEST(ImModuleImp, PunchRequestWithoutTheLibraryIsSwallowedAndRetried) {
  AssemblyRecorder recorder;
  FakeProtocolMgr host;
  ImModuleImp module;
  module.setProtocolMgr(&host);
  module.init();
  // This test program has no libpunchkit.so beside it.
  module.ensurePunchInstance();
  // The second call reuses the loader and retries only the instance.
  module.ensurePunchInstance();
  Names created = recorder.names(Step::Create);
  // Nothing after the loader was created, so the failed instance left no Create entry.
  EXPECT_EQ(created.back(), "PunchLibLoader");
  EXPECT_EQ(std::count(created.begin(), created.end(), "PunchLibLoader"), 1);
}

// Drops three messages: a code-55047 answer with no packet, an answer code no route handles, and a
// type the switch does not know. Only the first logs.
TEST(ImModuleImp, UnreadableAndUnknownMessagesAreDropped) {
  FakeProtocolMgr host;
  ImModuleImp module;
  module.setProtocolMgr(&host);
  module.init();
  LogCapture cap;
  protocol::ChannelAnswerMsg answer;
  answer.code = 55047;
  module.handleMessage(&answer);
  answer.code = 1;  // no such answer: ignored
  module.handleMessage(&answer);
  // Type 77 matches no case and falls to the default branch.
  protocol::ModuleMsg unknown(77);
  module.handleMessage(&unknown);
  // A channel answer without a packet is dropped by the property service's
  // route with one line; the others are ignored.
  EXPECT_EQ(cap.size(), 1u);
  EXPECT_TRUE(cap.has(3, "[ImModuleImp::handleMessage] message 4: channel answer does not read"));
}

// An allocated-channel message reaches a watcher added to the voice manager, with payload and
// value joined as room 3.
TEST(ImModuleImp, AnAllocatedChannelReachesTheVoiceObservers) {
  struct Channels final : protocol::ImVoiceWatcher {
    void onVoiceChannelAllocated(const std::string& payload, const uint32_t& value) override {
      heard.push_back(payload + " " + std::to_string(value));
    }
    std::vector<std::string> heard;
  } channels;
  FakeProtocolMgr host;
  ImModuleImp module;
  module.setProtocolMgr(&host);
  module.init();
  module.getVoiceManager()->addWatcher(&channels);
  protocol::ChannelAllocatedMsg allocated;
  allocated.payload = "room";
  allocated.value = 3;
  module.handleMessage(&allocated);
  EXPECT_EQ(channels.heard, (std::vector<std::string>{"room 3"}));
  // The watcher lives on this test's stack, so it is removed before the test ends.
  module.getVoiceManager()->removeWatcher(&channels);
}

}  // namespace

namespace {

// Hears only the two answers the host can hand back.
class HostAnswers final : public protocol::IService150Watcher {
 public:
  // Formats each answer into one string so a case compares as a whole. Answer 19 carries the
  // pair's number and both strings.
  void onRes19(uint32_t flag, uint32_t value, uint64_t id, const protocol::Svc150StringPair& pair) override {
    heard.push_back("19 " + std::to_string(flag) + " " + std::to_string(value) + " " + std::to_string(id) + " " +
                    std::to_string(pair.n1) + " [" + pair.s1 + "][" + pair.s2 + "]");
  }
  // Answer 21 carries two ids and the pair's two strings, but not its number.
  void onRes21(uint32_t flag, uint32_t value, uint64_t id, uint64_t id2,
               const protocol::Svc150StringPair& pair) override {
    heard.push_back("21 " + std::to_string(flag) + " " + std::to_string(value) + " " + std::to_string(id) + " " +
                    std::to_string(id2) + " [" + pair.s1 + "][" + pair.s2 + "]");
  }
  std::vector<std::string> heard;
};

// Whole, cut and empty payloads for both uris. A short read still reaches the proxy with the
// fields read so far, and logs one line naming the uri.
TEST(ImModuleImp, Service150PayloadsReachTheProxyEvenWhenTheyReadShort) {
  FakeProtocolMgr host;
  ImModuleImp module;
  module.setProtocolMgr(&host);
  module.init();
  HostAnswers answers;
  module.getService150Proxy()->setWatcher(&answers);

  protocol::Svc150HostRequest request;
  request.flag = 7;
  request.value = 9;
  request.id = 11;
  request.pair.n1 = 4;
  request.pair.s1 = "head";
  request.pair.s2 = "tail";
  protocol::Service150Payload payload;
  payload.flag = 1;
  payload.value = 2;
  payload.id = 3;
  payload.id2 = 5;
  payload.pair.s1 = "x";
  // Whole serialised records. The cut case drops the last byte, so s2 reads empty while every
  // earlier field survives.
  const std::string whole5014 = sox::PacketToString(request);
  const std::string whole5526 = sox::PacketToString(payload);
  const char* shortLine5014 =
      "[ImModuleImp::handleMessage] message 1: payload of uri 5014 reads short, handed on partly filled";
  struct Case {
    uint32_t uri;
    std::string bytes;
    std::string heard;
    const char* line;  // null: none
  };
  // An empty payload gives all zeros and empty strings, which are the records' initial values.
  const Case cases[] = {
      {5014, "", "19 0 0 0 0 [][]", shortLine5014},
      {5014, whole5014.substr(0, whole5014.size() - 1), "19 7 9 11 4 [head][]", shortLine5014},
      {5014, whole5014, "19 7 9 11 4 [head][tail]", nullptr},
      {5526, whole5526, "21 1 2 3 5 [x][]", nullptr},
      {5526, "", "21 0 0 0 0 [][]",
       "[ImModuleImp::handleMessage] message 1: payload of uri 5526 reads short, handed on partly filled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heard);
    answers.heard.clear();
    LogCapture cap;
    protocol::PayloadMsg msg;
    msg.uri = c.uri;
    msg.payload = c.bytes;
    module.handleMessage(&msg);
    // Exactly one callback per message, even when nothing could be read.
    EXPECT_EQ(answers.heard, std::vector<std::string>{c.heard});
    // Whole payloads log nothing; each short one logs exactly once.
    EXPECT_EQ(cap.countContaining("reads short"), c.line ? 1u : 0u);
    if (c.line) {
      EXPECT_EQ(cap.countContaining(c.line), 1u);
    }
  }
  answers.heard.clear();
  protocol::PayloadMsg other;
  // Uri 5015 is not one of the two routed uris, so no watcher hears it.
  other.uri = 5015;
  module.handleMessage(&other);
  EXPECT_TRUE(answers.heard.empty());
  // answers is destroyed before module, so the proxy's watcher pointer is cleared first.
  module.getService150Proxy()->setWatcher(nullptr);
}

// The registry appears with init and goes with the module. A later module creates a new one.
TEST(ImModuleImp, TheTimerRegistryLivesAsLongAsTheModule) {
  FakeProtocolMgr host;
  // Holds only if no earlier test left a module alive.
  ASSERT_FALSE(protocol::WinTimerRegistry::Exists());
  {
    ImModuleImp module;
    module.setProtocolMgr(&host);
    module.init();
    EXPECT_TRUE(protocol::WinTimerRegistry::Exists());
  }
  EXPECT_FALSE(protocol::WinTimerRegistry::Exists());
  // next stays alive to the end of the test, and its registry goes with it.
  ImModuleImp next;
  next.setProtocolMgr(&host);
  next.init();
  EXPECT_TRUE(protocol::WinTimerRegistry::Exists());
}

}  // namespace

namespace {

// The module's teardown must clear a process-wide slot that points at its store, even though
// outside code set that slot.
TEST(ImModuleImp, NoProcessWidePointerOutlivesItsObject) {
  FakeProtocolMgr host;
  {
    ImModuleImp module;
    module.setProtocolMgr(&host);
    module.init();
    // Published from outside the module, after init.
    protocol::ProcessWide<protocol::SelfInfoStore>::Set(module.selfInfoStore());
  }
  EXPECT_EQ(protocol::ProcessWide<protocol::SelfInfoStore>::Get(), nullptr);
}

}  // namespace

namespace {

// The forwarding and troubleshooting services exist while the module lives. The retry manager's
// static instance goes away with it.
TEST(ImModuleImp, OffersTheEngineServicesWhileItLives) {
  FakeProtocolMgr host;
  {
    ImModuleImp module;
    module.setProtocolMgr(&host);
    module.init();
    EXPECT_NE(module.getForwardToPeer(), nullptr);
    EXPECT_NE(module.getTroubleShot(), nullptr);
    // The retry manager is reached through its own static instance rather than a getter.
    EXPECT_NE(protocol::CImRetryManager::Instance(), nullptr);
  }
  EXPECT_EQ(protocol::CImRetryManager::Instance(), nullptr);
}

}  // namespace

namespace {

// A URI that two tables register would silently go to the later one, which
// would then also inherit the earlier row's acceptance of peer packets.
TEST(ImModuleImp, TheGroupListObservesTheGroupProperties) {
  FakeProtocolMgr host;
  ImModuleImp module;
  module.setProtocolMgr(&host);
  module.init();
  // A null result here means a getter returned an object of some other class.
  auto* props = dynamic_cast<protocol::gprops::CGProperty*>(module.getGProperty());
  auto* list = dynamic_cast<protocol::glist::CGroupList*>(module.getGroupList());
  ASSERT_NE(props, nullptr);
  ASSERT_NE(list, nullptr);
  // The group list's property watcher must be added to the property service by init.
  EXPECT_TRUE(props->hasWatcher(list->propsWatcher()));
}

TEST(ImModuleImp, NoUriIsRegisteredByTwoTables) {
  // Capture starts before init and runs through destruction, so any duplicate line from
  // registration is seen.
  LogCapture cap;
  FakeProtocolMgr host;
  {
    ImModuleImp module;
    module.setProtocolMgr(&host);
    module.init();
  }
  // Counts level-4 lines carrying that text; none may appear.
  EXPECT_EQ(cap.count(4, "dupicate form entry"), 0u);
}

}  // namespace
