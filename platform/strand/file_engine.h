#pragma once
// Strand's file engine: moves committed files between two copies of Strand
// over a peer-to-peer connection (the reliable association of a UDP socket,
// or the stream of a TCP connection), resumable from the receiver's resume
// store.
//
// The sender offers the file list (names relative to the offered path, sizes,
// the piece size); the receiver answers with the pieces it holds already; the
// sender sends the others as blocks that carry a crc32 and ends with END; the
// receiver asks again for what is still missing and, when all is there,
// answers DONE. The receiver takes only the offer its host accepted (root
// name, kind, total size), and only when its stored folder has room for it.
// Each reception writes each file into a temporary of its own beside the
// file's name, "<name>.<16 hex digits>.cctmp", claimed by creating it
// exclusively, and renames it when complete; a received file or folder never
// replaces one that is there but takes a free numbered name, which DONE's
// feedback names (secondPath). A resume continues only the temporary its
// resume entry claimed (the same device and inode, as long as what it held,
// written by no other reception now); any other is left as it is and the
// file starts afresh. Pieces are a file's bytes cut at the piece size; a
// piece never spans two files. One transfer committed to two
// connections has one piece table: both connections take pieces from it.
//
// Frames are bound to the transfer ids committed on the connection they came
// by; others are ignored. Feedback (kNetFeedback) and progress (kNetProgress,
// bytes moved since the last report, at least every 500 ms while bytes move)
// reach the connection's handler.
//
// Network thread only; file input and output, and the scans of offered
// folders, run on the file workers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/strand/file_records.h"
#include "platform/strand/strand_p2p.h"

namespace strand {

// A buffer a connection received into; the file engine may keep it instead
// of copying a block out of it.
struct RxBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

// Received bytes awaiting write beyond which the connection that brought
// them takes no more: a writer the system holds back, or one not scheduled,
// would otherwise leave the file in memory; its sender is slowed to the
// writers' pace instead. Other connections, and what they carry, go on; the
// connection's own other tasks and messages share its stream and wait with
// it. Above what a window of a fast association holds while its writer keeps up.
inline constexpr size_t kLinkWriteBacklog = 8u << 20;
// The same over all connections: past it, one with blocks of its own awaiting
// write takes no more until they are written, and one with none takes a
// read's worth at a time; the receive buffers stay within those the pool keeps.
inline constexpr size_t kWriteBacklog = 16u << 20;

class FileLink {
 public:
  virtual ~FileLink() = default;
  virtual uint32_t fileLinkId() const = 0;
  virtual uint32_t fileLinkOwnUid() const = 0;
  virtual uint32_t fileLinkPeerUid() const = 0;
  // Sends one engine frame (encoded behind kFrameReserve bytes, which the
  // connection may use); false when the connection cannot carry it now.
  virtual bool sendFrame(std::vector<uint8_t>&& frame) = 0;
  // Bytes handed over and not yet gone.
  virtual size_t framesPending() const = 0;
  virtual void emitProgress(const std::string& transferId, uint64_t bytes) = 0;
  virtual void emitFeedback(const Feedback& feedback) = 0;
};

class FileEngine {
 public:
  static FileEngine& Instance();

  // The offered file or folder is scanned on a file worker; a commit of it
  // on the connection waits for that scan.
  void offer(FileLink& link, const CP2PAppSendParam& param);
  void commit(FileLink& link, const CommitRecord& record);
  // -1 for a state it does not know.
  int taskState(FileLink& link, const TaskStateRecord& record);
  // `storage`, when given, holds the frame's bytes: the engine may take its
  // buffer (null then) instead of copying a block out of it.
  void onFrame(FileLink& link, const uint8_t* data, size_t len, RxBuffer* storage = nullptr);
  // The connection has room again.
  void pump(FileLink& link);
  // The connection ends: its tasks go on over their other connections, or
  // stop (a receiver's pieces stay in the resume store).
  void detach(FileLink& link);

  // Received bytes held for writing, over every task (the buffers they lie
  // in). Any thread.
  static size_t BytesAwaitingWrite();
  // Network thread: the bytes the connection's receiver may still take
  // before the writers catch up (within both bounds); 0 when it takes no
  // more. A receiver offers its sender no more room than this.
  static size_t WriteRoom(const FileLink& link);
  // `resume` runs on the network thread the next time the connection's room
  // may have opened: its own bytes awaiting write fell below its bound or to
  // none, or those of all below kWriteBacklog. A reader that stopped for
  // the writers looks again then.
  void whenRoomOpens(const FileLink& link, std::function<void()> resume);

  // The resume store of a user, loaded once; true when loaded now.
  bool loadStore(uint32_t uid);

  // The free bytes of the file system holding a folder, nothing when unknown
  // (statvfs unless set; tests set their own). Asked on the file workers
  // before an offer is taken: one larger than the room left is refused.
  using FreeSpaceQuery = std::optional<uint64_t> (*)(const std::string& dir);
  static void setFreeSpaceQuery(FreeSpaceQuery query);

 private:
  struct Impl;
  FileEngine();
  std::shared_ptr<Impl> impl_;
};

}  // namespace strand
