/*
 * Finds the per-user application-data folder from environment variables, then the password
 * database, then /tmp. Only GetUserAppDataDir creates the folder.
 */
#include "platform/app_data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace commonlib::ufile {
namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  // An empty value is treated the same as an unset one.
  return value && *value ? value : nullptr;
}

std::filesystem::path HomeDir() {
  if (const char* home = NonEmptyEnv("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // If the entry does not fit the 16384-byte buffer, the call fails and the result is /tmp.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return "/tmp";
}

std::filesystem::path AppDataFolder() {
  if (const char* dir = NonEmptyEnv("CHATCORE_DATA_DIR")) return dir;
  if (const char* dir = NonEmptyEnv("XDG_DATA_HOME")) return dir;
  return HomeDir() / ".local" / "share";
}

}  // namespace

std::filesystem::path UserAppDataPath() { return AppDataFolder(); }

std::filesystem::path GetUserAppDataDir() {
  std::filesystem::path dir = AppDataFolder();
  std::error_code ec;
  // Errors are ignored; the path is returned either way.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace commonlib::ufile
