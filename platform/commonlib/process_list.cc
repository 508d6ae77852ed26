/*
 * Finds running processes by executable name by scanning the numeric entries of a proc-style
 * directory. Each match reports a path or an error code. The exe link's base name is tried first,
 * then argv[0] from cmdline, both compared ignoring ASCII case. ProcessSource returns an installed
 * override, or else a built-in ProcProcessSource.
 */
#include "platform/commonlib/process_list.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <fstream>
#include <system_error>

namespace commonlib::usystem {
namespace {

namespace fs = std::filesystem;

// Only this many bytes of cmdline are read, so a longer argv[0] is cut.
constexpr size_t kMaxCmdline = 4096;

// Atomic so that installing and reading the source from different threads is no data race. The
// caller keeps ownership, and the source must outlive its use.
std::atomic<IProcessSource*> g_source{nullptr};

// The last component of a path written with '/' or '\'.
std::string_view BaseName(std::string_view path) {
  // Both separators, since argv[0] may be a Windows path: "C:\\app\\Foo.exe" gives "Foo.exe".
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Only all-digit names are process entries; others such as "self" are skipped.
bool IsPid(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool ReadArgv0(const fs::path& entry, std::string& argv0) {
  std::ifstream in(entry / "cmdline", std::ios::binary);
  if (!in) return false;
  std::string bytes(kMaxCmdline, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  // Arguments are NUL-separated, so argv[0] runs up to the first NUL.
  argv0 = bytes.substr(0, bytes.find('\0'));
  return !argv0.empty();
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::vector<FoundProcess> ProcProcessSource::FindProcesses(std::string_view exeName) {
  std::vector<FoundProcess> found;
  if (exeName.empty()) return found;
  std::error_code ec;
  // An iteration error ends the scan with the matches found so far.
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (!IsPid(pid)) continue;
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
    if (!linkError && EqualsIgnoringCase(BaseName(exe.native()), exeName)) {
      found.push_back({true, exe.string(), 0});
      continue;
    }
    std::string argv0;
    if (!ReadArgv0(it->path(), argv0) || !EqualsIgnoringCase(BaseName(argv0), exeName)) continue;
    // A readable exe link naming the loader, with an absolute Linux argv[0].
    if (!linkError && argv0.front() == '/' && argv0.find('\\') == std::string::npos) {
      found.push_back({true, argv0, 0});
    } else {
      // No usable path: the link's error, or ENOENT when the link was readable but names something
      // else.
      found.push_back({false, {}, linkError ? linkError.value() : ENOENT});
    }
  }
  return found;
}

IProcessSource& ProcessSource() {
  static ProcProcessSource proc;
  IProcessSource* source = g_source.load();
  // The override when one is set, else the default-constructed built-in source.
  return source ? *source : proc;
}

void SetProcessSource(IProcessSource* source) { g_source.store(source); }

}  // namespace commonlib::usystem
