#include "engine/zip.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/packet.h"

namespace protocol {
namespace {

// The first piece of inflated output; later pieces double what is there.
constexpr size_t kInflateStepBytes = 64 * 1024;

}  // namespace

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
  // nothing, cannot be true.
  if (size == 0 || size > kMaxUnzippedSize || static_cast<uint64_t>(zipped.size()) * kMaxZipRatio < size) return false;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zipped.data()));
  stream.avail_in = static_cast<uInt>(zipped.size());
  // The output grows as zlib produces it: the announced size is a bound, not
  // what a few bytes of bad stream get to allocate.
  out.clear();
  size_t have = 0;
  int result = Z_OK;
  try {
    while (true) {
      if (have == out.size() && have == size) {
        // Full: the stream must end here without another byte.
        char spare = 0;
        stream.next_out = reinterpret_cast<Bytef*>(&spare);
        stream.avail_out = 1;
        result = inflate(&stream, Z_NO_FLUSH);
        if (stream.avail_out == 0) result = Z_BUF_ERROR;
        break;
      }
      if (have == out.size()) out.resize(have + std::min<size_t>(size - have, std::max(have, kInflateStepBytes)));
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + have);
      stream.avail_out = static_cast<uInt>(out.size() - have);
      result = inflate(&stream, Z_NO_FLUSH);
      have = out.size() - stream.avail_out;
      if (result == Z_OK || (result == Z_BUF_ERROR && stream.avail_out == 0)) continue;
      break;  // the end, a bad stream, or input that ran out early
    }
  } catch (const std::bad_alloc&) {
    result = Z_MEM_ERROR;
  }
  inflateEnd(&stream);
  // A body shorter than its stated length is as bad as a broken stream.
  if (result != Z_STREAM_END || have != size) return false;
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
