#pragma once
// The RSA key pair of one UDP link (512 bits, exponent 3), its public half
// sent in the key exchange, its private half used to open the session key the
// server returns. The pair is made once, when the link first needs it, on
// Strand's network thread: neither the module's start nor the host thread
// pays for the generation.

#include <memory>
#include <string>
#include <string_view>

#include "platform/kelutility/kelutility.h"

namespace protocol::channel {

class RSA_Helper {
 public:
  RSA_Helper();
  ~RSA_Helper();
  RSA_Helper(const RSA_Helper&) = delete;
  RSA_Helper& operator=(const RSA_Helper&) = delete;

  // Starts making the key pair on the network thread, unless it is made or
  // being made already. Any thread.
  void Prepare() const;

  // Both wait for the key pair (starting it when nobody did).
  // Big-endian modulus (64 bytes) and exponent (the byte 3).
  void GetPublicKey(std::string& modulus, std::string& exponent) const;
  // Exactly 16 decrypted bytes become the key; anything else an empty key.
  void DecryptSessionKey(std::string_view cipher, std::string& key) const;

 private:
  struct KeyPair;
  // The key pair made so far, null while it is being made.
  const kelBaseFunc::RsaKey* key() const;

  // Shared with the work on the network thread, which may outlive the helper.
  std::shared_ptr<KeyPair> pair_;
};

}  // namespace protocol::channel
