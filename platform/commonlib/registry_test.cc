/*
 * Tests the registry look-up. One table pairs JSON documents with their expected result and text.
 * Separate tests cover case-blind matching of all three names, and the file reader's missing,
 * present and oversized cases. Each table case starts `text` at a sentinel to show that failures
 * leave it unchanged.
 */
#include "platform/commonlib/registry.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using commonlib::registry::QueryStringValue;
using commonlib::registry::QueryStringValueIn;
using commonlib::registry::RegResult;

constexpr char kRoot[] = "HKEY_LOCAL_MACHINE";
constexpr char kKey[] = "SOFTWARE\\Vendor\\Game";

// Nests a value object under the root, key and value name the tests query. The raw literal's
// doubled backslash is the JSON escape for the single backslash in kKey.
std::string Doc(const std::string& value) {
  return std::string(R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Vendor\\Game": {"InstallPath": )") + value + "}}}";
}

TEST(RegistryTest, ReadsStringValuesAndRefusesTheRest) {
  struct Case {
    std::string json;
    RegResult result;
    std::u16string text;
  } cases[] = {
      {Doc(R"({"type": "REG_SZ", "data": "/games/wow/"})"), RegResult::kOk, u"/games/wow/"},
      {Doc(R"({"type": "REG_EXPAND_SZ", "data": "%HOME%/wow"})"), RegResult::kOk, u"%HOME%/wow"},
      {Doc(R"({"type": "REG_SZ", "data": "/sp\u00e4ter/"})"), RegResult::kOk, u"/sp\u00e4ter/"},
      {Doc(R"({"type": "REG_DWORD", "data": "1"})"), RegResult::kWrongType, u""},
      {Doc(R"({"type": "REG_SZ", "data": 5})"), RegResult::kWrongType, u""},
      {Doc(R"({"data": "/x"})"), RegResult::kWrongType, u""},
      {Doc(R"("/x")"), RegResult::kNoValue, u""},
      {Doc(R"({"type": "REG_SZ", "data": ")" + std::string(259, 'a') + "\"}"), RegResult::kOk,
       std::u16string(259, u'a')},
      {Doc(R"({"type": "REG_SZ", "data": ")" + std::string(260, 'a') + "\"}"), RegResult::kTooLong, u""},
      {R"({"HKEY_LOCAL_MACHINE": {}})", RegResult::kNoKey, u""},
      {R"({"HKEY_CURRENT_USER": {"SOFTWARE\\Vendor\\Game": {}}})", RegResult::kNoKey, u""},
      {R"({"HKEY_LOCAL_MACHINE": {"SOFTWARE\\Vendor\\Game": {"Other": {}}}})", RegResult::kNoValue, u""},
      {R"({"HKEY_LOCAL_MACHINE": )", RegResult::kParseError, u""},
      {"[1, 2]", RegResult::kNoKey, u""},
  };
  for (const Case& c : cases) {
    // Truncated so the long 260-character cases keep the trace short.
    SCOPED_TRACE(c.json.substr(0, 120));
    // The sentinel must survive every non-kOk case.
    std::u16string text = u"untouched";
    EXPECT_EQ(QueryStringValueIn(c.json, kRoot, kKey, "InstallPath", text), c.result);
    EXPECT_EQ(text, c.result == RegResult::kOk ? c.text : u"untouched");
  }
}

TEST(RegistryTest, NamesMatchIgnoringCase) {
  std::u16string text;
  // Every name is passed in a different letter case from the stored one.
  EXPECT_EQ(QueryStringValueIn(Doc(R"({"type": "REG_SZ", "data": "/g/"})"), "hkey_local_machine",
                               "software\\vendor\\GAME", "installpath", text),
            RegResult::kOk);
  EXPECT_EQ(text, u"/g/");
}

TEST(RegistryTest, ReadsTheFileInTheDataFolderUpToItsBound) {
  const auto dir = std::filesystem::temp_directory_path() / ("registry_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::u16string text;
  // The file does not exist yet.
  EXPECT_EQ(QueryStringValue(dir, kRoot, kKey, "InstallPath", text), RegResult::kNoFile);
  std::ofstream(dir / "registry.json") << Doc(R"({"type": "REG_SZ", "data": "/g/"})");
  EXPECT_EQ(QueryStringValue(dir, kRoot, kKey, "InstallPath", text), RegResult::kOk);
  EXPECT_EQ(text, u"/g/");
  // Padding beyond the bound makes the file unreadable, valid or not.
  std::ofstream(dir / "registry.json", std::ios::app) << std::string(commonlib::registry::kMaxRegistryFileBytes, ' ');
  // The document plus 1048576 spaces exceeds the bound by the document's own length. Trailing
  // spaces would still parse, so this kNoFile can only come from the size check.
  EXPECT_EQ(QueryStringValue(dir, kRoot, kKey, "InstallPath", text), RegResult::kNoFile);
  std::filesystem::remove_all(dir);
}

}  // namespace
