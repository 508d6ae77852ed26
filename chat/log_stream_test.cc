/*
 * Checks that appends stay in the 512-character buffer up to 511 characters and double a heap
 * buffer past that, and that exactly one line reaches the log sink when the stream is destroyed.
 */
#include "chat/log_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kelbase.h"

namespace protocol::im {
namespace {

TEST(LogStream, GrowsFromItsBufferByDoublingAndLogsOnceAtTheEnd) {
  std::vector<std::string> lines;
  kelbase::SetLogSink([&](int level, std::string_view line) {
    EXPECT_EQ(level, 1);
    lines.emplace_back(line);
  });
  {
    LogStream log("im_search.cc", 7, "protocol::im::IMSearch::GetImChatMsgs");
    log << u"bid=[" << 4294967295u << u"]";
    EXPECT_EQ(log.text(), u"bid=[4294967295]");
    EXPECT_EQ(log.capacity(), 512u);
    // 495 'x' bring the text from 16 to 511 characters.
    log << std::u16string(511 - log.text().size(), u'x');
    EXPECT_EQ(log.capacity(), 512u) << "511 characters and the terminator still fit";
    log << u"y";
    EXPECT_EQ(log.capacity(), 1024u);
    // 2512 characters plus the terminator need 2513, so 1024 doubles twice to reach 4096.
    log << std::u16string(2000, u'z');
    EXPECT_EQ(log.capacity(), 4096u);
    EXPECT_EQ(log.text().size(), 2512u);
    EXPECT_TRUE(lines.empty());
  }
  kelbase::SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[1] ImMsg protocol::im::IMSearch::GetImChatMsgs (im_search.cc:7) bid=[4294967295]xx"),
            std::string::npos);
}

}  // namespace
}  // namespace protocol::im
