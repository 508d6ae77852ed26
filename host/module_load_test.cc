// libchatcore.so through its exports only, loaded with dlopen as a host does.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chatcore/im_module.h"
#include "chatcore/module_msg.h"
#include "host/module_library.h"
#include "tests/support/null_host.h"

namespace {

namespace fs = std::filesystem;
using chatcore_host::ModuleLibrary;

const fs::path kBinDir = CHATCORE_BIN_DIR;

// A host that counts how often the module asks it for proxy settings and always answers null; the
// count shows whether a getModule call started a module.
class FakeProtocolMgr final : public testhost::NullHost {
 public:
  protocol::IProxySettingsProvider* proxySettings() override {
    ++proxyAsks;
    return nullptr;
  }
  int proxyAsks = 0;
};

// One loaded library for every ModuleLoad test in the process, built on first use; each test
// releases the module and does not reload the library.
ModuleLibrary& BuiltLibrary() {
  static ModuleLibrary library((kBinDir / "libchatcore.so").string());
  return library;
}

class ModuleLoad : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib_.ok()) << lib_.error(); }
  void TearDown() override { lib_.releaseModule(); }

  ModuleLibrary& lib_ = BuiltLibrary();
};

// Runs a shell command and returns its output lines without their newlines, or nothing when popen
// fails. A line longer than 1023 characters arrives as several entries, since fgets stops at the
// buffer size.
std::vector<std::string> RunLines(const std::string& command) {
  std::vector<std::string> lines;
  // pclose is the deleter, so the pipe is closed and the child waited for on every return.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return lines;
  char line[1024];
  while (fgets(line, sizeof line, pipe.get())) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

TEST_F(ModuleLoad, ExportsOnlyTheHostApi) {
  std::set<std::string> names;
  // In POSIX format nm prints each symbol's name first, followed by a space, so the text up to the
  // first space is the name.
  for (const std::string& line : RunLines("nm -D --defined-only --format=posix " + (kBinDir / "libchatcore.so").string())) {
    names.insert(line.substr(0, line.find(' ')));
  }
  const std::set<std::string> expected = {
      "getModule",
      "releaseModule",
      "_ZN4Perf11CPerfRecordC1Ev",
      "_ZN4Perf11CPerfRecordC2Ev",
      "_ZN4Perf11CPerfRecordaSERKS0_",
      "_ZN4Perf11CPerfRecord11GetInstanceEv",
      "_ZN4Perf11CPerfRecord7s_pImplE",
      "chatcore_loop_fd",
      "chatcore_loop_dispatch",
      "chatcore_loop_next_timer_ms",
      "chatcore_loop_run",
      "chatcore_loop_quit",
      "chatcore_loop_run_until",
      "chatcore_loop_use_manual_clock",
      "chatcore_loop_advance",
  };
  // Comparing whole sets fails on an added export as well as on a missing one.
  EXPECT_EQ(names, expected);
}

TEST_F(ModuleLoad, GetModuleWithoutAProtocolMgrCreatesNothing) {
  EXPECT_EQ(lib_.getModule(nullptr), nullptr);
  FakeProtocolMgr host;
  ASSERT_NE(lib_.getModule(&host), nullptr);
  EXPECT_EQ(host.proxyAsks, 2);  // this call, not the first, started a module
}

TEST_F(ModuleLoad, FirstGetModuleStartsTheModuleAndLaterOnesReturnIt) {
  FakeProtocolMgr first, second;
  protocol::ImModule* module = lib_.getModule(&first);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->isInited());
  // One proxy lookup for each login service the module creates.
  EXPECT_EQ(first.proxyAsks, 2);
  // moduleMsgSink reaches the module's message interface, whose id is checked against a fixed
  // value.
  protocol::ModuleMsgSink* sink = chatcore::moduleMsgSink(module);
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->moduleId(), 120100u);

  // A second getModule returns the running module and asks neither the new host nor the first one
  // for proxy settings.
  EXPECT_EQ(lib_.getModule(&second), module);
  EXPECT_EQ(second.proxyAsks, 0);
  EXPECT_EQ(first.proxyAsks, 2);
}

TEST_F(ModuleLoad, ReleaseThenGetModuleStartsAFreshModule) {
  FakeProtocolMgr first, second;
  ASSERT_NE(lib_.getModule(&first), nullptr);
  lib_.releaseModule();
  lib_.releaseModule();  // nothing left to release

  protocol::ImModule* module = lib_.getModule(&second);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->isInited());
  // The released module is gone: the next getModule starts a new one and asks the new host, while
  // the first host's count stays at 2.
  EXPECT_EQ(second.proxyAsks, 2);
  EXPECT_EQ(first.proxyAsks, 2);
}

TEST_F(ModuleLoad, HostMessagesOfEveryTypeAreTaken) {
  FakeProtocolMgr host;
  protocol::ModuleMsgSink* sink = chatcore::moduleMsgSink(lib_.getModule(&host));
  ASSERT_NE(sink, nullptr);
  protocol::OwnUidMsg uid;
  uid.uid = 123;
  uid.flag = 1;
  protocol::PayloadMsg payload;
  payload.uri = 5014;
  protocol::ProfileMsg profile;
  protocol::NetworkMsg network;
  protocol::ChannelAnswerMsg answer;
  answer.code = 55047;
  protocol::StatusMsg status;
  protocol::LoginMsg login;
  protocol::LogoutMsg logout;
  protocol::ChannelAllocatedMsg allocated;
  protocol::OwnUidMsg reset;
  // A message built only from a raw type number, placed after the typed ones and before a null
  // pointer; the sink must take all of them.
  protocol::ModuleMsg unknown(99);
  const protocol::ModuleMsg* all[] = {&uid,   &payload, &profile, &network,   &answer, &status,
                                      &login, &logout,  &allocated, &reset, &unknown, nullptr};
  for (const protocol::ModuleMsg* msg : all) sink->handleMessage(msg);
  // Passes when none of the calls crashed and the sink still reports the same id.
  EXPECT_EQ(sink->moduleId(), 120100u);
}

// A folder holding a copy of the built library, and of libpunchkit.so when asked.
class LibraryCopy {
 public:
  LibraryCopy(const std::string& name, bool withPunchkit)
      : dir_(fs::temp_directory_path() / ("chatcore-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(kBinDir / "libchatcore.so", dir_ / "libchatcore.so");
    if (withPunchkit) fs::copy_file(kBinDir / "libpunchkit.so", dir_ / "libpunchkit.so");
    library_ = std::make_unique<ModuleLibrary>((dir_ / "libchatcore.so").string());
  }
  ~LibraryCopy() {
    // Skipped when loading failed, since releaseModule may then be null.
    if (library_->ok()) library_->releaseModule();
    fs::remove_all(dir_);
  }
  ModuleLibrary& library() { return *library_; }
  fs::path punchkit() const { return dir_ / "libpunchkit.so"; }

 private:
  fs::path dir_;
  std::unique_ptr<ModuleLibrary> library_;
};

std::string Journal(void* punchkit) {
  using JournalFn = const char* (*)();
  auto journal = reinterpret_cast<JournalFn>(dlsym(punchkit, "punchkit_journal"));
  // Calls the punchkit_journal export of the loaded libpunchkit.so, or gives "no journal" when
  // that export is missing.
  return journal ? journal() : "no journal";
}

TEST(ModulePunch, LoadsPunchkitBesideTheLibraryAndHandsOutTheHostOnce) {
  LibraryCopy copy("punch", true);
  ModuleLibrary& lib = copy.library();
  ASSERT_TRUE(lib.ok()) << lib.error();
  FakeProtocolMgr host;
  protocol::ImModule* module = lib.getModule(&host);
  ASSERT_NE(module, nullptr);

  module->ensurePunchInstance();
  // RTLD_NOLOAD returns a handle only when the library is already loaded, so this proves the
  // module loaded it without the test loading it; the handle still adds a reference, dropped by
  // the dlclose below.
  void* punchkit = dlopen(copy.punchkit().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(punchkit, nullptr) << "the module did not load libpunchkit.so";
  module->ensurePunchInstance();
  // The video-call service's punch host, once.
  const std::string journal = Journal(punchkit);
  // rfind from position 0 is a prefix test: the journal starts with a create entry, then
  // set-punch-host with a hex host pointer.
  EXPECT_EQ(journal.rfind("create\nset-punch-host host=0x", 0), 0u) << journal;
  // Two newline-ended entries, so the second ensurePunchInstance added none.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2) << journal;

  lib.releaseModule();
  // Releasing the module appends one release entry and nothing else.
  EXPECT_EQ(Journal(punchkit), journal + "release\n");
  dlclose(punchkit);
}

TEST(ModulePunch, WithoutPunchkitEveryRequestFailsQuietly) {
  LibraryCopy copy("nopunch", false);
  ModuleLibrary& lib = copy.library();
  ASSERT_TRUE(lib.ok()) << lib.error();
  FakeProtocolMgr host;
  protocol::ImModule* module = lib.getModule(&host);
  ASSERT_NE(module, nullptr);
  module->ensurePunchInstance();
  // Both calls return with no punchkit present, and the module stays initialised.
  module->ensurePunchInstance();
  EXPECT_TRUE(module->isInited());
  lib.releaseModule();
}

}  // namespace
