// Every getter of the module a host loads answers its service, from the
// first getModule on and again after a release.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "chatcore/buddy_list.h"
#include "chatcore/im_login.h"
#include "chatcore/im_module.h"
#include "chatcore/module_msg.h"
#include "host/module_library.h"
#include "tests/support/null_host.h"

namespace {

using chatcore_host::ModuleLibrary;

// One table row: the getter's name for failure messages, and a captureless lambda, converted to a
// function pointer, that returns the service as an untyped pointer so getters with different
// return types share one table.
struct Getter {
  const char* name;
  const void* (*get)(protocol::ImModule*);
};

// Every getter of ImModule, in slot order.
const std::vector<Getter>& Getters() {
  // Built once on first use and shared by both tests; CheckAll reports in the order of these rows.
  static const std::vector<Getter> getters = {
      {"getBuddyList", [](protocol::ImModule* m) -> const void* { return m->getBuddyList(); }},
      {"getWaitCheckList", [](protocol::ImModule* m) -> const void* { return m->getWaitCheckList(); }},
      {"getRecentConnList", [](protocol::ImModule* m) -> const void* { return m->getRecentConnList(); }},
      {"getImChat", [](protocol::ImModule* m) -> const void* { return m->getImChat(); }},
      {"getBuddySearch", [](protocol::ImModule* m) -> const void* { return m->getBuddySearch(); }},
      {"getImLogin", [](protocol::ImModule* m) -> const void* { return m->getImLogin(); }},
      {"getImLbsLogin", [](protocol::ImModule* m) -> const void* { return m->getImLbsLogin(); }},
      {"getSysMsg", [](protocol::ImModule* m) -> const void* { return m->getSysMsg(); }},
      {"getBlackList", [](protocol::ImModule* m) -> const void* { return m->getBlackList(); }},
      {"getBlackListUinfo", [](protocol::ImModule* m) -> const void* { return m->getBlackListUinfo(); }},
      {"getBlockList", [](protocol::ImModule* m) -> const void* { return m->getBlockList(); }},
      {"getWorkLogin", [](protocol::ImModule* m) -> const void* { return m->getWorkLogin(); }},
      {"getWorkChanel", [](protocol::ImModule* m) -> const void* { return m->getWorkChanel(); }},
      {"getWorkSet", [](protocol::ImModule* m) -> const void* { return m->getWorkSet(); }},
      {"getWorkOther", [](protocol::ImModule* m) -> const void* { return m->getWorkOther(); }},
      {"getAddBuddy", [](protocol::ImModule* m) -> const void* { return m->getAddBuddy(); }},
      {"getUInfo", [](protocol::ImModule* m) -> const void* { return m->getUInfo(); }},
      {"getGetImId", [](protocol::ImModule* m) -> const void* { return m->getGetImId(); }},
      {"getHeadPhoto", [](protocol::ImModule* m) -> const void* { return m->getHeadPhoto(); }},
      {"getGofflineAction", [](protocol::ImModule* m) -> const void* { return m->getGofflineAction(); }},
      {"getGofflineMsg", [](protocol::ImModule* m) -> const void* { return m->getGofflineMsg(); }},
      {"getGmemberInfo", [](protocol::ImModule* m) -> const void* { return m->getGmemberInfo(); }},
      {"getGInfo", [](protocol::ImModule* m) -> const void* { return m->getGInfo(); }},
      {"getGInfoWatchers", [](protocol::ImModule* m) -> const void* { return m->getGInfoWatchers(); }},
      {"getGroupList", [](protocol::ImModule* m) -> const void* { return m->getGroupList(); }},
      {"getGOwner", [](protocol::ImModule* m) -> const void* { return m->getGOwner(); }},
      {"getGSearchAction", [](protocol::ImModule* m) -> const void* { return m->getGSearchAction(); }},
      {"getSearchAction", [](protocol::ImModule* m) -> const void* { return m->getSearchAction(); }},
      {"getIMSearch", [](protocol::ImModule* m) -> const void* { return m->getIMSearch(); }},
      {"getMulChatManager", [](protocol::ImModule* m) -> const void* { return m->getMulChatManager(); }},
      {"getGChat", [](protocol::ImModule* m) -> const void* { return m->getGChat(); }},
      {"getGUserStats", [](protocol::ImModule* m) -> const void* { return m->getGUserStats(); }},
      {"getStoreGTopic", [](protocol::ImModule* m) -> const void* { return m->getStoreGTopic(); }},
      {"getGChatMsgCache", [](protocol::ImModule* m) -> const void* { return m->getGChatMsgCache(); }},
      {"getQASystem", [](protocol::ImModule* m) -> const void* { return m->getQASystem(); }},
      {"getPluginService", [](protocol::ImModule* m) -> const void* { return m->getPluginService(); }},
      {"getMsgSecure", [](protocol::ImModule* m) -> const void* { return m->getMsgSecure(); }},
      {"getGProperty", [](protocol::ImModule* m) -> const void* { return m->getGProperty(); }},
      {"getReqTimeout", [](protocol::ImModule* m) -> const void* { return m->getReqTimeout(); }},
      {"getP2PUi", [](protocol::ImModule* m) -> const void* { return m->getP2PUi(); }},
      {"getP2PVideo", [](protocol::ImModule* m) -> const void* { return m->getP2PVideo(); }},
      {"getGTopicMsgManager", [](protocol::ImModule* m) -> const void* { return m->getGTopicMsgManager(); }},
      {"getVoiceManager", [](protocol::ImModule* m) -> const void* { return m->getVoiceManager(); }},
      {"getForwardToPeer", [](protocol::ImModule* m) -> const void* { return m->getForwardToPeer(); }},
      {"getGameInfoCollector", [](protocol::ImModule* m) -> const void* { return m->getGameInfoCollector(); }},
      {"getTroubleShot", [](protocol::ImModule* m) -> const void* { return m->getTroubleShot(); }},
      {"getIMAppChat", [](protocol::ImModule* m) -> const void* { return m->getIMAppChat(); }},
      {"getContact", [](protocol::ImModule* m) -> const void* { return m->getContact(); }},
      {"getAppStatus", [](protocol::ImModule* m) -> const void* { return m->getAppStatus(); }},
      {"getDataService", [](protocol::ImModule* m) -> const void* { return m->getDataService(); }},
      {"getApp18Client", [](protocol::ImModule* m) -> const void* { return m->getApp18Client(); }},
      {"getAcctSafe", [](protocol::ImModule* m) -> const void* { return m->getAcctSafe(); }},
      {"getVipInfo", [](protocol::ImModule* m) -> const void* { return m->getVipInfo(); }},
      {"getVipExpression", [](protocol::ImModule* m) -> const void* { return m->getVipExpression(); }},
      {"getGeneralApp", [](protocol::ImModule* m) -> const void* { return m->getGeneralApp(); }},
      {"getVipOnlinePrivilege", [](protocol::ImModule* m) -> const void* { return m->getVipOnlinePrivilege(); }},
      {"getService169Proxy", [](protocol::ImModule* m) -> const void* { return m->getService169Proxy(); }},
      {"getService150Proxy", [](protocol::ImModule* m) -> const void* { return m->getService150Proxy(); }},
      {"getErrorListeners", [](protocol::ImModule* m) -> const void* { return m->getErrorListeners(); }},
  };
  return getters;
}

// Each test constructs its own ModuleLibrary over the built library and releases the module in
// TearDown, so every test begins without a live module.
class ModuleGetters : public testing::Test {
 protected:
  // ASSERT in SetUp stops the test before its body when the library or any export was not found,
  // and prints the loader's reason.
  void SetUp() override { ASSERT_TRUE(lib_.ok()) << lib_.error(); }
  void TearDown() override { lib_.releaseModule(); }

  // The path comes from the CHATCORE_BIN_DIR macro, so the library is loaded from the build tree
  // and not from an installed copy.
  ModuleLibrary lib_{(std::filesystem::path(CHATCORE_BIN_DIR) / "libchatcore.so").string()};
  // The host handed to getModule in both tests.
  testhost::NullHost host_;
};

// Non-null for every getter, and the same answer on every call.
std::vector<const void*> CheckAll(protocol::ImModule* module) {
  std::vector<const void*> seen;
  for (const Getter& g : Getters()) {
    // This first answer is what the second call is compared with and what the caller gets back.
    const void* first = g.get(module);
    EXPECT_NE(first, nullptr) << g.name;
    EXPECT_EQ(g.get(module), first) << g.name;
    seen.push_back(first);
  }
  return seen;
}

TEST_F(ModuleGetters, EveryGetterAnswersALiveServiceAfterGetModule) {
  // getModule with a host both starts the module and returns it; ASSERT stops here on null, since
  // every later line dereferences module.
  protocol::ImModule* module = lib_.getModule(&host_);
  ASSERT_NE(module, nullptr);
  // The module is already initialised when getModule returns, before any getter is called.
  ASSERT_TRUE(module->isInited());
  // Pins the table at 59 rows; adding or removing a row needs this count changed with it.
  EXPECT_EQ(Getters().size(), 59u);
  std::vector<const void*> seen = CheckAll(module);
  // The services answer: nobody is logged in, the buddy list has its default folder.
  EXPECT_FALSE(module->getImLogin()->isLoggedIn());
  // A non-empty default folder key shows the buddy-list service already holds data right after
  // getModule.
  EXPECT_FALSE(module->getBuddyList()->getDefaultFolderKey().empty());
  // Each getter reaches its own object.
  std::set<const void*> distinct(seen.begin(), seen.end());
  // A set drops duplicates, so equal sizes mean no two getters returned the same pointer.
  EXPECT_EQ(distinct.size(), seen.size());
}

TEST_F(ModuleGetters, AReleasedModuleIsFollowedByANewOneWithEveryServiceAgain) {
  protocol::ImModule* first = lib_.getModule(&host_);
  ASSERT_NE(first, nullptr);
  // A second host, used only to show that a later getModule call does not depend on its host
  // argument.
  testhost::NullHost other;
  // A later getModule, even with another host, returns the module already started and not a second
  // one.
  EXPECT_EQ(lib_.getModule(&other), first);
  CheckAll(first);
  // After release the library must build a new module: getModule returns non-null again and every
  // getter answers anew.
  lib_.releaseModule();
  protocol::ImModule* second = lib_.getModule(&host_);
  ASSERT_NE(second, nullptr);
  // Checked on the new module only; its pointer may or may not equal first, since only non-null is
  // asserted.
  CheckAll(second);
  // The new module starts logged out.
  EXPECT_FALSE(second->getImLogin()->isLoggedIn());
}

}  // namespace
