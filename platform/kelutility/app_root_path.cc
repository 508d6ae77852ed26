/*
 * Finds the folder of the binary holding this code by asking the dynamic linker which loaded
 * object contains the address of appRootPath.
 */
#include "platform/kelutility/app_root_path.h"

#include <dlfcn.h>
#include <link.h>

#include <system_error>

namespace KelUtility {
namespace {

// The main program's link map has an empty name.
std::filesystem::path BinaryOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  // With RTLD_DL_LINKMAP, dladdr1 also returns the object's link map. If the address lies in no
  // loaded object, the result is an empty path.
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
  std::error_code ec;
  // Errors reading the link are reported through ec and give an empty path.
  if (!map || !map->l_name || !*map->l_name) return std::filesystem::read_symlink("/proc/self/exe", ec);
  return std::filesystem::absolute(map->l_name, ec);
}

}  // namespace

std::filesystem::path appRootPath() {
  std::filesystem::path binary = BinaryOf(reinterpret_cast<const void*>(&appRootPath));
  // An empty path is returned as it is rather than taking its parent.
  return binary.empty() ? binary : binary.parent_path();
}

}  // namespace KelUtility
