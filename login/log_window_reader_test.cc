#include "login/log_window_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/limits.h"

namespace protocol {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A log line as the module writes it, stamped on 12 June at hh:mm:00.
std::string Line(int hour, int minute, const std::string& text = "info  - x", const char* month = "Jun") {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "Sat %s 12 %02d:%02d:00 2021:", month, hour, minute);
  return stamp + text + "\n";
}

File FileWith(const std::string& content) {
  File f(std::tmpfile());
  std::fwrite(content.data(), 1, content.size(), f.get());
  std::rewind(f.get());
  return f;
}

// One line a minute from hh:mm, `count` of them.
std::vector<std::string> Minutes(int hour, int minute, int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back(Line(hour + (minute + i) / 60, (minute + i) % 60));
  return lines;
}

std::string Join(const std::vector<std::string>& lines, size_t from = 0, size_t to = std::string::npos) {
  std::string out;
  for (size_t i = from; i < lines.size() && i < to; ++i) out += lines[i];
  return out;
}

TEST(LogWindowReader, TakesFromTheFirstExaminedLineAtOrAfterTheStartToTheEnd) {
  // 08:50 ... 09:10: the start is among the first eleven lines, all examined.
  const std::vector<std::string> lines = Minutes(8, 50, 21);
  File f = FileWith(Join(lines));
  const LogWindow w = LogWindowReader::Read(f.get(), "Jun 12 09:00:00", "", 1000, 0);
  EXPECT_EQ(w.text, Join(lines, 10));
  EXPECT_FALSE(w.mayContinue);
  EXPECT_EQ(std::ftell(f.get()), static_cast<long>(Join(lines).size()));
}

TEST(LogWindowReader, ExaminesOnlyEverySixthLineAfterTheFirstEleven) {
  // 08:00 ... 08:59 from 08:30: lines 11-15 are passed over, then 16, 22, 28
  // and 34 examined; 08:34 is the first examined line in the window.
  const std::vector<std::string> lines = Minutes(8, 0, 60);
  File f = FileWith(Join(lines));
  const LogWindow w = LogWindowReader::Read(f.get(), "Jun 12 08:30:00", "", 1000, 0);
  EXPECT_EQ(w.text, Join(lines, 34));
}

TEST(LogWindowReader, StopsBeforeTheFirstExaminedLineAfterTheEnd) {
  const std::vector<std::string> lines = Minutes(9, 0, 10);
  File f = FileWith(Join(lines));
  const LogWindow w = LogWindowReader::Read(f.get(), "Jun 12 09:02:00", "Jun 12 09:05:00", 1000, 0);
  EXPECT_EQ(w.text, Join(lines, 2, 6));
  // Months compare by number, whatever the year.
  File g = FileWith(Line(9, 0, "x", "May") + Line(9, 0, "y", "Jul") + Line(9, 0, "z", "Aug"));
  EXPECT_EQ(LogWindowReader::Read(g.get(), "Jun 30 23:59:59", "Jul 31 00:00:00", 1000, 0).text,
            Line(9, 0, "y", "Jul"));
}

TEST(LogWindowReader, UnstampedLinesAreTakenInsideTheWindow) {
  const std::string content = "continued text\n" + Line(9, 0) + "  more of it\n" + Line(9, 1);
  File f = FileWith(content);
  const LogWindow w = LogWindowReader::Read(f.get(), "Jun 12 09:00:00", "", 1000, 0);
  EXPECT_EQ(w.text, content.substr(std::string("continued text\n").size()));
  // No stamped line before the start was met: the window may begin earlier.
  EXPECT_TRUE(w.mayContinue);
}

TEST(LogWindowReader, KeepsWithinMaxLinesAndTheByteBudget) {
  const std::vector<std::string> lines = Minutes(9, 0, 30);
  File f = FileWith(Join(lines));
  EXPECT_EQ(LogWindowReader::Read(f.get(), "Jun 12 09:00:00", "", 4, 0).text, Join(lines, 0, 4));
  // The next read goes on from where the last one stopped.
  EXPECT_EQ(LogWindowReader::Read(f.get(), "Jun 12 09:00:00", "", 2, 0).text, Join(lines, 4, 6));

  // Long lines arrive in reads of 1019 characters; the budget counts bytes.
  const std::string longText(3000, 'L');
  std::string content;
  for (int i = 0; i < 400; ++i) content += Line(9, 0, longText);
  File g = FileWith(content);
  const LogWindow big = LogWindowReader::Read(g.get(), "Jun 12 09:00:00", "", 100000, 0);
  EXPECT_GE(big.text.size(), LogWindowReader::kMaxBytes);
  EXPECT_LT(big.text.size(), LogWindowReader::kMaxBytes + 1019);
  EXPECT_EQ(big.text, content.substr(0, big.text.size()));

  File h = FileWith(content);
  const LogWindow rest = LogWindowReader::Read(h.get(), "Jun 12 09:00:00", "", 100000, 500000);
  EXPECT_GE(rest.text.size(), 12000u);
  EXPECT_LT(rest.text.size(), 12000u + 1019);
  File k = FileWith(content);
  const LogWindow none = LogWindowReader::Read(k.get(), "Jun 12 09:00:00", "", 100000, 512001);
  EXPECT_EQ(none.text, "");
  EXPECT_FALSE(none.mayContinue);
}

TEST(LogWindowReader, MalformedTimesAnswerWithAnErrorText) {
  struct Case {
    const char* from;
    const char* to;
    const char* text;
  };
  const Case cases[] = {
      {"Jun 12 09:", "", "Bad from time: Jun 12 09:"},
      {"Foo 12 09:00:00", "", "Bad mon in from time: Foo 12 09:00:00 [Foo]"},
      {"Jun 12 09:00:00", "Jun 12", "Bad end time: Jun 12"},
      {"Jun 12 09:00:00", "jun 12 10:00:00", "Bad mon in end time: jun 12 10:00:00 [jun]"},
  };
  for (const Case& c : cases) {
    File f = FileWith(Line(9, 0));
    const LogWindow w = LogWindowReader::Read(f.get(), c.from, c.to, 10, 0);
    EXPECT_EQ(w.text, c.text);
    EXPECT_FALSE(w.mayContinue);
  }
}

TEST(LogWindowReader, ReadsABoundedAmountAndTellsWhereItStopped) {
  // A window after every line of a big file: reading stops at the bound, and
  // the file position is where a next query goes on.
  std::string content;
  while (content.size() < 2 * kMaxLogScanBytes) content += Line(8, 0, "info  - " + std::string(200, 'p'));
  File f = FileWith(content);
  const LogWindow w = LogWindowReader::Read(f.get(), "Jun 12 09:00:00", "", 1000, 0);
  EXPECT_TRUE(w.text.empty());
  EXPECT_FALSE(w.mayContinue);
  const long at = std::ftell(f.get());
  EXPECT_GE(at, static_cast<long>(kMaxLogScanBytes));
  EXPECT_LT(at, static_cast<long>(kMaxLogScanBytes + 1024));
}

}  // namespace
}  // namespace protocol
