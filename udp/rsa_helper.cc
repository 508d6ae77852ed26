#include "udp/rsa_helper.h"

#include "engine/module_log.h"
#include "engine/perf_scope.h"
#include "udp/udp_crypto_settings.h"

namespace protocol::channel {

namespace {

constexpr int kKeyBits = 512;
constexpr unsigned long kPublicExponent = 3;
constexpr size_t kSessionKeySize = 16;
// Generation fails only when the crypto library cannot work at all.
constexpr int kMaxGenerations = 8;

}  // namespace

RSA_Helper::RSA_Helper() {
  PERF_SCOPE("RSA_Helper::RSA_Helper");
  const std::string& seed = GetUdpCryptoSettings().seedText;
  kelBaseFunc::kelUtilityrs(seed.data(), static_cast<int>(seed.size()));
  for (int i = 0; i < kMaxGenerations; ++i) {
    key_ = kelBaseFunc::kelUtilityrgk(kKeyBits, kPublicExponent, nullptr, nullptr);
    if (kelBaseFunc::kelUtilityrck(key_) == 1) return;
    kelBaseFunc::kelUtilityrf(key_);
    key_ = nullptr;
  }
  ModuleLog::Write(3, "[RSA_Helper::RSA_Helper] no RSA key pair");
}

RSA_Helper::~RSA_Helper() { kelBaseFunc::kelUtilityrf(key_); }

void RSA_Helper::GetPublicKey(std::string& modulus, std::string& exponent) const {
  modulus.clear();
  exponent.clear();
  if (!kelBaseFunc::kelUtilitybb(key_, kelBaseFunc::RsaPart::kModulus, &modulus) ||
      !kelBaseFunc::kelUtilitybb(key_, kelBaseFunc::RsaPart::kPublicExponent, &exponent)) {
    modulus.clear();
    exponent.clear();
  }
}

void RSA_Helper::DecryptSessionKey(std::string_view cipher, std::string& key) const {
  key.clear();
  std::string plain;
  const int len = kelBaseFunc::kelUtilityrpd(cipher, &plain, key_, kelBaseFunc::kRsaPkcs1Padding);
  if (len == static_cast<int>(kSessionKeySize)) key = plain;
}

}  // namespace protocol::channel
