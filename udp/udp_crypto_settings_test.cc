/*
 * Tests that the built-in values have the sizes the protocol needs, that well-formed environment
 * values replace them, and that malformed ones are logged, reported to the host by form only, and
 * ignored.
 */
#include "udp/udp_crypto_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "engine/setting_notes.h"
#include "tests/support/log_capture.h"

namespace protocol::channel {
namespace {

class UdpCryptoSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"CHATCORE_UDP_TOKEN_KEY", "CHATCORE_UDP_TOKEN_IV", "CHATCORE_UDP_SEED_TEXT"}) {
      // Unsetting every variable keeps one test's environment from leaking into the next.
      unsetenv(name);
    }
  }
};

TEST_F(UdpCryptoSettingsTest, DefaultsHaveTheSizesTheProtocolNeeds) {
  const UdpCryptoSettings s = LoadUdpCryptoSettings();
  EXPECT_EQ(s.tokenKey.size(), 16u);
  EXPECT_EQ(s.tokenIv.size(), 8u);
  EXPECT_EQ(s.seedText.size(), 64u);
  // GetUdpCryptoSettings caches, so this compares with whatever it loaded on its first call in the
  // process.
  EXPECT_EQ(GetUdpCryptoSettings().tokenKey, s.tokenKey);
}

TEST_F(UdpCryptoSettingsTest, TheEnvironmentReplacesWellFormedValuesOnly) {
  const UdpCryptoSettings defaults = LoadUdpCryptoSettings();
  setenv("CHATCORE_UDP_TOKEN_KEY", "ABCDEFGHIJKLMNOP", 1);
  // Upper- and lower-case hex digits are both accepted: the pairs a5, b6 and C7 become the bytes
  // 0xA5, 0xB6 and 0xC7.
  setenv("CHATCORE_UDP_TOKEN_IV", "0001020304a5b6C7", 1);
  setenv("CHATCORE_UDP_SEED_TEXT", "seed", 1);
  UdpCryptoSettings s = LoadUdpCryptoSettings();
  EXPECT_EQ(s.tokenKey, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(s.tokenIv, std::string("\x00\x01\x02\x03\x04\xa5\xb6\xc7", 8));
  EXPECT_EQ(s.seedText, "seed");

  LogCapture cap;
  setenv("CHATCORE_UDP_TOKEN_KEY", "short", 1);
  setenv("CHATCORE_UDP_TOKEN_IV", "00010203040506zz", 1);
  // Each value breaks its own rule: 5 bytes instead of 16, a pair that is not hex, and 65 bytes
  // against the 64 allowed.
  setenv("CHATCORE_UDP_SEED_TEXT", std::string(65, 's').c_str(), 1);
  s = LoadUdpCryptoSettings();
  EXPECT_EQ(s.tokenKey, defaults.tokenKey);
  EXPECT_EQ(s.tokenIv, defaults.tokenIv);
  EXPECT_EQ(s.seedText, defaults.seedText);
  EXPECT_TRUE(cap.has(3, "[UdpCryptoSettings] CHATCORE_UDP_TOKEN_KEY has the wrong form, default kept"));
  // There is one log line per refused variable, three in all.
  EXPECT_EQ(cap.countContaining("has the wrong form"), 3u);
  // The host is told too, by what was wanted: never the secret itself.
  std::map<std::string, std::string> notes;
  // When a variable was noted more than once, the map keeps the last reason.
  for (const SettingNote& note : BadSettings()) notes[note.variable] = note.reason;
  EXPECT_EQ(notes["CHATCORE_UDP_TOKEN_KEY"], "not 16 bytes, the built-in value kept");
  EXPECT_EQ(notes["CHATCORE_UDP_TOKEN_IV"], "not 16 hexadecimal digits, the built-in value kept");
  EXPECT_EQ(notes["CHATCORE_UDP_SEED_TEXT"], "not 1 to 64 bytes, the built-in value kept");
}

}  // namespace
}  // namespace protocol::channel
