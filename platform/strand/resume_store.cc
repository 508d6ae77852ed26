/*
 * Converts resume entries to bytes and back, checks a trailing CRC32, the version and size bounds
 * on read, and reopens a recorded temporary only if its device and inode still match. The encoder
 * and parser mirror each other field by field, so a new field goes into both, in the same position
 * and under a new version.
 */
#include "platform/strand/resume_store.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/app_data_dir.h"
#include "platform/strand/byte_io.h"
#include "platform/strand/safe_path.h"

namespace strand {

std::vector<uint8_t> EncodeResumeFile(const std::map<std::string, ResumeEntry>& entries) {
  ByteWriter out;
  out.u32(kResumeMagic);
  out.u32(kResumeVersion);
  out.u32(static_cast<uint32_t>(entries.size()));
  for (const auto& [id, e] : entries) {
    out.str16(e.transferId);
    out.u32(e.peerUid);
    out.str16(e.sourcePath);
    out.str16(e.fingerprint);
    out.u32(e.fileTime);
    out.str16(e.storedDir);
    out.str16(e.rootName);
    out.u32(e.kind);
    out.u32(e.pieceSize);
    out.u64(e.totalSize);
    out.u32(static_cast<uint32_t>(e.files.size()));
    for (const OfferedFile& f : e.files) {
      out.str16(f.name);
      out.u64(f.size);
    }
    out.u32(static_cast<uint32_t>(e.held.size()));
    out.raw(e.held.data(), e.held.size());
    out.str16(e.localRoot);
    // Temporaries are written only when there is exactly one per file; otherwise the count is 0
    // and none follow, matching the parser, which fails any other nonzero count.
    const bool temps = e.temps.size() == e.files.size();
    out.u32(temps ? static_cast<uint32_t>(e.temps.size()) : 0);
    for (size_t i = 0; temps && i < e.temps.size(); ++i) {
      out.str16(e.temps[i].name);
      out.u64(e.temps[i].dev);
      out.u64(e.temps[i].ino);
    }
  }
  // The CRC covers every byte written so far, the magic included; the parser checks it over all
  // but the last four bytes.
  const uint32_t crc = Crc32(out.bytes().data(), out.bytes().size());
  out.u32(crc);
  return std::move(out.bytes());
}

std::optional<std::map<std::string, ResumeEntry>> ParseResumeFile(const uint8_t* data, size_t len) {
  if (len < 16 || len > kMaxResumeFileBytes) return std::nullopt;
  ByteReader crcIn(data + len - 4, 4);
  if (crcIn.u32() != Crc32(data, len - 4)) return std::nullopt;
  ByteReader in(data, len - 4);
  if (in.u32() != kResumeMagic) return std::nullopt;
  const uint32_t version = in.u32();
  // Versions 1 and 2 are still accepted; the fields they lack keep their defaults (localRoot
  // empty, no temporaries).
  if (version < 1 || version > kResumeVersion) return std::nullopt;
  const uint32_t n = in.count(kMaxResumeEntries, 40);
  std::map<std::string, ResumeEntry> entries;
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    ResumeEntry e;
    e.transferId = in.str16(kMaxFileNameBytes);
    e.peerUid = in.u32();
    e.sourcePath = in.str16(kMaxPathBytes);
    e.fingerprint = in.str16(kMaxFileNameBytes);
    e.fileTime = in.u32();
    e.storedDir = in.str16(kMaxPathBytes);
    e.rootName = in.str16(kMaxFileNameBytes);
    e.kind = in.u32();
    e.pieceSize = in.u32();
    e.totalSize = in.u64();
    const uint32_t files = in.count(kMaxFilesPerTask, 10);
    for (uint32_t f = 0; f < files && in.ok(); ++f) {
      OfferedFile file;
      file.name = in.str16(kMaxFileNameBytes);
      file.size = in.u64();
      e.files.push_back(std::move(file));
    }
    const uint32_t heldBytes = in.u32();
    // One bit per piece, rounded up to whole bytes: for example, 9 pieces need (9+7)/8 = 2 bytes.
    if (heldBytes > (kMaxPieces + 7) / 8) in.fail();
    if (const uint8_t* at = in.take(heldBytes)) e.held.assign(at, at + heldBytes);
    if (version >= 2) e.localRoot = in.str16(kMaxFileNameBytes);
    const uint32_t temps = version >= 3 ? in.count(kMaxFilesPerTask, 18) : 0;
    if (temps != 0 && temps != files) in.fail();
    for (uint32_t f = 0; f < temps && in.ok(); ++f) {
      TempRecord temp;
      temp.name = in.str16(kMaxFileNameBytes);
      temp.dev = in.u64();
      temp.ino = in.u64();
      e.temps.push_back(std::move(temp));
    }
    if (e.pieceSize < kMinPieceSize || e.pieceSize > kMaxPieceSize) in.fail();
    // A later entry with the same transfer id replaces an earlier one; a failed entry leaves the
    // reader failed, and the check after the loop then rejects the whole file.
    if (in.ok()) entries[e.transferId] = std::move(e);
  }
  // Bytes left over before the CRC also reject the file.
  if (!in.ok() || in.left() != 0) return std::nullopt;
  return entries;
}

int OpenEntryTemp(const ResumeEntry& entry, size_t file, const std::string& dir, std::vector<std::string> parts,
                  uint64_t heldEnd, int flags) {
  if (entry.temps.size() != entry.files.size() || file >= entry.temps.size() || parts.empty()) return -1;
  const TempRecord& temp = entry.temps[file];
  // The name comes from a file on disk: one plain name, and one of ours.
  std::vector<std::string> name;
  const size_t suffix = sizeof kTempSuffix - 1;
  // The stored name must split into exactly one component and end in kTempSuffix, with at least
  // one character before the suffix.
  if (!SplitPeerName(temp.name, &name) || name.size() != 1 || temp.name.size() <= suffix ||
      temp.name.compare(temp.name.size() - suffix, suffix, kTempSuffix) != 0) {
    return -1;
  }
  // The temporary lives beside the target file, so only the last path part, the file's own name,
  // is swapped for it.
  parts.back() = temp.name;
  uint64_t size = 0;
  const int fd = OpenSameFileBelow(dir, parts, temp.dev, temp.ino, flags, &size);
  // A temporary shorter than the held data cannot back the held pieces, so it is closed and
  // refused.
  if (fd >= 0 && size < heldEnd) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::filesystem::path ResumeFilePath(uint32_t uid) {
  return commonlib::ufile::GetUserAppDataDir() / "users" / std::to_string(uid) / "p2p_resume.dat";
}

bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The temporary is in the same directory as the target, so the rename replaces the file in one
  // step and a crash leaves either the old or the new contents.
  const std::filesystem::path temp = path.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // fsync before the rename, so the final name never points at data not yet on disk.
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return false;
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

}  // namespace strand
