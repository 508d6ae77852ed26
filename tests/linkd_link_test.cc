// The login controller's front link over loopback: the port that answered
// last is tried first, and a send on a closed link tells the owner first.

#include <gtest/gtest.h>

#include "engine/win_event_handler.h"
#include "login/im_linkd_multi_port_link.h"
#include "testserver/loopback_server.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"

namespace {

using linktest::ClosedPort;
using linktest::RecordingDispatcher;
using linktest::RecordingSink;
using linktest::Until;
using protocol::im::CImLinkdMultiPortLink;

const uint32_t kLoopback = strand::TextToIp("127.0.0.1");

class LinkdLinkTest : public ::testing::Test {
 protected:
  ~LinkdLinkTest() override {
    link.reset();
    strand::UnregEvHandler(&bridge);
  }

  LogCapture cap;
  protocol::WinEventHandler bridge;
  RecordingDispatcher dispatcher;
  RecordingSink sink;
  testserver::LoopbackServer server;
  std::unique_ptr<CImLinkdMultiPortLink> link = std::make_unique<CImLinkdMultiPortLink>(&sink, &dispatcher, &bridge);
};

TEST_F(LinkdLinkTest, PortThatAnsweredLastMovesToTheBackOfTheCallersList) {
  const uint16_t good = server.tcp().port();
  const uint16_t a = ClosedPort(), b = ClosedPort();
  // Nothing connected yet: the list stays as it is.
  std::vector<uint16_t> ports = {good, a, b};
  ASSERT_TRUE(link->open(kLoopback, ports, &bridge));
  EXPECT_EQ(ports, (std::vector<uint16_t>{good, a, b}));
  ASSERT_TRUE(Until([&] { return link->isConnected(); }));
  EXPECT_EQ(link->lastPort(), good);
  EXPECT_EQ(link->ownerTag(), 5380u);

  link->close();
  std::vector<uint16_t> again = {a, good, b};
  ASSERT_TRUE(link->open(kLoopback, again, &bridge));
  EXPECT_EQ(again, (std::vector<uint16_t>{a, b, good}));
  ASSERT_TRUE(Until([&] { return link->isConnected(); }));
  // Only the port that answered was tried.
  EXPECT_EQ(sink.count("reconnecting"), 2u);
  EXPECT_TRUE(Until([&] { return server.script().accepts() == 2; }));
}

TEST_F(LinkdLinkTest, SendOnAClosedLinkTellsTheOwnerAndDropsThePacket) {
  EXPECT_FALSE(linktest::SendRequest(*link, 791, ""));
  EXPECT_EQ(sink.count("closed"), 1u);
  std::vector<uint16_t> ports = {server.tcp().port()};
  ASSERT_TRUE(link->open(kLoopback, ports, &bridge));
  // Buffered while connecting, sent once connected.
  EXPECT_TRUE(linktest::SendRequest(*link, 791, "ab"));
  ASSERT_TRUE(Until([&] { return server.script().count(791) == 1; }));
  EXPECT_EQ(sink.count("closed"), 1u);
}

}  // namespace
