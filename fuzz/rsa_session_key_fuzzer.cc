// A hostile session-key blob in a UDP link's key exchange answer: the bytes
// after the first are the blob the private key opens (first byte even), or the
// plaintext that the link's public key seals first (odd), so that well-formed
// padding around any content is reached too. Only exactly 16 opened bytes may
// become a key, and they must be the sealed ones.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_data_dir.h"
#include "platform/kelutility/kelutility.h"
#include "udp/rsa_helper.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const protocol::channel::RSA_Helper* const rsa = new protocol::channel::RSA_Helper();
  if (size == 0 || size > 4096) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string key;
  if (!(data[0] & 1)) {
    rsa->DecryptSessionKey(rest, key);
    if (!key.empty() && key.size() != 16) std::abort();
    return 0;
  }
  std::string modulus, exponent, sealed;
  rsa->GetPublicKey(modulus, exponent);
  if (kelBaseFunc::kelUtilityrpe(modulus, exponent, rest, &sealed) < 0) return 0;
  rsa->DecryptSessionKey(sealed, key);
  if (key != (rest.size() == 16 ? rest : std::string())) std::abort();
  return 0;
}
