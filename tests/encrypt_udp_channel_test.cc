// The encrypted UDP channel against its test server over loopback: the login
// in the 3351 envelope, the port order of the 15 s retries and the 30 s pings.

#include <gtest/gtest.h>

#include "engine/form_table.h"
#include "engine/module_win_data_handler.h"
#include "engine/win_event_handler.h"
#include "udp/encrypt_udp_multi_port_channel.h"
#include "udp/udp_packets.h"
#include "testserver/encrypt_udp_server.h"
#include "tests/support/bytes.h"
#include "tests/support/link_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/strand_settle.h"

namespace {

using namespace protocol;
using namespace protocol::channel;
using linktest::Until;
using testserver::EncryptUdpServer;
using testserver::WireReader;

// URI of the login response; the dispatcher routes it to LoginAnswer::OnUdpLoginRes, and that call
// is the only thing in these tests that marks the channel logged in.
constexpr uint32_t kLoginRes = 4375;
// Sixteen bytes shared by server and channel; the second test shows that a 15-byte prefix of it
// makes Send return false.
const std::string kKey = Bytes("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

// A one-field body, enough for the form table to unpack the login answer before it calls the
// handler.
struct Word : sox::Marshallable {
  void marshal(sox::Pack& pk) const override { pk << value; }
  void unmarshal(const sox::Unpack& up) override { up >> value; }
  uint32_t value = 0;
};

// Stands in for the login controller's handler of URI 4375.
class LoginAnswer {
 public:
  explicit LoginAnswer(EncryptUdpMultiPortChannel& ch) : channel_(ch) {}
  // isLoggedIn in the first test turns true only after this runs, so it proves the server's answer
  // came back through the dispatcher.
  void OnUdpLoginRes(Word&) { channel_.OnLoggedIn(); }
  static const FormTable<LoginAnswer>& GetFormTable() {
    using T = FormTable<LoginAnswer>;
    // Function-local static, built once and shared by every fixture instance; its one row binds
    // URI 4375 to OnUdpLoginRes.
    static const T table{T::row<fpt_fun_vc, &LoginAnswer::OnUdpLoginRes>(kLoginRes)};
    return table;
  }

 private:
  EncryptUdpMultiPortChannel& channel_;
};

class EncryptUdpChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock must be on before open, so that AdvanceSettled alone drives the channel's
    // 15 s retries and 30 s pings; TearDown puts the real clock back.
    hostloop::UseManualClock();
    dispatcher.addForms(LoginAnswer::GetFormTable(), &answer);
    server.setKey(kKey);
    // The login body carries these strings in the reverse order: the first test reads uid 77, then
    // c1, c2, c3.
    channel.SetUserInfo(77, "c3", "c2", "c1");
    channel.setSendKey(kKey);
    channel.setSessionTag(0xABCD);
  }
  void TearDown() override { hostloop::UseRealClock(); }

  std::vector<std::string> Tried() {
    std::vector<std::string> out;
    const std::string head = "[EncryptUdpMultiPortChannel::connect]: trying ";
    for (const LogCapture::Line& l : cap.lines()) {
      if (l.text.rfind(head, 0) == 0) out.push_back(l.text.substr(head.size()));
    }
    return out;
  }

  // Members are built in declaration order, so cap sees every log line; channel needs sink,
  // dispatcher and bridge first, and answer holds a reference to channel.
  LogCapture cap;
  WinEventHandler bridge;
  ModuleWinDataHandler dispatcher;
  linktest::RecordingSink sink;
  EncryptUdpServer server;
  EncryptUdpMultiPortChannel channel{&sink, &dispatcher, &bridge};
  LoginAnswer answer{channel};
};

TEST_F(EncryptUdpChannelTest, LogsInInTheEnvelopeTryingPortsInOrderThenPingsEveryThirtySeconds) {
  const uint16_t dead = linktest::ClosedPort();
  // The closed port is listed first, so the first attempt cannot log in and the server's port is
  // tried on the next 15 s tick.
  channel.open("127.0.0.1", {dead, server.port()});
  // open itself tries no port; each attempt waits for a 15 s tick.
  EXPECT_TRUE(Tried().empty());

  strandtest::AdvanceSettled(15000);
  ASSERT_TRUE(Until([&] { return channel.isConnected(); }));
  strandtest::AdvanceSettled(15000);
  ASSERT_TRUE(Until([&] { return channel.isLoggedIn(); }));
  EXPECT_EQ(Tried(), (std::vector<std::string>{"127.0.0.1:" + std::to_string(dead),
                                               "127.0.0.1:" + std::to_string(server.port())}));
  EXPECT_TRUE(cap.has(1, "[EncryptUdpMultiPortChannel::connect]PCS_UdpLogin send "));

  // Exactly one envelope reached the server, so the channel sends nothing but the login before it
  // is logged in.
  const auto carried = server.carried();
  ASSERT_EQ(carried.size(), 1u);
  EXPECT_EQ(carried[0].uid, 77u);
  EXPECT_EQ(carried[0].tag, 0xABCDu);
  EXPECT_EQ(carried[0].uri, PCS_UdpLogin::uri);
  // The login body: the uid as u32, then three length-prefixed strings.
  WireReader login(carried[0].body);
  EXPECT_EQ(login.u32(), 77u);
  EXPECT_EQ(login.varstr(), "c1");
  EXPECT_EQ(login.varstr(), "c2");
  EXPECT_EQ(login.varstr(), "c3");
  // Every datagram the server got could be read with the shared key.
  EXPECT_EQ(server.unreadable(), 0u);

  // Logged in: no more retries, a ping every 30 s.
  strandtest::AdvanceSettled(29999);
  // No third attempt once logged in; with 29999 ms gone and no ping yet, the first ping lands
  // exactly at 30000 ms.
  EXPECT_EQ(Tried().size(), 2u);
  strandtest::AdvanceSettled(1);
  ASSERT_TRUE(Until([&] { return server.count(PCS_EncryptUdpPing::uri) == 1; }));
  strandtest::AdvanceSettled(30000);
  ASSERT_TRUE(Until([&] { return server.count(PCS_EncryptUdpPing::uri) == 2; }));
  EXPECT_EQ(cap.count(1, "[EncryptUdpMultiPortChannel::ping]:"), 2u);
  EXPECT_EQ(Tried().size(), 2u);

  // close stops the ping timer: 60 more seconds add no ping log line.
  channel.close();
  EXPECT_FALSE(channel.isLoggedIn());
  strandtest::AdvanceSettled(60000);
  EXPECT_EQ(cap.count(1, "[EncryptUdpMultiPortChannel::ping]:"), 2u);
}

TEST_F(EncryptUdpChannelTest, NoPortsNoTimerAndAShortKeySendsNothing) {
  channel.open("127.0.0.1", {});
  // An empty port list is logged at level 4 and starts no timer, so a minute later nothing has
  // been tried.
  EXPECT_TRUE(cap.has(4, "[EncryptUdpMultiPortChannel::open]: no udp port available"));
  strandtest::AdvanceSettled(60000);
  EXPECT_TRUE(Tried().empty());

  channel.setSendKey(kKey.substr(0, 15));
  channel.open("127.0.0.1", {server.port()});
  strandtest::AdvanceSettled(15000);
  ASSERT_TRUE(Until([&] { return channel.isConnected(); }));
  // With a 15-byte key the connect still succeeds but Send returns false; the server's count of
  // one ping after the key is restored shows the refused send never arrived.
  EXPECT_FALSE(channel.Send(PCS_EncryptUdpPing::uri, PCS_EncryptUdpPing()));
  channel.setSendKey(kKey);
  EXPECT_TRUE(channel.Send(PCS_EncryptUdpPing::uri, PCS_EncryptUdpPing()));
  ASSERT_TRUE(Until([&] { return server.count(PCS_EncryptUdpPing::uri) == 1; }));
  // The only connect ran while the key was 15 bytes, and no login reached the server.
  EXPECT_EQ(server.count(PCS_UdpLogin::uri), 0u);
}

}  // namespace
