#include "engine/zip.h"

#include <zlib.h>

#include <new>

#include "engine/limits.h"

namespace protocol {

bool ZipCompress(std::string_view plain, int level, std::string& out) {
  try {
    uLongf len = compressBound(plain.size());
    out.assign(len, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(plain.data()),
                  plain.size(), level) != Z_OK) {
      return false;
    }
    out.resize(len);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ZipUncompress(std::string_view zipped, uint32_t size, std::string& out) {
  if (size > kMaxUnzippedSize) return false;
  try {
    out.assign(size, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  uLongf len = size;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(zipped.data()),
                 zipped.size()) != Z_OK) {
    return false;
  }
  out.resize(len);
  return true;
}

}  // namespace protocol
