/*
 * Checks that the default UDP crypto settings have a token key of size 16, an IV of size 8 and a
 * seed text of 1 to 64 characters.
 */
#include "login/udp_crypto_settings.h"

#include <gtest/gtest.h>

namespace {

TEST(UdpCryptoSettings, DefaultsHaveTheSizesTheProtocolNeeds) {
  const auto& s = protocol::channel::GetUdpCryptoSettings();
  EXPECT_EQ(s.tokenKey.size(), 16u);
  EXPECT_EQ(s.tokenIv.size(), 8u);
  EXPECT_FALSE(s.seedText.empty());
  EXPECT_LE(s.seedText.size(), 64u);
}

}  // namespace
