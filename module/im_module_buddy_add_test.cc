/*
 * Checks several things about an initialised module. It answers the search, add and list getters.
 * Its black and block list getters point at the process-wide lists. Those lists empty on logout
 * and are unset once the module is destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "buddies/wait_check_list.h"
#include "chatcore/module_msg.h"
#include "module/im_module_imp.h"
#include "engine/process_wide.h"
#include "tests/support/null_host.h"
#include "tests/support/temp_data_dir.h"

namespace {

using protocol::ImModuleImp;
using protocol::ProcessWide;
using protocol::im::CCDoBlackList;
using protocol::im::CCDoBlockList;

TEST(ImModuleBuddyAdd, OffersTheSearchAddAndListServicesAndTheProcessWideLists) {
  TempDataDir dataDir;
  testhost::NullHost host;
  {
    ImModuleImp module;
    module.setProtocolMgr(&host);
    module.init();
    EXPECT_NE(module.getWaitCheckList(), nullptr);
    EXPECT_NE(module.getBuddySearch(), nullptr);
    EXPECT_NE(module.getBlackList(), nullptr);
    EXPECT_NE(module.getBlackListUinfo(), nullptr);
    EXPECT_NE(module.getBlockList(), nullptr);
    EXPECT_NE(module.getWorkChanel(), nullptr);
    EXPECT_NE(module.getAddBuddy(), nullptr);
    // Both interfaces of the black list lead to the process-wide one.
    CCDoBlackList* black = ProcessWide<CCDoBlackList>::Get();
    ASSERT_NE(black, nullptr);
    // Each cast compares the matching base subobject, since one object serves two getters through
    // different interfaces.
    EXPECT_EQ(static_cast<protocol::IBlackListHost*>(black), module.getBlackList());
    EXPECT_EQ(static_cast<protocol::IBlackUInfoHost*>(black), module.getBlackListUinfo());
    CCDoBlockList* block = ProcessWide<CCDoBlockList>::Get();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<protocol::IBlockListHost*>(block), module.getBlockList());

    // Logout empties both lists through the buddy list's reset.
    protocol::OwnUidMsg own;
    // Flag 1 routes to setMyUid with uid 100, before the lists are filled.
    own.uid = 100;
    own.flag = 1;
    module.handleMessage(&own);
    // Fill the two lists that IsInBlackOrShieldList consults, with uid 5 and uid 6.
    black->SetBlackList({5});
    block->SetShieldList({6});
    EXPECT_TRUE(protocol::im::IsInBlackOrShieldList(5));
    EXPECT_TRUE(protocol::im::IsInBlackOrShieldList(6));
    // Flag 0 routes to resetAll, which is the path that must clear both lists.
    own.flag = 0;
    module.handleMessage(&own);
    EXPECT_FALSE(protocol::im::IsInBlackOrShieldList(5));
    EXPECT_FALSE(protocol::im::IsInBlackOrShieldList(6));
  }
  // Once the module is destroyed, both process-wide slots are null and the lookup answers false
  // again.
  EXPECT_EQ(ProcessWide<CCDoBlackList>::Get(), nullptr);
  EXPECT_EQ(ProcessWide<CCDoBlockList>::Get(), nullptr);
  EXPECT_FALSE(protocol::im::IsInBlackOrShieldList(5));
}

}  // namespace
