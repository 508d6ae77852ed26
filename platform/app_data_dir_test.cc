/*
 * Runs every variable combination under one temporary root and checks which rule wins and that the
 * folder gets created.
 */
#include "platform/app_data_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/temp_data_dir.h"

namespace {

std::filesystem::path TempRoot() {
  // The process id keeps concurrent test runs from sharing a root.
  return std::filesystem::temp_directory_path() / ("chatcore_appdata_" + std::to_string(getpid()));
}

TEST(AppDataDir, FollowsTheFolderRulesInOrderAndCreatesTheFolder) {
  std::filesystem::path root = TempRoot();
  // Cleared first, so is_directory can only pass if GetUserAppDataDir made the folder.
  std::filesystem::remove_all(root);
  struct Case {
    const char* data;
    const char* xdg;
    const char* home;
    std::filesystem::path want;
  } cases[] = {
      {"D", "X", "H", root / "D"},
      {"", "X", "H", root / "X"},  // empty counts as unset
      {nullptr, "X", "H", root / "X"},
      {nullptr, nullptr, "H", root / "H/.local/share"},
      {nullptr, "", "H", root / "H/.local/share"},
  };
  for (const Case& c : cases) {
    auto full = [&](const char* v) -> std::optional<std::string> {
      if (!v) return std::nullopt;
      // Empty stays empty rather than becoming the root, to test that empty counts as unset.
      return *v ? (root / v).string() : std::string();
    };
    auto d = full(c.data), x = full(c.xdg), h = full(c.home);
    ScopedEnv e1("CHATCORE_DATA_DIR", d ? d->c_str() : nullptr);
    ScopedEnv e2("XDG_DATA_HOME", x ? x->c_str() : nullptr);
    ScopedEnv e3("HOME", h ? h->c_str() : nullptr);
    std::filesystem::path got = commonlib::ufile::GetUserAppDataDir();
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(std::filesystem::is_directory(got)) << got;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
