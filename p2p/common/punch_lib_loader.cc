/*
 * Loads the hole-punching shared library once, at construction, and keeps its handle until
 * destruction. Each CreateInstance looks up the factory export by name and calls it. A missing
 * folder, library or export gives punchkit::kFail instead of a crash.
 */
#include "p2p/common/punch_lib_loader.h"

#include <dlfcn.h>

#include "platform/kelutility/app_root_path.h"

namespace protocol {

PunchLibLoader::PunchLibLoader() : PunchLibLoader(KelUtility::appRootPath()) {}

PunchLibLoader::PunchLibLoader(const std::filesystem::path& folder) {
  // An empty folder skips dlopen, so handle_ stays null, loaded() is false and every
  // CreateInstance fails.
  if (folder.empty()) return;
  // RTLD_NOW binds every symbol at load, so a library with unresolved references fails here. When
  // dlopen fails, handle_ stays null.
  handle_ = dlopen((folder / punchkit::kLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
}

PunchLibLoader::~PunchLibLoader() {
  if (!handle_) return;
  dlclose(handle_);
  handle_ = nullptr;
}

uint32_t PunchLibLoader::CreateInstance(const char* iid, punchkit::IPunchComponent** out) {
  if (!handle_) return punchkit::kFail;
  auto create = reinterpret_cast<punchkit::CreateInstanceFn>(dlsym(handle_, punchkit::kCreateInstanceName));
  if (!create) return punchkit::kFail;
  void* made = nullptr;
  uint32_t status = create(iid, &made);
  // *out is written only when the factory produced an object, so a refusing factory leaves the
  // caller's pointer as it was while its status is still returned.
  if (made) *out = static_cast<punchkit::IPunchComponent*>(made);
  return status;
}

}  // namespace protocol
