/*
 * Unpacks a zip archive with minizip, loaded through dlopen on the first call. UnZip makes two
 * passes over the archive. The first reads every entry header through ReadEntry and refuses unsafe
 * names, encryption and special kinds before anything is written. The second walks the entries
 * again in the same order, creating folders with MakeFolders and streaming each file through
 * UnpackFile. One running byte total covers all files of a call, so kMaxArchiveBytes limits the
 * whole archive.
 */
#include "platform/commonlib/unzip.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace commonlib::usystem {
namespace {

// The host number in the high byte of the zip "version made by" field for Unix. Only such entries
// carry a Unix mode in the upper 16 bits of the external attributes.
constexpr int kUnixHost = 3;

// minizip is loaded by the first archive, not with the module: few sessions
// unpack one, and every library loaded at start costs the host's start.
struct MiniZip {
// Lists every minizip function used. It declares one pointer member per function here and binds
// each by name in LoadMiniZip, so one list entry covers both.
#define CHATCORE_MINIZIP_FUNCTIONS(X)                                                                     \
  X(unzClose) X(unzCloseCurrentFile) X(unzGetCurrentFileInfo64) X(unzGetGlobalInfo64) X(unzGoToFirstFile) \
  X(unzGoToNextFile) X(unzOpen64) X(unzOpenCurrentFile) X(unzReadCurrentFile)
#define CHATCORE_MINIZIP_MEMBER(name) decltype(&::name) name = nullptr;
  CHATCORE_MINIZIP_FUNCTIONS(CHATCORE_MINIZIP_MEMBER)
#undef CHATCORE_MINIZIP_MEMBER
};

// Null when minizip cannot be loaded: every UnZip then fails. Kept loaded to
// the end of the process.
const MiniZip* LoadMiniZip() {
  // A local static, so initialization runs once even under concurrent first calls. A failed load
  // is cached too, and later calls return null without retrying.
  static const MiniZip* const api = []() -> const MiniZip* {
    void* library = dlopen("libminizip.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return nullptr;
    static MiniZip m;
    bool bound = true;
#define CHATCORE_MINIZIP_BIND(name) \
  bound = (m.name = reinterpret_cast<decltype(m.name)>(dlsym(library, #name))) != nullptr && bound;
    CHATCORE_MINIZIP_FUNCTIONS(CHATCORE_MINIZIP_BIND)
#undef CHATCORE_MINIZIP_BIND
    return bound ? &m : nullptr;
  }();
  return api;
}

// Only reached once UnZip has loaded it.
const MiniZip& Mz() { return *LoadMiniZip(); }

struct ZipCloser {
  // A handle is only made after UnZip has confirmed the load, so Mz() is never null here.
  void operator()(void* zip) const { Mz().unzClose(static_cast<unzFile>(zip)); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// One entry as recorded in the first pass: its stored name and whether it unpacks as a folder.
struct Entry {
  std::string name;
  bool folder = false;
};

// The entry at the archive's cursor; false for a name or kind UnZip refuses.
bool ReadEntry(unzFile zip, Entry& entry) {
  unz_file_info64 info{};
  char name[1024];
  if (Mz().unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  // A reported length at or above the 1024-byte buffer means the name was cut. Such an entry is
  // refused rather than read truncated, so names of up to 1023 bytes pass.
  if (info.size_filename >= sizeof name) return false;
  entry.name.assign(name, info.size_filename);
  if (!IsSafeArchiveName(entry.name)) return false;
  if (info.flag & 1) return false;  // encrypted
  // IsSafeArchiveName already refused empty names, so back() has a character to read.
  entry.folder = entry.name.back() == '/';
  if ((info.version >> 8) == kUnixHost) {
    // Masking the upper 16 bits with S_IFMT keeps the file type. Type 0 (not recorded) is
    // accepted, while a link or a device fails.
    const uint32_t mode = static_cast<uint32_t>(info.external_fa >> 16) & S_IFMT;
    if (mode != 0 && mode != S_IFREG && mode != S_IFDIR) return false;
    // A folder mode makes the entry a folder even without a trailing slash.
    if (mode == S_IFDIR) entry.folder = true;
  }
  return true;
}

// Makes each missing folder of `relative` below `root`; an existing component
// must be a real folder, never a link.
bool MakeFolders(const std::filesystem::path& root, const std::filesystem::path& relative) {
  std::filesystem::path at = root;
  for (const std::filesystem::path& part : relative) {
    // Skips the empty element a trailing slash leaves, for example "a/b/".
    if (part.empty() || part == ".") continue;
    at /= part;
    // EEXIST is tolerated, but lstat then requires a real folder. A link or file bearing a
    // folder's name stops the unpack instead of being followed.
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// Loops over partial writes and retries writes interrupted by a signal. A zero-byte write or any
// other error returns false.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool UnpackFile(unzFile zip, const std::filesystem::path& path, uint64_t& total) {
  if (Mz().unzOpenCurrentFile(zip) != UNZ_OK) return false;
  // The file must not exist. O_EXCL with O_NOFOLLOW makes an existing file or link of that name
  // fail the open instead of being overwritten or followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  char buffer[65536];
  while (ok) {
    int n = Mz().unzReadCurrentFile(zip, buffer, sizeof buffer);
    if (n < 0) ok = false;
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
    // The total is checked after adding and before writing, so the chunk that crosses the bound is
    // never written. With 16777216 bytes already written, one more byte makes 16777217 and fails.
    ok = total <= kMaxArchiveBytes && WriteAll(fd, buffer, static_cast<size_t>(n));
  }
  // A failed close also fails the entry.
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  // Closing checks the CRC once the whole entry was read.
  return Mz().unzCloseCurrentFile(zip) == UNZ_OK && ok;
}

}  // namespace

bool IsSafeArchiveName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  // A letter followed by ':' at the start, as in "c:x", is refused as a drive.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  size_t start = 0;
  // The `<=` lets the loop visit the last component. For "a/.." it checks "a", then ".." at offset
  // 2, and refuses the name.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool UnZip(const std::filesystem::path& archive, const std::filesystem::path& folder) {
  // The load is checked first, so no later Mz() call can dereference null.
  if (LoadMiniZip() == nullptr) return false;
  ZipHandle zip(Mz().unzOpen64(archive.c_str()));
  if (!zip) return false;
  unzFile z = static_cast<unzFile>(zip.get());
  unz_global_info64 global{};
  // The header's count is checked early. The first loop also counts the entries it actually meets
  // and refuses one past the limit.
  if (Mz().unzGetGlobalInfo64(z, &global) != UNZ_OK || global.number_entry > kMaxArchiveEntries) return false;

  // Every entry is checked before the first byte is written.
  std::vector<Entry> entries;
  for (int rc = Mz().unzGoToFirstFile(z); rc != UNZ_END_OF_LIST_OF_FILE; rc = Mz().unzGoToNextFile(z)) {
    // Any cursor error other than end of list fails the whole unpack.
    if (rc != UNZ_OK || entries.size() >= kMaxArchiveEntries) return false;
    Entry entry;
    if (!ReadEntry(z, entry)) return false;
    entries.push_back(std::move(entry));
  }

  struct stat st{};
  // Uses lstat, so `folder` must be a real folder, not a link to one.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  uint64_t total = 0;
  size_t index = 0;
  const MiniZip& mz = Mz();
  // Rewinds the cursor for the second pass. `index` pairs each cursor position with the entry read
  // there in the first pass.
  for (int rc = mz.unzGoToFirstFile(z); rc == UNZ_OK && index < entries.size(); rc = mz.unzGoToNextFile(z), ++index) {
    const std::filesystem::path relative(entries[index].name);
    if (entries[index].folder) {
      if (!MakeFolders(folder, relative)) return false;
      continue;
    }
    // Parents are created for every file, even when the archive has no folder entry for them.
    if (!MakeFolders(folder, relative.parent_path()) || !UnpackFile(z, folder / relative, total)) return false;
  }
  // True only when the second pass reached every entry recorded in the first. A cursor error ends
  // the loop early and returns false.
  return index == entries.size();
}

}  // namespace commonlib::usystem
