#pragma once
// Builds zip archives for tests (minizip's writer): each entry a name, its
// bytes and, when set, a Unix mode (links and special files).

#include <sys/stat.h>

#include <minizip/zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ziptest {

struct ZipEntry {
  std::string name;
  std::string bytes;
  uint32_t unixMode = 0;  // 0: none recorded
};

inline bool WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const ZipEntry& e : entries) {
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(e.unixMode) << 16;
    const uLong madeBy = e.unixMode ? (3u << 8) | 20u : 20u;
    ok = ok && zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                       Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                       nullptr, 0, madeBy, 0, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, e.bytes.data(), static_cast<unsigned>(e.bytes.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace ziptest
