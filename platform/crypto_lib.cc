#include "platform/crypto_lib.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <atomic>

namespace crypto_lib {
namespace {

#define CHATCORE_CRYPTO_TEXT(x) #x
#define CHATCORE_CRYPTO_SONAME(major) "libcrypto.so." CHATCORE_CRYPTO_TEXT(major)

// The library the headers we built with belong to, searched for as the
// dynamic loader searches for a library the module names.
constexpr const char* kSoname = CHATCORE_CRYPTO_SONAME(OPENSSL_VERSION_MAJOR);

std::atomic<const Api*> g_loaded{nullptr};

template <class F>
bool Bind(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(library, name));
  return f != nullptr;
}

const Api* Load() {
  void* library = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) return nullptr;
  static Api api;
  bool bound = true;
#define CHATCORE_CRYPTO_BIND(name) bound = Bind(library, #name, api.name) && bound;
  CHATCORE_CRYPTO_FUNCTIONS(CHATCORE_CRYPTO_BIND)
#undef CHATCORE_CRYPTO_BIND
  if (!bound) return nullptr;
  g_loaded.store(&api, std::memory_order_release);
  return &api;
}

}  // namespace

const Api* Get() {
  static const Api* const api = Load();
  return api;
}

const Api* IfLoaded() { return g_loaded.load(std::memory_order_acquire); }

}  // namespace crypto_lib
