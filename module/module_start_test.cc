// What a host pays to make and release the module: no thread of the module's
// own and no libcrypto until something needs them.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/module_log.h"
#include "module/im_module_imp.h"
#include "platform/crypto_lib.h"
#include "platform/md5.h"
#include "tests/support/null_host.h"

namespace {

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

bool CryptoMapped() {
  void* library = dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
  if (library) dlclose(library);
  return library != nullptr;
}

// Each test runs in a process of its own, so nothing before this one has
// started the log's flush thread or loaded libcrypto.
TEST(ModuleStart, MakingAndReleasingTheModuleStartsNoThreadAndLoadsNoCrypto) {
  ASSERT_FALSE(CryptoMapped());
  const int threads = ThreadCount();
  ASSERT_GT(threads, 0);
  testhost::NullHost host;
  {
    const ModuleLog::Batch batch;  // as getModule makes it
    protocol::ImModuleImp module;
    module.setProtocolMgr(&host);
    module.init();
    EXPECT_TRUE(module.isInited());
    EXPECT_EQ(ThreadCount(), threads);
  }
  ModuleLog::Shutdown();
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_FALSE(CryptoMapped());
  EXPECT_EQ(crypto_lib::IfLoaded(), nullptr);

  // The first use loads it, and it stays.
  EXPECT_EQ(commonlib::encrypt::md5("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(CryptoMapped());
  EXPECT_NE(crypto_lib::IfLoaded(), nullptr);
  EXPECT_EQ(crypto_lib::Get(), crypto_lib::IfLoaded());
}

}  // namespace
