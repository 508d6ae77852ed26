#pragma once
// The records the module hands to Strand for file transfers (the module
// builds these very records and marshals them; they are read here in its
// marshalling: little-endian, str = u16 length, wstr = u32 byte count of
// UTF-16), the feedback record Strand hands back, and the frames two copies
// of Strand's file engine exchange.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace strand {

// Bounds on what the file engine reads from outside.
inline constexpr uint32_t kMaxFilesPerTask = 100000;
inline constexpr size_t kMaxFileNameBytes = 4096;
inline constexpr size_t kMaxPathBytes = 8192;
inline constexpr uint32_t kMaxTasksPerCommit = 4096;
inline constexpr uint32_t kMaxPieces = 1u << 21;
inline constexpr uint32_t kMinPieceSize = 512;
inline constexpr uint32_t kMaxPieceSize = 64u << 20;
inline constexpr uint32_t kMaxBlockBytes = 1u << 20;
inline constexpr size_t kMaxEngineFrame = 16u << 20;

struct CommitTask {
  std::string transferId;
  std::string channelId;
  uint32_t peerUid = 0;
  bool sender = true;
  uint32_t method = 255;
  uint32_t kind = 0;  // 0 file, 1 directory
  std::u16string path;
  uint64_t totalSize = 0;
  std::u16string storedDir;
  uint64_t bytesDone = 0;
  uint64_t resumeBase = 0;
  uint32_t blockSize = 1024;
  uint32_t targetIp = 0xFFFFFFFF;
  uint16_t targetPort = 0;
  bool firstFlag = false;
  bool secondFlag = false;
  uint32_t fileTime = 0;
  std::string fingerprint;
  uint16_t chan = 0xFFFF;

  bool operator==(const CommitTask&) const = default;
};

struct CommitRecord {
  uint32_t kind = 0;  // 0 files, 1 a video stream
  std::vector<CommitTask> tasks;
};

struct TaskStateRecord {
  uint32_t peerUid = 0;
  bool sender = true;
  std::string transferId;
  std::u16string path;
  uint32_t state = 0;
  uint64_t value = 0;
  bool flag = true;

  bool operator==(const TaskStateRecord&) const = default;
};

std::optional<CommitRecord> ParseCommitRecord(const uint8_t* data, size_t len);
std::optional<TaskStateRecord> ParseTaskStateRecord(const uint8_t* data, size_t len);
std::vector<uint8_t> EncodeCommitRecord(const CommitRecord& record);
std::vector<uint8_t> EncodeTaskStateRecord(const TaskStateRecord& record);

// Feedback codes Strand reports.
enum FeedbackCode : uint32_t {
  kFeedbackDone = 0,
  kFeedbackOpenFailed = 1,
  kFeedbackWriteFailed = 3,
  kFeedbackReadFailed = 4,
  // The same failures when another attempt may cure them: the side whose
  // file failed asks for the transfer again.
  kFeedbackOpenRetry = 10,
  kFeedbackWriteRetry = 14,
  kFeedbackReadRetry = 33,
  kFeedbackMoveFailed = 12,
  kFeedbackFileOpened = 34,
  kFeedbackFileClosed = 35,
  kFeedbackHeld = 36,
  kFeedbackLogWarn = 38,  // a log line at the warning level
  kFeedbackDriverError = 40,
  kFeedbackLogLevel = 41,  // a log line at the level in value
  kFeedbackSummoned = 128,
};

// Whether another attempt may cure a failed file call (its errno): out of
// descriptors or memory, a busy file, an interrupted call, a device error.
// No right to write, a read-only or full file system, or a name that cannot
// be made ends the transfer.
bool RetryCanCure(int error);
// A failed file call's feedback: `code` (1, 3 or 4), or its retried twin
// when another attempt may cure `error`.
uint32_t FileErrorCode(uint32_t code, int error);

struct Feedback {
  uint32_t code = 255;
  // For a file error: 1 when the peer's engine failed and told us, whose
  // side then asks for the transfer again; 0 for our own.
  uint64_t value = 0;
  std::u16string path;
  std::u16string secondPath;
  std::string text;
  uint16_t chan = 0xFFFF;
  std::string transferId;
};

// The file engine's frames.
enum FrameType : uint8_t { kFrameOffer = 1, kFrameWant = 2, kFrameBlock = 3, kFrameEnd = 4, kFrameDone = 5, kFrameError = 6 };

struct OfferedFile {
  std::string name;  // relative, '/' between folders, as the sender names it
  uint64_t size = 0;
};

struct Frame {
  uint8_t type = 0;
  std::string transferId;
  // Offer
  uint32_t kind = 0;
  std::string rootName;
  uint64_t totalSize = 0;
  uint32_t pieceSize = 0;
  std::vector<OfferedFile> files;
  // Want: one bit per piece, set for the pieces the receiver holds
  uint32_t pieceCount = 0;
  std::vector<uint8_t> bitmap;
  // Block
  uint32_t piece = 0;
  uint32_t crc = 0;
  const uint8_t* data = nullptr;  // into the parsed bytes
  uint32_t dataLen = 0;
  // Error
  uint32_t code = 0;
  std::string name;
  std::string text;  // why, as the failing side's system put it; may be absent
};

// Frames are encoded behind kFrameReserve bytes left for the connection's own
// header (a TCP connection's length word), so that none is copied to send it.
// ParseFrame reads a frame without them.
inline constexpr size_t kFrameReserve = 4;

std::optional<Frame> ParseFrame(const uint8_t* data, size_t len);
std::vector<uint8_t> EncodeOffer(const std::string& transferId, uint32_t kind, const std::string& rootName,
                                 uint64_t totalSize, uint32_t pieceSize, const std::vector<OfferedFile>& files);
std::vector<uint8_t> EncodeWant(const std::string& transferId, uint32_t pieceCount, const std::vector<uint8_t>& bitmap);
// A block frame's head; the data follows it. SetBlockCrc writes the crc of a
// head made with another.
std::vector<uint8_t> EncodeBlockHead(const std::string& transferId, uint32_t piece, uint32_t crc, uint32_t dataLen);
void SetBlockCrc(std::vector<uint8_t>& frame, const std::string& transferId, uint32_t crc);
std::vector<uint8_t> EncodeSimple(uint8_t type, const std::string& transferId);
std::vector<uint8_t> EncodeError(const std::string& transferId, uint32_t code, const std::string& name,
                                 const std::string& text);

uint32_t Crc32(const uint8_t* data, size_t len);

}  // namespace strand
