#pragma once
// What a receiver holds of its transfers, kept so that a transfer cut off
// resumes with only the missing pieces: one file per user,
// "<data dir>/users/<uid>/p2p_resume.dat".
//
//   magic u32 "CCRS", version u32, entry count u32, entries, crc32 u32 of all
//   bytes before it
//   entry: transfer id, peer uid, source path, fingerprint, file time,
//   stored folder, root name, kind, piece size, total size, files
//   {name, size}, held-piece bitmap (u32 length, bytes), and from version 2
//   the local root (the free name a folder's files are written under)
//
// Version 1 files are read; their folders are not resumed, as they did not
// record which folder was theirs.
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
inline constexpr uint32_t kResumeVersion = 2;
inline constexpr uint32_t kMaxResumeEntries = 4096;
inline constexpr size_t kMaxResumeFileBytes = 64u << 20;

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
};

std::vector<uint8_t> EncodeResumeFile(const std::map<std::string, ResumeEntry>& entries);
// Nothing when the bytes are no valid resume file.
std::optional<std::map<std::string, ResumeEntry>> ParseResumeFile(const uint8_t* data, size_t len);

std::filesystem::path ResumeFilePath(uint32_t uid);

// Writes the bytes to `path` through a temporary file and a rename.
bool WriteFileAtomically(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace strand
