/*
 * Writes files by replacing them whole and hashes file contents with MD5, through the crypto_lib
 * function table. WriteFileData writes to a temporary sibling, syncs it, then renames it over the
 * target. GetFileMD5 streams the file through a digest context and hex-encodes the result.
 */
#include "platform/commonlib/file_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/crypto_lib.h"

namespace commonlib::ufile {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

struct MdCtxFree {
  const crypto_lib::Api* c;
  void operator()(EVP_MD_CTX* ctx) const { c->EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool WriteFileData(const std::filesystem::path& path, std::string_view bytes) {
  std::string tmp = path.string() + ".XXXXXX";
  // mkstemp fills in the XXXXXX in place and creates the file beside the target, so rename stays
  // on one filesystem.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  // fsync before rename, so the new name never points at data that is not yet on disk.
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // Always closed, and a failed close fails the write.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  // On any failure only the temporary file is removed; the target is untouched.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

std::string GetFileMD5(const std::filesystem::path& path) {
  const crypto_lib::Api* c = crypto_lib::Get();
  if (c == nullptr) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  // The deleter frees through the same table; unique_ptr skips it when creation returned null.
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(c->EVP_MD_CTX_new(), MdCtxFree{c});
  bool ok = ctx && c->EVP_DigestInit_ex(ctx.get(), c->EVP_md5(), nullptr) == 1;
  char buffer[65536];
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = c->EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok || c->EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first: byte 0xA5 gives "a5". MD5's 16 bytes give 32 characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace commonlib::ufile
