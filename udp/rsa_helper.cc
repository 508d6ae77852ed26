#include "udp/rsa_helper.h"

#include <condition_variable>
#include <mutex>

#include "engine/module_log.h"
#include "engine/perf_scope.h"
#include "platform/strand/strand.h"
#include "udp/udp_crypto_settings.h"

namespace protocol::channel {

namespace {

constexpr int kKeyBits = 512;
constexpr unsigned long kPublicExponent = 3;
constexpr size_t kSessionKeySize = 16;
// Generation fails only when the crypto library cannot work at all.
constexpr int kMaxGenerations = 8;

}  // namespace

struct RSA_Helper::KeyPair {
  ~KeyPair() { kelBaseFunc::kelUtilityrf(key); }

  // Seeds, generates and checks until a pair passes.
  static kelBaseFunc::RsaKey* generate() {
    const std::string& seed = GetUdpCryptoSettings().seedText;
    kelBaseFunc::kelUtilityrs(seed.data(), static_cast<int>(seed.size()));
    kelBaseFunc::RsaKey* made = nullptr;
    for (int i = 0; i < kMaxGenerations && !made; ++i) {
      made = kelBaseFunc::kelUtilityrgk(kKeyBits, kPublicExponent, nullptr, nullptr);
      if (kelBaseFunc::kelUtilityrck(made) == 1) break;
      kelBaseFunc::kelUtilityrf(made);
      made = nullptr;
    }
    if (!made) ModuleLog::Write(3, "[RSA_Helper::RSA_Helper] no RSA key pair");
    return made;
  }

  void publish(kelBaseFunc::RsaKey* made) {
    std::lock_guard<std::mutex> guard(lock);
    if (orphaned) {
      kelBaseFunc::kelUtilityrf(made);
      made = nullptr;
    }
    key = made;
    done = true;
    madeNow.notify_all();
  }

  // The helper goes: a pair it may have used is freed on its thread, under
  // the lock, so the network thread never frees what another thread touched
  // last; a pair still being made is freed when it is published.
  void orphan() {
    std::lock_guard<std::mutex> guard(lock);
    orphaned = true;
    kelBaseFunc::kelUtilityrf(key);
    key = nullptr;
  }

  std::mutex lock;
  std::condition_variable madeNow;
  bool started = false;   // guarded by lock
  bool done = false;      // guarded by lock
  bool orphaned = false;  // guarded by lock
  kelBaseFunc::RsaKey* key = nullptr;
};

RSA_Helper::RSA_Helper() : pair_(std::make_shared<KeyPair>()) { PERF_SCOPE("RSA_Helper::RSA_Helper"); }

RSA_Helper::~RSA_Helper() { pair_->orphan(); }

void RSA_Helper::Prepare() const {
  {
    std::lock_guard<std::mutex> guard(pair_->lock);
    if (pair_->started) return;
    pair_->started = true;
  }
  auto make = [pair = pair_] {
    kelBaseFunc::RsaKey* made = KeyPair::generate();
    // The network thread lives until after the crypto library's clean-up at
    // exit, which frees only the exiting thread's share: this thread's goes
    // before anyone can see the pair, since a waiter may go on to that exit.
    kelBaseFunc::kelUtilityReleaseThread();
    pair->publish(made);
  };
  // On the network thread itself nobody may wait for a later turn of it.
  if (strand::IsNetworkThread()) return make();
  strand::RunOnNetworkThread(std::move(make));
}

const kelBaseFunc::RsaKey* RSA_Helper::key() const {
  Prepare();
  std::unique_lock<std::mutex> guard(pair_->lock);
  pair_->madeNow.wait(guard, [&] { return pair_->done; });
  return pair_->key;
}

void RSA_Helper::GetPublicKey(std::string& modulus, std::string& exponent) const {
  modulus.clear();
  exponent.clear();
  if (!kelBaseFunc::kelUtilitybb(key(), kelBaseFunc::RsaPart::kModulus, &modulus) ||
      !kelBaseFunc::kelUtilitybb(key(), kelBaseFunc::RsaPart::kPublicExponent, &exponent)) {
    modulus.clear();
    exponent.clear();
  }
}

void RSA_Helper::DecryptSessionKey(std::string_view cipher, std::string& key) const {
  key.clear();
  std::string plain;
  const int len = kelBaseFunc::kelUtilityrpd(cipher, &plain, this->key(), kelBaseFunc::kRsaPkcs1Padding);
  if (len == static_cast<int>(kSessionKeySize)) key = plain;
}

}  // namespace protocol::channel
