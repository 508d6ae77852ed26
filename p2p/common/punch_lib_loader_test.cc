/*
 * Tests PunchLibLoader against libraries found in build-supplied folders: one with the real
 * factory, one with the same file name but another export, and folders with no library at all. The
 * cases check that failures return kFail without writing the out pointer, that the factory serves
 * only its own component id, and that destroying the loader unloads the library.
 */
#include "p2p/common/punch_lib_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using protocol::PunchLibLoader;

const std::filesystem::path kWithLibrary = PUNCHKIT_DIR;
const std::filesystem::path kWithoutExport = PUNCHKIT_WITHOUT_EXPORT_DIR;

// A recognisable non-null pointer that is only compared and never dereferenced, so any write to
// the out parameter shows as a mismatch.
punchkit::IPunchComponent* Sentinel() { return reinterpret_cast<punchkit::IPunchComponent*>(0x1234); }

bool IsLoaded(const std::filesystem::path& folder) {
  // RTLD_NOLOAD returns a handle only when the library is already resident and never loads it; the
  // dlclose drops the extra reference this probe took.
  void* handle = dlopen((folder / punchkit::kLibraryName).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(PunchLibLoader, FailsWithoutTouchingTheOutPointerWhenNothingCanBeCreated) {
  struct Case {
    const char* name;
    std::filesystem::path folder;
    bool loaded;
  };
  // The no-export case loads (dlopen succeeds) yet still fails, because dlsym finds no factory;
  // the empty folder never reaches dlopen.
  const Case cases[] = {
      {"no library file", std::filesystem::temp_directory_path() / "chatcore-no-such-folder", false},
      {"library without the export", kWithoutExport, true},
      {"no folder at all", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PunchLibLoader loader(c.folder);
    EXPECT_EQ(loader.loaded(), c.loaded);
    punchkit::IPunchComponent* out = Sentinel();
    EXPECT_EQ(loader.CreateInstance(punchkit::kComponentId, &out), punchkit::kFail);
    EXPECT_EQ(out, Sentinel());
  }
}

TEST(PunchLibLoader, CreatesTheComponentForItsInterfaceIdOnly) {
  PunchLibLoader loader(kWithLibrary);
  ASSERT_TRUE(loader.loaded());

  punchkit::IPunchComponent* out = Sentinel();
  // An interface id other than kComponentId gets kNoInterface from the factory, and the loader
  // leaves out untouched because nothing was made.
  EXPECT_EQ(loader.CreateInstance("{00000000-0000-0000-0000-000000000000}", &out), punchkit::kNoInterface);
  EXPECT_EQ(out, Sentinel());

  out = nullptr;
  EXPECT_EQ(loader.CreateInstance(punchkit::kComponentId, &out), punchkit::kOk);
  ASSERT_NE(out, nullptr);
  // Releases the reference the factory handed out, before the loader unloads the library.
  out->Release();
}

// The shipped library pins itself (the GObject types of its ICE library
// cannot be unregistered), so a plain library shows the unloading.
TEST(PunchLibLoader, UnloadsTheLibraryWhenDestroyed) {
  // Precondition: nothing else in the test process holds the no-export library, or the loader's
  // dlclose would not drop the last reference.
  ASSERT_FALSE(IsLoaded(kWithoutExport));
  {
    PunchLibLoader loader(kWithoutExport);
    EXPECT_TRUE(IsLoaded(kWithoutExport));
  }
  EXPECT_FALSE(IsLoaded(kWithoutExport));
}

}  // namespace
