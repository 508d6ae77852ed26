/*
 * Reads and writes the little-endian records and frames declared in the header through ByteReader
 * and ByteWriter. Commit and task-state records are parsed field by field and rejected whole once
 * the reader reports a failure. Their encoders write the same fields in the same order, so each
 * parse reverses its encoder. Engine frames are encoded behind a zeroed kFrameReserve word, and
 * ParseFrame takes the bytes after it, accepting only a known type read to its exact end. The
 * errno helpers turn a failed file call into its retry feedback code.
 */
#include "platform/strand/file_records.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/strand/byte_io.h"
#include "platform/strand/crc32_fold.h"

namespace strand {
namespace {

// Fields come in the exact order WriteCommitTask writes them, so a change to one must be made to
// both. It returns false once any read has failed, so a partial task is never kept.
bool ReadCommitTask(ByteReader& in, CommitTask& t) {
  t.transferId = in.str16(kMaxFileNameBytes);
  t.channelId = in.str16(kMaxFileNameBytes);
  t.peerUid = in.u32();
  t.sender = in.boolean();
  t.method = in.u32();
  t.kind = in.u32();
  t.path = in.wstr(kMaxPathBytes);
  t.totalSize = in.u64();
  t.storedDir = in.wstr(kMaxPathBytes);
  t.bytesDone = in.u64();
  t.resumeBase = in.u64();
  t.blockSize = in.u32();
  t.targetIp = in.u32();
  t.targetPort = in.u16();
  t.firstFlag = in.boolean();
  t.secondFlag = in.boolean();
  t.fileTime = in.u32();
  t.fingerprint = in.str16(kMaxFileNameBytes);
  t.chan = in.u16();
  return in.ok();
}

void WriteCommitTask(ByteWriter& out, const CommitTask& t) {
  out.str16(t.transferId);
  out.str16(t.channelId);
  out.u32(t.peerUid);
  out.u8(t.sender);
  out.u32(t.method);
  out.u32(t.kind);
  out.wstr(t.path);
  out.u64(t.totalSize);
  out.wstr(t.storedDir);
  out.u64(t.bytesDone);
  out.u64(t.resumeBase);
  out.u32(t.blockSize);
  out.u32(t.targetIp);
  out.u16(t.targetPort);
  out.u8(t.firstFlag);
  out.u8(t.secondFlag);
  out.u32(t.fileTime);
  out.str16(t.fingerprint);
  out.u16(t.chan);
}

}  // namespace

std::optional<CommitRecord> ParseCommitRecord(const uint8_t* data, size_t len) {
  ByteReader in(data, len);
  CommitRecord record;
  record.kind = in.u32();
  // A task takes at least its fixed fields.
  const uint32_t n = in.count(kMaxTasksPerCommit, 60);
  // The loop also stops on the first failed read. The check after it then turns the whole record
  // into nullopt rather than a shortened task list.
  for (uint32_t i = 0; i < n && in.ok(); ++i) {
    // Each task follows a key string that is read and not used; EncodeCommitRecord writes the
    // task's transferId there.
    const std::string key = in.str16(kMaxFileNameBytes);
    CommitTask task;
    if (!ReadCommitTask(in, task)) break;
    record.tasks.push_back(std::move(task));
  }
  if (!in.ok()) return std::nullopt;
  return record;
}

std::vector<uint8_t> EncodeCommitRecord(const CommitRecord& record) {
  ByteWriter out;
  out.u32(record.kind);
  // The count goes before the tasks, matching the count ParseCommitRecord reads.
  out.u32(static_cast<uint32_t>(record.tasks.size()));
  for (const CommitTask& task : record.tasks) {
    out.str16(task.transferId);
    WriteCommitTask(out, task);
  }
  return std::move(out.bytes());
}

std::optional<TaskStateRecord> ParseTaskStateRecord(const uint8_t* data, size_t len) {
  ByteReader in(data, len);
  TaskStateRecord r;
  r.peerUid = in.u32();
  r.sender = in.boolean();
  r.transferId = in.str16(kMaxFileNameBytes);
  r.path = in.wstr(kMaxPathBytes);
  r.state = in.u32();
  r.value = in.u64();
  r.flag = in.boolean();
  if (!in.ok()) return std::nullopt;
  return r;
}

std::vector<uint8_t> EncodeTaskStateRecord(const TaskStateRecord& r) {
  ByteWriter out;
  out.u32(r.peerUid);
  out.u8(r.sender);
  out.str16(r.transferId);
  out.wstr(r.path);
  out.u32(r.state);
  out.u64(r.value);
  out.u8(r.flag);
  return std::move(out.bytes());
}

std::optional<Frame> ParseFrame(const uint8_t* data, size_t len) {
  // Oversized input is refused before any field is read. Data is the frame without its
  // kFrameReserve word, starting at the type byte.
  if (len > kMaxEngineFrame) return std::nullopt;
  ByteReader in(data, len);
  Frame f;
  f.type = in.u8();
  f.transferId = in.str16(kMaxFileNameBytes);
  switch (f.type) {
    case kFrameOffer: {
      f.kind = in.u32();
      f.rootName = in.str16(kMaxFileNameBytes);
      f.totalSize = in.u64();
      f.pieceSize = in.u32();
      const uint32_t n = in.count(kMaxFilesPerTask, 10);
      for (uint32_t i = 0; i < n && in.ok(); ++i) {
        OfferedFile file;
        file.name = in.str16(kMaxFileNameBytes);
        file.size = in.u64();
        f.files.push_back(std::move(file));
      }
      break;
    }
    case kFrameWant: {
      f.pieceCount = in.u32();
      const uint32_t bytes = in.u32();
      // The bitmap must be exactly one byte per eight pieces, rounded up: 10 pieces need (10 + 7)
      // / 8 = 2 bytes, and any other length refuses the frame.
      if (f.pieceCount > kMaxPieces || bytes != (f.pieceCount + 7) / 8) return std::nullopt;
      if (const uint8_t* at = in.take(bytes)) f.bitmap.assign(at, at + bytes);
      break;
    }
    case kFrameBlock:
      f.piece = in.u32();
      f.crc = in.u32();
      f.dataLen = in.u32();
      if (f.dataLen > kMaxBlockBytes) return std::nullopt;
      // The data is not copied: f.data points into the caller's buffer, which must outlive the
      // Frame.
      f.data = in.take(f.dataLen);
      break;
    case kFrameEnd:
    case kFrameDone:
      break;
    case kFrameError:
      f.code = in.u32();
      f.name = in.str16(kMaxFileNameBytes);
      // The text is optional and is read only when bytes remain after the name, so an error frame
      // without it still parses.
      if (in.left() != 0) f.text = in.str16(kMaxFileNameBytes);
      break;
    default:
      return std::nullopt;
  }
  // A frame with bytes left over after its type's fields is refused, as is one whose reads ran
  // short.
  if (!in.ok() || in.left() != 0) return std::nullopt;
  return f;
}

std::vector<uint8_t> EncodeOffer(const std::string& transferId, uint32_t kind, const std::string& rootName,
                                 uint64_t totalSize, uint32_t pieceSize, const std::vector<OfferedFile>& files) {
  ByteWriter out;
  // This zero word holds the place of the kFrameReserve header that the connection fills in, so
  // the frame is sent without a copy.
  out.u32(0);
  out.u8(kFrameOffer);
  out.str16(transferId);
  out.u32(kind);
  out.str16(rootName);
  out.u64(totalSize);
  out.u32(pieceSize);
  out.u32(static_cast<uint32_t>(files.size()));
  for (const OfferedFile& file : files) {
    out.str16(file.name);
    out.u64(file.size);
  }
  return std::move(out.bytes());
}

std::vector<uint8_t> EncodeWant(const std::string& transferId, uint32_t pieceCount, const std::vector<uint8_t>& bitmap) {
  ByteWriter out;
  out.u32(0);
  out.u8(kFrameWant);
  out.str16(transferId);
  out.u32(pieceCount);
  out.u32(static_cast<uint32_t>(bitmap.size()));
  out.raw(bitmap.data(), bitmap.size());
  return std::move(out.bytes());
}

std::vector<uint8_t> EncodeBlockHead(const std::string& transferId, uint32_t piece, uint32_t crc, uint32_t dataLen) {
  ByteWriter out;
  out.u32(0);
  out.u8(kFrameBlock);
  out.str16(transferId);
  out.u32(piece);
  out.u32(crc);
  // Only the length is written here; the caller appends the dataLen bytes of data after this head.
  out.u32(dataLen);
  return std::move(out.bytes());
}

void SetBlockCrc(std::vector<uint8_t>& frame, const std::string& transferId, uint32_t crc) {
  // reserve, type, id length and id, piece: then the crc.
  const size_t at = kFrameReserve + 1 + 2 + std::min<size_t>(transferId.size(), 0xFFFF) + 4;
  // With transferId "abc" the crc starts at 4 + 1 + 2 + 3 + 4 = 14, and a frame shorter than 18
  // bytes is left unchanged. The id length is capped at 0xFFFF, as its u16 length field allows.
  if (frame.size() >= at + 4) std::memcpy(frame.data() + at, &crc, 4);
}

std::vector<uint8_t> EncodeSimple(uint8_t type, const std::string& transferId) {
  ByteWriter out;
  out.u32(0);
  out.u8(type);
  out.str16(transferId);
  return std::move(out.bytes());
}

std::vector<uint8_t> EncodeError(const std::string& transferId, uint32_t code, const std::string& name,
                                 const std::string& text) {
  ByteWriter out;
  out.u32(0);
  out.u8(kFrameError);
  out.str16(transferId);
  out.u32(code);
  out.str16(name);
  out.str16(text);
  return std::move(out.bytes());
}

bool RetryCanCure(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EIO:
      return true;
    default:
      return false;
  }
}

uint32_t FileErrorCode(uint32_t code, int error) {
  // Only open, write and read failures have retry twins. Code 3 with EAGAIN gives 14, code 3 with
  // an errno outside RetryCanCure stays 3, and any other code is returned unchanged.
  if (!RetryCanCure(error)) return code;
  switch (code) {
    case kFeedbackOpenFailed:
      return kFeedbackOpenRetry;
    case kFeedbackWriteFailed:
      return kFeedbackWriteRetry;
    case kFeedbackReadFailed:
      return kFeedbackReadRetry;
    default:
      return code;
  }
}

uint32_t Crc32(const uint8_t* data, size_t len) {
  // A whole-buffer crc, with Crc32Update begun from 0.
  return Crc32Update(0, data, len);
}

}  // namespace strand
