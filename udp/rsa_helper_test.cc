#include "udp/rsa_helper.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "platform/kelutility/kelutility.h"
#include "platform/strand/strand.h"
#include "tests/support/wait.h"

namespace protocol::channel {
namespace {

// The server's side: seals a session key under the helper's public key.
std::string Seal(const RSA_Helper& rsa, const std::string& key) {
  std::string modulus, exponent, sealed;
  rsa.GetPublicKey(modulus, exponent);
  EXPECT_GT(kelBaseFunc::kelUtilityrpe(modulus, exponent, key, &sealed), 0);
  return sealed;
}

TEST(RsaHelper, TheKeyPairIsMadeWhenFirstNeededAndKeptForTheHelpersLife) {
  RSA_Helper rsa;
  std::string modulus, exponent;
  rsa.GetPublicKey(modulus, exponent);
  EXPECT_EQ(modulus.size(), 64u);
  EXPECT_EQ(exponent, "\x03");
  std::string again, exponentAgain;
  rsa.GetPublicKey(again, exponentAgain);
  EXPECT_EQ(again, modulus);

  const std::string sessionKey(16, 'k');
  std::string opened;
  rsa.DecryptSessionKey(Seal(rsa, sessionKey), opened);
  EXPECT_EQ(opened, sessionKey);
  rsa.DecryptSessionKey(Seal(rsa, std::string(15, 'k')), opened);
  EXPECT_EQ(opened, "");
}

TEST(RsaHelper, PreparedEarlyOrOnTheNetworkThreadItIsMadeOnce) {
  RSA_Helper early;
  early.Prepare();
  early.Prepare();
  std::string modulus, exponent;
  early.GetPublicKey(modulus, exponent);
  EXPECT_EQ(modulus.size(), 64u);

  // Prepared on the network thread itself: made there at once, not at a later turn of it.
  // The helper stays this thread's: the network thread must not end up freeing a key this thread used.
  auto helper = std::make_unique<RSA_Helper>();
  std::promise<void> prepared;
  strand::RunOnNetworkThread([raw = helper.get(), &prepared] {
    raw->Prepare();
    prepared.set_value();
  });
  std::future<void> done = prepared.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::milliseconds(testwait::kDeadlineMs)), std::future_status::ready);
  std::string m, e;
  helper->GetPublicKey(m, e);
  EXPECT_EQ(m.size(), 64u);
}

}  // namespace
}  // namespace protocol::channel
