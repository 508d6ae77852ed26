#pragma once
// What a receiver holds of its transfers, kept so that a transfer cut off
// resumes with only the missing pieces: one file per user,
// "<data dir>/users/<uid>/p2p_resume.dat".
//
//   magic u32 "CCRS", version u32, entry count u32, entries, crc32 u32 of all
//   bytes before it
//   entry: transfer id, peer uid, source path, fingerprint, file time,
//   stored folder, root name, kind, piece size, total size, files
//   {name, size}, held-piece bitmap (u32 length, bytes), from version 2
//   the local root (the free name a folder's files are written under), and
//   from version 3 the temporaries: u32 count (0, or one per file), each
//   {name, device u64, inode u64}
//
// Version 1 files are read; their folders are not resumed, as they did not
// record which folder was theirs. Entries of versions 1 and 2 name no
// temporary: their files start afresh.
//
// A file that is damaged, of another version or beyond the bounds is logged
// and taken as empty.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/strand/file_records.h"

namespace strand {

inline constexpr uint32_t kResumeMagic = 0x53524343;  // "CCRS"
inline constexpr uint32_t kResumeVersion = 3;
inline constexpr uint32_t kMaxResumeEntries = 4096;
inline constexpr size_t kMaxResumeFileBytes = 64u << 20;
// How a reception's temporaries end: "<name>.<16 hex digits>.cctmp".
inline constexpr char kTempSuffix[] = ".cctmp";

// The temporary a reception claimed for one file, beside the file's own name:
// what a resume must find again to continue it.
struct TempRecord {
  std::string name;  // empty: none claimed
  uint64_t dev = 0;
  uint64_t ino = 0;

  bool operator==(const TempRecord&) const = default;
};

struct ResumeEntry {
  std::string transferId;
  uint32_t peerUid = 0;
  std::string sourcePath;
  std::string fingerprint;
  uint32_t fileTime = 0;
  std::string storedDir;
  std::string rootName;
  uint32_t kind = 0;
  uint32_t pieceSize = 0;
  uint64_t totalSize = 0;
  std::vector<OfferedFile> files;
  std::vector<uint8_t> held;
  std::string localRoot;  // a folder: its name in the stored folder
  std::vector<TempRecord> temps;  // one per file, or none
};

std::vector<uint8_t> EncodeResumeFile(const std::map<std::string, ResumeEntry>& entries);
// Nothing when the bytes are no valid resume file.
std::optional<std::map<std::string, ResumeEntry>> ParseResumeFile(const uint8_t* data, size_t len);

// Opens the temporary the entry names for its file `file`, beside `parts`
// (the file's place below `dir`), when it is still the one the entry's
// reception claimed (same device and inode) and holds at least `heldEnd`
// bytes; the descriptor, or -1.
int OpenEntryTemp(const ResumeEntry& entry, size_t file, const std::string& dir, std::vector<std::string> parts,
                  uint64_t heldEnd, int flags);

std::filesystem::path ResumeFilePath(uint32_t uid);

// Writes the bytes to `path` through a temporary file and a rename.
bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace strand
