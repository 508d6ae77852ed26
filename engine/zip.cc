#include "engine/zip.h"

#include <zlib.h>

#include <new>

#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/packet.h"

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
  // zlib never inflates beyond 1032 to 1; a stated length past that, or of
  // nothing, cannot be true and would only reserve memory.
  if (size == 0 || size > kMaxUnzippedSize || static_cast<uint64_t>(zipped.size()) * kMaxZipRatio < size) return false;
  try {
    out.assign(size, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  uLongf len = size;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(zipped.data()),
                 zipped.size()) != Z_OK ||
      len != size) {
    return false;
  }
  return true;
}

void PushZippedBody(sox::Pack& pk, std::string_view plain, int logLevel) {
  std::string zipped;
  if (!ZipCompress(plain, 1, zipped)) {
    ModuleLog::Write(logLevel, "zip error");
    zipped.clear();
  }
  pk << static_cast<uint32_t>(plain.size());
  pk.push_varstr32(zipped);
}

std::string PopZippedBody(const sox::Unpack& up) {
  const uint32_t size = up.pop_uint32();
  const std::string_view zipped = up.pop_varstr32_ptr();
  if (zipped.empty()) sox::ThrowUnpackError("zip data is zero");
  std::string plain;
  if (!ZipUncompress(zipped, size, plain)) sox::ThrowUnpackError("unzip error");
  return plain;
}

}  // namespace protocol
