// docs/host.md names every line the host prints: the first word of each
// line the host's sources start (`out_("word ...`, `"word" + ...`,
// `"word key=...`) appears in it in backticks, as `word` or `word ...`.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrintedLinesDoc, DocsHostMdNamesEveryLineTheHostPrints) {
  const fs::path top = fs::path(CHATCORE_README).parent_path();
  const std::string doc = Contents(top / "docs" / "host.md");
  ASSERT_FALSE(doc.empty());
  const std::regex start(R"re(out_\((?:std::string\()?"([a-z][a-z0-9-]*))re"
                         R"re(|"([a-z][a-z0-9-]*)"\s*\+)re"
                         R"re(|"([a-z][a-z0-9-]*) [a-z0-9]+=)re");
  std::set<std::string> words;
  for (const auto& entry : fs::directory_iterator(top / "host")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".cc" || name.ends_with("_test.cc")) continue;
    const std::string text = Contents(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), start), end; it != end; ++it) {
      for (size_t group = 1; group <= 3; ++group) {
        if ((*it)[group].matched) words.insert((*it)[group].str());
      }
    }
  }
  // The scan sees the lines: not finding these would mean it missed them.
  for (const char* known : {"chatmsg", "receipt", "error", "svc150res", "ginforoleadd", "video-camera-sent"}) {
    EXPECT_TRUE(words.count(known)) << known;
  }
  for (const std::string& word : words) {
    EXPECT_TRUE(doc.find("`" + word + " ") != std::string::npos || doc.find("`" + word + "`") != std::string::npos)
        << "docs/host.md does not name the line `" << word << "`";
  }
}

}  // namespace
