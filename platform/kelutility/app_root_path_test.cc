#include "platform/kelutility/app_root_path.h"

#include <gtest/gtest.h>

TEST(AppRootPath, IsTheFolderOfTheBinaryThisCodeIsLinkedInto) {
  // Linked statically into this test program, so its folder.
  std::filesystem::path expected = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(KelUtility::appRootPath(), expected);
  EXPECT_TRUE(KelUtility::appRootPath().is_absolute());
}
