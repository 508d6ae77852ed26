// The load-balancer login's picking rules and its settings.

#include "login/im_lbs_login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/setting_notes.h"
#include "platform/strand/strand.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_data_dir.h"

namespace protocol::im {
namespace {

// Collects one side's three picks: its TCP address and its two UDP entries. These are udp[0..1]
// for CTL and udp[2..3] for CNC, because the CTL ones come first. A set is used because the picks
// are shuffled.
std::set<std::string> AsTexts(const LbsAddresses& a, bool ctl) {
  std::set<std::string> picks{ctl ? a.ctl : a.cnc};
  const size_t from = ctl ? 0 : 2;
  for (size_t i = from; i < from + 2; ++i) picks.insert(strand::IpToText(a.udp[i]));
  return picks;
}

// With ten CTL entries, (97 + 2) mod 10 = 9, so the picks are 9, 8 and 7. With seven CNC entries,
// (97 + 2) mod 7 = 1, so they are 1, 0 and, wrapping, 6. Twenty calls check that the shuffle
// changes only the order, never which entries are chosen.
TEST(LbsPicks, ThreeConsecutiveEntriesCountedDownFromTimePlusTwo) {
  std::vector<std::string> ctl, cnc;
  for (int i = 0; i < 10; ++i) ctl.push_back("10.0.0." + std::to_string(i));
  for (int i = 0; i < 7; ++i) cnc.push_back("10.0.1." + std::to_string(i));
  // now mod 10 = 7 and now mod 7 = 6.
  const uint32_t now = 97;
  for (int round = 0; round < 20; ++round) {
    LbsAddresses a = CImLbsLogin::PickBuiltInAddresses(ctl, cnc, now);
    ASSERT_EQ(a.udp.size(), 4u);
    EXPECT_EQ(AsTexts(a, true), (std::set<std::string>{"10.0.0.9", "10.0.0.8", "10.0.0.7"}));
    EXPECT_EQ(AsTexts(a, false), (std::set<std::string>{"10.0.1.1", "10.0.1.0", "10.0.1.6"}));
  }
}

// With one list empty, only the other side's two UDP entries remain. With both empty, no address
// of any kind is picked.
TEST(LbsPicks, EmptyListGivesItsSideNothing) {
  LbsAddresses a = CImLbsLogin::PickBuiltInAddresses({}, {"10.0.1.1"}, 5);
  EXPECT_EQ(a.ctl, "");
  EXPECT_EQ(a.cnc, "10.0.1.1");
  EXPECT_EQ(a.udp.size(), 2u);
  LbsAddresses none = CImLbsLogin::PickBuiltInAddresses({}, {}, 5);
  EXPECT_TRUE(none.ctl.empty() && none.cnc.empty() && none.udp.empty());
}

TEST(LbsPicks, ResolvedNames) {
  LogCapture cap;
  std::string address;
  std::vector<uint32_t> udp;
  const uint32_t one = strand::TextToIp("10.1.1.1");
  // A single resolved address fills all three roles, so the UDP list gets it twice.
  EXPECT_TRUE(CImLbsLogin::MyGetHostByName("lbs.example", {one}, address, udp, 12345));
  EXPECT_EQ(address, "10.1.1.1");
  EXPECT_EQ(udp, (std::vector<uint32_t>{one, one}));
  EXPECT_TRUE(cap.has(1, "LoginLbs: DNS lbs.example get 1 ip."));

  std::vector<uint32_t> three = {strand::TextToIp("10.1.1.1"), strand::TextToIp("10.1.1.2"),
                                 strand::TextToIp("10.1.1.3")};
  udp.clear();
  // Three resolved addresses are spread so that the TCP address and both UDP entries all differ.
  EXPECT_TRUE(CImLbsLogin::MyGetHostByName("lbs.example", three, address, udp, 7));
  std::set<uint32_t> all(udp.begin(), udp.end());
  all.insert(strand::TextToIp(address));
  EXPECT_EQ(all.size(), 3u);

  udp.clear();
  // An empty answer returns false, adds nothing to the UDP list and logs at levels 1 and 4.
  EXPECT_FALSE(CImLbsLogin::MyGetHostByName("gone.example", {}, address, udp, 7));
  EXPECT_TRUE(udp.empty());
  EXPECT_TRUE(cap.has(1, "LoginLbs: gone.example DNS Error"));
  EXPECT_TRUE(cap.has(1, "LoginLbs: DNS gone.example get 0 ip."));
  EXPECT_TRUE(cap.has(4, "get dns empty:gone.example"));
}

TEST(LbsSettingsTest, BuiltInDefaults) {
  LbsSettings s = LbsSettings::BuiltIn();
  EXPECT_EQ(s.ctlAddresses.size(), 10u);
  EXPECT_EQ(s.cncAddresses.size(), 7u);
  EXPECT_EQ(s.tcpPorts, (std::vector<uint16_t>{22, 4001, 5001, 6001}));
  EXPECT_EQ(s.udpPort, 22u);
  EXPECT_FALSE(s.ctlHost.empty());
  EXPECT_FALSE(s.cncHost.empty());
}

// A leading blank entry in the hosts variable leaves the CTL host empty. An empty address variable
// gives an empty list rather than the built-in one. The ports 0, x and 70000 are dropped while
// their neighbours stay.
TEST(LbsSettingsTest, EnvironmentOverridesAndBadEntriesAreDropped) {
  LogCapture cap;
  ScopedEnv hosts("CHATCORE_LBS_HOSTS", ", cnc.example");
  ScopedEnv ctl("CHATCORE_LBS_CTL_ADDRESSES", "127.0.0.1, lbs.example,10.0.0.300");
  ScopedEnv cnc("CHATCORE_LBS_CNC_ADDRESSES", "");
  ScopedEnv tcp("CHATCORE_LBS_TCP_PORTS", "4001,0,x,70000,5001");
  ScopedEnv udp("CHATCORE_LBS_UDP_PORT", "4002");
  LbsSettings s = LbsSettings::FromEnvironment();
  EXPECT_EQ(s.ctlHost, "");
  EXPECT_EQ(s.cncHost, "cnc.example");
  EXPECT_EQ(s.ctlAddresses, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_TRUE(s.cncAddresses.empty());
  EXPECT_EQ(s.tcpPorts, (std::vector<uint16_t>{4001, 5001}));
  EXPECT_EQ(s.udpPort, 4002u);
  EXPECT_TRUE(cap.has(2, "LoginLbs: CHATCORE_LBS_CTL_ADDRESSES entry lbs.example is not an IPv4 address, dropped"));
  EXPECT_TRUE(cap.has(2, "LoginLbs: CHATCORE_LBS_TCP_PORTS entry 70000 is not a port, dropped"));
  // The host is told once per variable: its last dropped entry.
  std::map<std::string, std::string> notes;
  // A later note for the same variable overwrites an earlier one in the map. The note's reason is
  // worded differently from the log line.
  for (const protocol::SettingNote& note : protocol::BadSettings()) notes[note.variable] = note.reason;
  EXPECT_EQ(notes["CHATCORE_LBS_TCP_PORTS"], "70000 is not a port from 1 to 65535, dropped");
  EXPECT_EQ(notes["CHATCORE_LBS_CTL_ADDRESSES"], "10.0.0.300 is not an IPv4 address, dropped");
}

}  // namespace
}  // namespace protocol::im
