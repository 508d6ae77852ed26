#pragma once
// The RSA key pair of one UDP link: made once at construction (512 bits,
// exponent 3), its public half sent in the key exchange, its private half
// used to open the session key the server returns.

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

  // Big-endian modulus (64 bytes) and exponent (the byte 3).
  void GetPublicKey(std::string& modulus, std::string& exponent) const;
  // Exactly 16 decrypted bytes become the key; anything else an empty key.
  void DecryptSessionKey(std::string_view cipher, std::string& key) const;

 private:
  kelBaseFunc::RsaKey* key_ = nullptr;
};

}  // namespace protocol::channel
