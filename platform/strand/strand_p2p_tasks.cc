/*
 * Answers the peer-to-peer task layer's questions about resumable receptions and offered paths.
 * LoadP2PXRmeInform loads a user's resume store and remembers the uid in g_storeUid, which
 * QueryTransRmeInform then uses to find a marked transfer's entry and total, per file, the pieces
 * still held on disk. The torrent calls only check that an offered path's size matches the claimed
 * total, and the refresh only that the path is a folder.
 */
#include "platform/strand/strand_p2p_tasks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/strand/file_records.h"
#include "platform/strand/resume_stores.h"
#include "platform/strand/safe_path.h"
#include "platform/utf.h"

namespace strand {
namespace {

std::atomic<uint32_t> g_storeUid{0};

// Bit i is bit i%8 of byte i/8, least significant first; i=10 tests bit 2 of byte 1, and an index
// past the bitmap reads as not held.
bool Bit(const std::vector<uint8_t>& bits, uint64_t i) { return i / 8 < bits.size() && (bits[i / 8] & (1u << (i % 8))); }

// The bytes a path holds: the file's size, or the sizes of the named (or all)
// files of the folder; false when it is neither.
bool SizeOf(const std::u16string& path, const std::vector<std::u16string>& names, uint64_t* size) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path root(platform::Utf16ToUtf8(path));
  *size = 0;
  if (fs::is_regular_file(root, ec)) {
    *size = fs::file_size(root, ec);
    return !ec;
  }
  if (!fs::is_directory(root, ec)) return false;
  // With names, only the named files count and any that is not a regular file refuses the path;
  // without them every regular file found recursively counts, links skipped.
  if (!names.empty()) {
    for (const std::u16string& name : names) {
      const fs::path file = root / platform::Utf16ToUtf8(name);
      if (!fs::is_regular_file(file, ec)) return false;
      *size += fs::file_size(file, ec);
    }
    return true;
  }
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) *size += it->file_size(ec);
  }
  return true;
}

// A file's place below the entry's stored folder; false when the entry names
// none a reception would take.
bool EntryFileParts(const ResumeEntry& e, const OfferedFile& file, std::vector<std::string>* parts) {
  // A single-file entry (kind 0) is stored under its root name alone, which must be one component.
  if (e.kind == 0) return SplitPeerName(e.rootName, parts) && parts->size() == 1;
  std::vector<std::string> below;
  // A folder entry's file lies under localRoot, itself one component, followed by the components
  // of the file's relative name.
  if (!SplitPeerName(e.localRoot, parts) || parts->size() != 1 || !SplitPeerName(file.name, &below)) return false;
  parts->insert(parts->end(), below.begin(), below.end());
  return true;
}

// Whether a reception would take up what the entry holds of a file: its
// temporary is still the one the entry's reception claimed, or (in a folder)
// the file is whole under its name.
bool StillHeld(const ResumeEntry& e, size_t i, uint64_t held, uint64_t heldEnd) {
  std::vector<std::string> parts;
  if (!EntryFileParts(e, e.files[i], &parts)) return false;
  // Opening succeeds only when the temporary is still the one the reception claimed, so its held
  // pieces count.
  const int fd = OpenEntryTemp(e, i, e.storedDir, parts, heldEnd, O_RDONLY);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // Without that temporary, only a folder's file that is complete and present under its final name
  // still counts.
  return e.kind == 1 && held == e.files[i].size && ExistsBelow(e.storedDir, parts);
}

}  // namespace

bool LoadP2PXRmeInform(uint32_t uid) {
  // The uid is kept even when loading fails, so later queries search this user's store.
  g_storeUid = uid;
  return ResumeStores::Instance().load(uid);
}

bool QueryTransRmeInform(const p2p::CP2PTaskRmeMarkInform& mark, bool multiChannel, p2p::CRmeExpectInform* out) {
  (void)multiChannel;  // both transports resume alike
  *out = p2p::CRmeExpectInform();
  auto entry = ResumeStores::Instance().find(g_storeUid, std::string(), mark.peerUid,
                                             platform::Utf16ToUtf8(mark.path), mark.fingerprint, mark.fileTime);
  // The entry must match the mark's kind (folder or file) and have a nonzero piece size, which the
  // piece arithmetic divides by.
  if (!entry || (entry->kind == 1) != mark.isDirectory || entry->pieceSize == 0) return false;
  out->partialPath = platform::Utf8ToUtf16(entry->storedDir);
  // Running index into the held bitmap: each file's pieces follow the previous file's.
  uint64_t piece = 0;
  for (size_t i = 0; i < entry->files.size(); ++i) {
    const OfferedFile& file = entry->files[i];
    // Ceiling division: a 2500-byte file with 1000-byte pieces has 3 pieces, the last holding 500
    // bytes.
    const uint64_t pieces = (file.size + entry->pieceSize - 1) / entry->pieceSize;
    uint64_t held = 0;
    uint64_t heldEnd = 0;
    for (uint64_t p = 0; p < pieces; ++p) {
      if (!Bit(entry->held, piece + p)) continue;
      // The last piece is cut to the file's end; holding pieces 0 and 2 of that 2500-byte file
      // gives held 1500 and heldEnd 2500.
      held += std::min<uint64_t>(entry->pieceSize, file.size - p * entry->pieceSize);
      heldEnd = std::min<uint64_t>(file.size, (p + 1) * entry->pieceSize);
    }
    piece += pieces;
    if (held > 0 && !StillHeld(*entry, i, held, heldEnd)) held = 0;
    out->doneSize += held;
    // A file of no pieces never counts as fully done; a partly held file is reported as a unit
    // named root or root/file.
    if (pieces > 0 && held == file.size) {
      ++out->fullDoneFiles;
      out->fullDoneSize += held;
    } else if (held > 0) {
      const std::string name = file.name.empty() ? entry->rootName : entry->rootName + "/" + file.name;
      out->units.push_back({held, platform::Utf8ToUtf16(name)});
    }
  }
  // True only when some bytes are still held.
  return out->doneSize > 0;
}

bool CreateP2PTaskBaseTorrentInform(uint32_t peerUid, const std::string& transferId, const std::u16string& path,
                                    const std::vector<std::u16string>& names, uint64_t totalSize) {
  (void)peerUid;
  uint64_t size = 0;
  return !transferId.empty() && SizeOf(path, names, &size) && size == totalSize;
}

bool CreateP2PTaskTorrentInform(uint32_t peerUid, const std::string& transferId, const std::u16string& path,
                                const std::vector<std::u16string>& names, uint64_t totalSize) {
  return CreateP2PTaskBaseTorrentInform(peerUid, transferId, path, names, totalSize);
}

bool RefreshP2PTaskTorrentTable(uint32_t peerUid, const std::u16string& path, uint32_t doneFiles,
                                const std::vector<p2p::CTorrentUnit>& units) {
  (void)peerUid;
  (void)doneFiles;
  (void)units;
  std::error_code ec;
  return std::filesystem::is_directory(platform::Utf16ToUtf8(path), ec);
}

bool CreateP2PTransmitTaskTorrentState(const std::string& transferId, uint64_t totalSize) {
  // A total whose count of kMaxPieceSize pieces reaches kMaxPieces is refused.
  return !transferId.empty() && totalSize / kMaxPieceSize < kMaxPieces;
}

}  // namespace strand
