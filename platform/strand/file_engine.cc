#include "platform/strand/file_engine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/strand/file_worker.h"
#include "platform/strand/network.h"
#include "platform/strand/resume_stores.h"
#include "platform/strand/rx_buffer_pool.h"
#include "platform/strand/safe_path.h"
#include "platform/strand/strand_log.h"
#include "platform/utf.h"

namespace strand {
namespace {

namespace fs = std::filesystem;

// A sender keeps at most this many reads and bytes queued per connection.
constexpr uint32_t kMaxReads = 8;
constexpr size_t kHighWater = 8u << 20;
// Bytes of one block frame at most (whole pieces).
// Below the allocator's mmap threshold (block buffers are reused, not mapped),
// and with its frame within one datagram of the association on loopback.
constexpr uint32_t kRunBytes = 56u << 10;
// Block frames one read fills: each hand-over between the network thread and
// a file worker wakes a thread, which costs more than reading a frame.
constexpr uint32_t kFramesPerRead = 8;
// A write job's answer for a block whose checksum does not match.
constexpr int kBadChecksum = -1;
constexpr uint32_t kMaxWantRounds = 16;
constexpr uint64_t kProgressUs = 250'000;
// A receiver's resume store is written at least every second while pieces
// land (on the tick when none land), and sooner once many bytes landed, so a
// crash of a fast transfer still finds most of what it held.
constexpr uint64_t kStoreSaveUs = 1'000'000;
constexpr uint64_t kStoreSaveBytes = 16u << 20;
constexpr uint64_t kStoreMinGapUs = 100'000;
constexpr std::chrono::milliseconds kTick{20};
constexpr size_t kMaxStashedOffers = 16;

uint64_t NowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::optional<uint64_t> StatvfsFreeSpace(const std::string& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  return uint64_t{st.f_bavail} * st.f_frsize;
}

std::atomic<FileEngine::FreeSpaceQuery> g_freeSpace{&StatvfsFreeSpace};

// The pieces of `size` bytes; more than kMaxPieces when they would be too many.
uint64_t PiecesOf(uint64_t size, uint32_t pieceSize) { return size / pieceSize + (size % pieceSize != 0); }

// The last name of the path the host accepted: what the offer's root must be.
std::string AcceptedRootName(const std::string& path) {
  std::string last;
  std::string part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (!part.empty()) last = part;
      part.clear();
    } else {
      part.push_back(path[i]);
    }
  }
  return last;
}

bool Bit(const std::vector<uint8_t>& bits, uint32_t i) { return bits[i / 8] & (1u << (i % 8)); }
void SetBit(std::vector<uint8_t>& bits, uint32_t i) { bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8)); }
void ClearBit(std::vector<uint8_t>& bits, uint32_t i) { bits[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8))); }

struct FileState {
  std::string name;  // as offered
  uint64_t size = 0;
  uint32_t firstPiece = 0;
  uint32_t pieces = 0;
  std::string localPath;           // sender
  std::vector<std::string> parts;  // receiver: below the stored folder
  uint32_t left = 0;               // pieces still to read (sender) or to land (receiver)
  bool opened = false;
  bool closed = false;   // complete: no more pieces to read or to land
  bool renamed = false;  // receiver: under its own name
  TempRecord temp;       // receiver: the temporary this reception claimed or continues
};

// A file's temporary beside its own name.
std::vector<std::string> TempParts(std::vector<std::string> parts, const std::string& tempName) {
  parts.back() = tempName;
  return parts;
}

// Marks a temporary as being written by this reception: another one, in this
// process or another, that finds it taken starts afresh instead. The lock goes
// with the descriptor. File systems without locks do without.
bool LockTemp(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// Descriptors of a task's files; touched only by the file workers, which open
// each under the lock and then read or write at their own offsets.
struct FileSet {
  std::mutex lock;
  std::vector<int> fds;
  std::vector<TempRecord> temps;  // receiver: each file's temporary, once claimed or continued
  // The file's descriptor, opened with `open` when it has none; -1 (errno
  // set) when that fails.
  template <class Open>
  int get(uint32_t file, Open open) {
    std::lock_guard<std::mutex> guard(lock);
    int& fd = fds[file];
    if (fd < 0) fd = open();
    return fd;
  }
  // A receiver's file: its temporary, opened or claimed now when it has no
  // descriptor (the folders of `parts` made). *claimed is the temporary when
  // this call opened it.
  int temp(uint32_t file, const std::string& dir, const std::vector<std::string>& parts, TempRecord* claimed) {
    std::lock_guard<std::mutex> guard(lock);
    int& fd = fds[file];
    if (fd >= 0) return fd;
    TempRecord& record = temps[file];
    if (!record.name.empty()) {
      uint64_t size = 0;
      fd = OpenSameFileBelow(dir, TempParts(parts, record.name), record.dev, record.ino, O_RDWR, &size);
      if (fd < 0) errno = ESTALE;  // not the file this reception wrote
    } else {
      fd = CreateUniqueBelow(dir, parts, kTempSuffix, &record.name);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0) {
        record.dev = st.st_dev;
        record.ino = st.st_ino;
      }
      if (fd < 0) record = TempRecord();
    }
    if (fd >= 0 && !LockTemp(fd)) {
      ::close(fd);
      fd = -1;
      errno = EBUSY;  // another reception writes it
    }
    if (fd >= 0 && claimed) *claimed = record;
    return fd;
  }
  void close(uint32_t file) {
    std::lock_guard<std::mutex> guard(lock);
    if (fds[file] >= 0) ::close(fds[file]);
    fds[file] = -1;
  }
  ~FileSet() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// Received bytes a block holds until it is written, counted while it lives:
// over all connections, and over the one that brought it.
std::atomic<size_t> gAwaitingWrite{0};

struct LinkAwaiting {
  explicit LinkAwaiting(uint32_t id) : linkId(id) {}
  const uint32_t linkId;
  std::atomic<size_t> bytes{0};
};

// Network thread: each connection's count and the readers of it that stopped
// for the writers, until the connection ends. Its blocks keep the count.
struct LinkRoom {
  std::shared_ptr<LinkAwaiting> awaiting;
  std::vector<std::function<void()>> waiters;
};

std::map<uint32_t, LinkRoom>& LinkRooms() {
  static auto* rooms = new std::map<uint32_t, LinkRoom>;
  return *rooms;
}

// What a connection with no block awaiting write may take past the
// process's bound: a read's worth, so what it carries besides blocks of
// lagging receptions (messages, keep-alives) never waits on their writers.
constexpr size_t kIdleLinkRoom = 64u << 10;

size_t RoomLeft(size_t own) {
  if (own >= kLinkWriteBacklog) return 0;
  const size_t all = gAwaitingWrite.load(std::memory_order_relaxed);
  size_t shared = all < kWriteBacklog ? kWriteBacklog - all : 0;
  if (own == 0) shared = std::max(shared, kIdleLinkRoom);
  return std::min(kLinkWriteBacklog - own, shared);
}

// The readers of one connection, or of all when none is named, look again.
void WakeRoomWaiters(std::optional<uint32_t> linkId) {
  std::vector<std::function<void()>> waiters;
  auto take = [&waiters](LinkRoom& room) {
    for (std::function<void()>& resume : room.waiters) waiters.push_back(std::move(resume));
    room.waiters.clear();
  };
  if (!linkId) {
    for (auto& [id, room] : LinkRooms()) take(room);
  } else if (auto it = LinkRooms().find(*linkId); it != LinkRooms().end()) {
    take(it->second);
  }
  for (std::function<void()>& resume : waiters) resume();
}

class AwaitingWrite {
 public:
  AwaitingWrite() = default;
  AwaitingWrite(std::shared_ptr<LinkAwaiting> link, size_t bytes) : link_(std::move(link)), bytes_(bytes) {
    link_->bytes.fetch_add(bytes, std::memory_order_relaxed);
    gAwaitingWrite.fetch_add(bytes, std::memory_order_relaxed);
  }
  AwaitingWrite(AwaitingWrite&& other) noexcept
      : link_(std::move(other.link_)), bytes_(std::exchange(other.bytes_, 0)) {}
  AwaitingWrite& operator=(AwaitingWrite&& other) noexcept {
    if (this != &other) {
      release();
      link_ = std::move(other.link_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~AwaitingWrite() { release(); }

 private:
  void release() {
    if (!bytes_) return;
    const size_t bytes = std::exchange(bytes_, 0);
    const size_t own = link_->bytes.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
    const size_t all = gAwaitingWrite.fetch_sub(bytes, std::memory_order_relaxed) - bytes;
    // Blocks are only added on the network thread, so a reader that stopped
    // there before this fall is woken by it: every reader when all fell below
    // the process's bound, the connection's own when its bytes fell below its
    // bound, or to none while all stay above.
    if (all < kWriteBacklog && all + bytes >= kWriteBacklog) {
      asio::post(Network::Instance().io(), [] { WakeRoomWaiters(std::nullopt); });
    } else if ((own < kLinkWriteBacklog && own + bytes >= kLinkWriteBacklog) || (own == 0 && all >= kWriteBacklog)) {
      asio::post(Network::Instance().io(), [id = link_->linkId] { WakeRoomWaiters(id); });
    }
    link_.reset();
  }
  std::shared_ptr<LinkAwaiting> link_;
  size_t bytes_ = 0;
};

// A block that came for a receiver's file: its bytes, in a copy or in the
// buffer it was received in.
struct BlockWrite {
  uint32_t linkId = 0;
  uint32_t fileIndex = 0;
  uint32_t first = 0;
  uint32_t end = 0;
  uint64_t offset = 0;
  uint32_t crc = 0;
  std::unique_ptr<uint8_t[]> owned;
  bool pooled = false;  // owned is a receive buffer: it goes back to the pool
  const uint8_t* data = nullptr;
  size_t len = 0;
  // Whether the block's crc32 held, checked as it arrived: its bytes are
  // still in the cache then, not by the time a worker writes it.
  bool sound = false;
  AwaitingWrite awaiting;  // the buffer's bytes, until the block is gone
};

struct WriteOutcome {
  uint32_t linkId = 0;
  uint32_t fileIndex = 0;
  uint32_t first = 0;
  uint32_t end = 0;
  int error = 0;
  bool opened = false;
  TempRecord claimed;  // the file's temporary, when this write opened it
};

// Moves past `n` bytes a vectored call took: whole entries from `first` on,
// then the front of a part-done one.
void Consume(std::vector<iovec>& iov, size_t& first, size_t n) {
  while (first < iov.size() && n >= iov[first].iov_len) n -= iov[first++].iov_len;
  if (n) {
    iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + n;
    iov[first].iov_len -= n;
  }
}

// pwritev until all is written; 0 or the error.
int WriteAll(int fd, std::vector<iovec>& iov, uint64_t offset) {
  size_t first = 0;
  while (first < iov.size()) {
    const ssize_t n =
        ::pwritev(fd, iov.data() + first, static_cast<int>(iov.size() - first), static_cast<off_t>(offset));
    if (n <= 0) return n < 0 ? errno : EIO;
    offset += static_cast<uint64_t>(n);
    Consume(iov, first, static_cast<size_t>(n));
  }
  return 0;
}

// One block frame a sender's read fills: pieces [first, end), `bytes` of
// data behind a head of `head` bytes.
struct ReadFrame {
  uint32_t first = 0;
  uint32_t end = 0;
  uint64_t bytes = 0;
  size_t head = 0;
  std::vector<uint8_t> frame;
};

// preadv until `bytes` are read; 0 or the error (EIO at the end of the file).
int ReadAll(int fd, std::vector<iovec>& iov, uint64_t offset, uint64_t bytes) {
  size_t first = 0;
  uint64_t got = 0;
  while (got < bytes) {
    const int count = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
    const ssize_t n = ::preadv(fd, iov.data() + first, count, static_cast<off_t>(offset + got));
    if (n <= 0) return n < 0 ? errno : EIO;
    got += static_cast<uint64_t>(n);
    Consume(iov, first, static_cast<size_t>(n));
  }
  return 0;
}

struct Carrier {
  uint32_t linkId = 0;
  uint64_t unreported = 0;
  uint64_t lastReportUs = 0;
  uint32_t reads = 0;
  bool wanted = false;
  bool endSent = false;
  uint32_t rounds = 0;
  bool offerDue = false;  // sender: the offer goes out when the file list is known
  // Receiver: the offer came by this connection. Its one answer goes out once
  // the list is checked; the sender takes any later request on it as the
  // answer to its END.
  bool offered = false;
  // Sender: pieces taken by this connection (being read, or handed to it)
  // since the receiver last answered its END. No request sends them again
  // while the connection lives; if it goes, the receiver's next answer
  // tells which of them it still lacks.
  std::vector<uint8_t> inflight;
  // Sender: pieces other requests showed held since this connection's END
  // went out; its answer may be older than they are.
  std::vector<uint8_t> shown;
};

struct Task {
  CommitTask commit;
  uint32_t ownUid = 0;
  bool haveList = false;
  bool over = false;
  uint32_t kind = 0;
  std::string rootName;
  uint32_t pieceSize = 0;
  uint64_t total = 0;
  uint32_t pieceCount = 0;
  std::vector<FileState> files;
  std::vector<uint8_t> held;     // receiver: landed; sender: held by the receiver
  std::vector<uint8_t> pending;  // receiver: being written; sender: taken by a connection
  std::vector<uint8_t> sent;     // sender: read once
  uint32_t cursor = 0;
  uint64_t heldBytes = 0;
  uint64_t lastSaveUs = 0;
  uint64_t unsavedBytes = 0;  // receiver: landed since the resume store was last written
  bool heldReported = false;
  bool checking = false;  // the resume store is being read
  bool listing = false;   // sender: the file list is being made
  std::vector<BlockWrite> writes;  // receiver: blocks waiting for the writer
  bool writing = false;            // receiver: a worker writes blocks now
  bool draining = false;           // receiver: ended, its last blocks still being written
  uint32_t listLink = 0;  // sender: the connection whose commit asked for the list
  std::string localRoot;  // receiver: a folder's free name in the stored folder
  std::string finalName;  // receiver: the free name the file or folder took
  std::vector<Carrier> carriers;
  std::shared_ptr<FileSet> fileSet = std::make_shared<FileSet>();

  Carrier* carrier(uint32_t linkId) {
    for (Carrier& c : carriers) {
      if (c.linkId == linkId) return &c;
    }
    return nullptr;
  }
  // A file as the receiver's feedback names it.
  std::string display(const FileState& f) const { return f.name.empty() ? rootName : rootName + "/" + f.name; }
  uint32_t fileOf(uint32_t piece) const {
    auto it = std::upper_bound(files.begin(), files.end(), piece,
                               [](uint32_t p, const FileState& f) { return p < f.firstPiece; });
    return static_cast<uint32_t>(it - files.begin()) - 1;
  }
  uint64_t pieceBytes(uint32_t piece) const { return pieceBytes(files[fileOf(piece)], piece); }
  // A piece of `f`: the loops over many small pieces need not look the file up.
  uint64_t pieceBytes(const FileState& f, uint32_t piece) const {
    const uint64_t offset = uint64_t{piece - f.firstPiece} * pieceSize;
    return std::min<uint64_t>(pieceSize, f.size - offset);
  }
};

// A run of neighbouring blocks is written in one call once its checksums
// are taken, while the blocks are still in the cache.
constexpr size_t kWriteRunBytes = 256u << 10;

// Writes the blocks whose checksums hold into the files' temporaries (`parts`:
// each file's place below the stored folder); the outcome of each block in
// the batch's order.
std::vector<WriteOutcome> WriteBlocks(FileSet& set, const std::string& dir,
                                      const std::vector<std::vector<std::string>>& parts,
                                      const std::vector<BlockWrite>& batch) {
  std::vector<WriteOutcome> out(batch.size());
  std::vector<iovec> iov;
  size_t runStart = 0;  // the blocks of the run: runStart .. runStart + iov.size()
  int runFd = -1;
  uint64_t runEnd = 0;
  size_t runBytes = 0;
  auto writeRun = [&] {
    if (iov.empty()) return;
    const int error = WriteAll(runFd, iov, batch[runStart].offset);
    for (size_t k = runStart; k < runStart + iov.size(); ++k) out[k].error = error;
    iov.clear();
  };
  for (size_t i = 0; i < batch.size(); ++i) {
    const BlockWrite& w = batch[i];
    WriteOutcome& o = out[i];
    o.linkId = w.linkId;
    o.fileIndex = w.fileIndex;
    o.first = w.first;
    o.end = w.end;
    if (!w.sound) {
      o.error = kBadChecksum;
      continue;
    }
    const int fd = set.temp(w.fileIndex, dir, parts[w.fileIndex], &o.claimed);
    o.opened = fd >= 0;
    if (fd < 0) {
      o.error = errno ? errno : EIO;
      continue;
    }
    if (iov.empty() || fd != runFd || w.offset != runEnd || runBytes >= kWriteRunBytes || iov.size() >= IOV_MAX ||
        runStart + iov.size() != i) {
      writeRun();
      runStart = i;
      runFd = fd;
      runBytes = 0;
    }
    iov.push_back({const_cast<uint8_t*>(w.data), w.len});
    runEnd = w.offset + w.len;
    runBytes += w.len;
  }
  writeRun();
  return out;
}

// Tasks are kept by transfer id, role and own uid: both ends of a transfer
// may live in one process.
std::string TaskKey(const std::string& transferId, bool sender, uint32_t ownUid) {
  return transferId + (sender ? "\x01s" : "\x01r") + std::to_string(ownUid);
}

struct Prepared {
  std::string path;
  std::string rootName;
  uint32_t kind = 0;
  std::vector<OfferedFile> files;
  std::vector<std::string> localPaths;
  uint64_t total = 0;
};

std::string Utf8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// The files of an offered path: the file itself, or the named or all regular
// files below the folder (no link followed), in name order.
bool Prepare(const std::string& path, const std::vector<std::u16string>* names, Prepared* out) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  fs::path p(path);
  while (!p.empty() && p.filename().empty()) p = p.parent_path();
  out->path = p.string();
  out->rootName = p.filename().string();
  if (S_ISREG(st.st_mode)) {
    out->kind = 0;
    out->files = {{"", static_cast<uint64_t>(st.st_size)}};
    out->localPaths = {out->path};
    out->total = static_cast<uint64_t>(st.st_size);
    return true;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  out->kind = 1;
  std::map<std::string, std::string> found;
  auto add = [&](const std::string& name) {
    std::vector<std::string> parts;
    if (!SplitPeerName(name, &parts)) return;
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    const fs::path local = p / joined;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(local, ec)) && found.size() < kMaxFilesPerTask) {
      found[joined] = local.string();
    }
  };
  if (names) {
    for (const std::u16string& name : *names) add(Utf8(name));
  } else {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      add(fs::relative(it->path(), p, ec).generic_string());
    }
  }
  for (const auto& [name, local] : found) {
    struct stat fst {};
    if (::stat(local.c_str(), &fst) != 0) continue;
    out->files.push_back({name, static_cast<uint64_t>(fst.st_size)});
    out->localPaths.push_back(local);
    out->total += static_cast<uint64_t>(fst.st_size);
  }
  return true;
}

// Lays the pieces over the files; false when they would be too many.
bool LayPieces(Task& t) {
  uint64_t pieces = 0;
  for (FileState& f : t.files) {
    const uint64_t own = PiecesOf(f.size, t.pieceSize);
    if (own > kMaxPieces - pieces) return false;
    f.firstPiece = static_cast<uint32_t>(pieces);
    f.pieces = static_cast<uint32_t>(own);
    f.left = f.pieces;
    pieces += own;
  }
  t.pieceCount = static_cast<uint32_t>(pieces);
  const size_t bytes = (t.pieceCount + 7) / 8;
  t.held.assign(bytes, 0);
  t.pending.assign(bytes, 0);
  t.sent.assign(bytes, 0);
  return true;
}

// What a receiver holds of an offer, as a file worker found it.
struct ResumeCheck {
  std::vector<uint8_t> held;
  std::vector<uint8_t> done;  // files of a resumed folder whole under their names
  std::vector<TempRecord> temps;  // the temporaries continued, opened in the task's file set
  std::string localRoot;      // a folder: the free name its files go under
  uint32_t error = 0;         // a feedback code when the offer cannot be taken
  std::string errorText;
};

// Reads the resume store and the disk for an offer, checks the room left on
// the stored folder's file system, and makes a new folder's free name. The
// temporaries it continues stay open in `set`, locked.
ResumeCheck CheckResume(uint32_t ownUid, const CommitTask& commit, uint32_t kind, const std::string& rootName,
                        uint32_t pieceSize, uint64_t total, const std::vector<FileState>& files, size_t bitmapBytes,
                        FileSet& set) {
  ResumeCheck out;
  out.held.assign(bitmapBytes, 0);
  out.done.assign(files.size(), 0);
  out.temps.resize(files.size());
  const std::string dir = Utf8(commit.storedDir);
  auto entry = ResumeStores::Instance().find(ownUid, commit.transferId, commit.peerUid, Utf8(commit.path),
                                             commit.fingerprint, commit.fileTime);
  // Only an entry of these files in the folder the host chose this time is
  // taken: what the store says never decides where files land (a folder's
  // name in it is one plain name in that folder, as a peer's would be).
  std::vector<std::string> localParts;
  bool matches = entry && entry->storedDir == dir && entry->kind == kind && entry->rootName == rootName &&
                 entry->pieceSize == pieceSize && entry->totalSize == total && entry->files.size() == files.size() &&
                 entry->held.size() == bitmapBytes &&
                 (kind == 0 || (SplitPeerName(entry->localRoot, &localParts) && localParts.size() == 1 &&
                                FolderBelow(dir, entry->localRoot)));
  for (size_t i = 0; matches && i < files.size(); ++i) {
    matches = entry->files[i].name == files[i].name && entry->files[i].size == files[i].size;
  }
  if (matches) out.localRoot = entry->localRoot;
  uint64_t heldBytes = 0;
  for (size_t i = 0; matches && i < files.size(); ++i) {
    const FileState& file = files[i];
    std::vector<std::string> parts = file.parts;
    if (kind == 1) parts.front() = out.localRoot;
    bool all = true;
    uint64_t heldEnd = 0;
    for (uint32_t p = file.firstPiece; p < file.firstPiece + file.pieces; ++p) {
      if (!Bit(entry->held, p)) {
        all = false;
      } else {
        heldEnd = std::min<uint64_t>(file.size, uint64_t{p - file.firstPiece + 1} * pieceSize);
      }
    }
    // Only the temporary this entry's reception claimed is continued, and
    // only while no other reception writes it; any other is left as it is.
    const int fd = heldEnd ? OpenEntryTemp(*entry, i, dir, parts, heldEnd, O_RDWR) : -1;
    const bool useTemp = fd >= 0 && LockTemp(fd);
    if (useTemp) {
      std::lock_guard<std::mutex> guard(set.lock);
      set.fds[i] = fd;
      set.temps[i] = out.temps[i] = entry->temps[i];
    } else if (fd >= 0) {
      ::close(fd);
    }
    // In a resumed folder (ours) a whole file was given its name already.
    if (all && file.pieces > 0 && !useTemp && kind == 1 && ExistsBelow(dir, parts)) {
      out.done[i] = 1;
    } else if (!useTemp) {
      continue;
    }
    for (uint32_t p = file.firstPiece; p < file.firstPiece + file.pieces; ++p) {
      if (!Bit(entry->held, p)) continue;
      SetBit(out.held, p);
      heldBytes += std::min<uint64_t>(pieceSize, file.size - uint64_t{p - file.firstPiece} * pieceSize);
    }
  }
  const uint64_t needed = total - heldBytes;
  const std::optional<uint64_t> room = g_freeSpace.load()(dir);
  if (room && needed > *room) {
    Log(2, "strand: transfer %s refused: %llu bytes to write, %llu free in %s", commit.transferId.c_str(),
        static_cast<unsigned long long>(needed), static_cast<unsigned long long>(*room), dir.c_str());
    out.error = kFeedbackWriteFailed;
    out.errorText = "not enough free space";
    return out;
  }
  if (kind == 1 && !matches) {
    out.localRoot = MakeFreeFolderBelow(dir, rootName);
    if (out.localRoot.empty()) {
      out.error = kFeedbackOpenFailed;
      out.errorText = std::strerror(errno);
    }
  }
  return out;
}

uint32_t ChoosePieceSize(uint32_t blockSize, const std::vector<OfferedFile>& files) {
  uint32_t size = std::clamp(blockSize, kMinPieceSize, kMaxPieceSize);
  for (;;) {
    uint64_t pieces = 0;
    for (const OfferedFile& f : files) pieces += PiecesOf(f.size, size);
    if (pieces <= kMaxPieces || size >= kMaxPieceSize) return size;
    size *= 2;
  }
}

}  // namespace

struct FileEngine::Impl : std::enable_shared_from_this<Impl> {
  std::map<uint32_t, FileLink*> links;
  // Offered lists by connection and path: scanned, or being scanned with the
  // sender tasks (and their turns) that wait for them.
  std::map<std::pair<uint32_t, std::string>, Prepared> offers;
  std::map<std::pair<uint32_t, std::string>, std::vector<std::pair<std::shared_ptr<Task>, uint64_t>>> scanning;
  uint64_t nextTurn = 0;
  uint64_t turnToRun = 0;
  std::map<uint64_t, std::function<void()>> readyTurns;
  bool runningTurns = false;
  std::map<std::string, std::shared_ptr<Task>> tasks;
  // Receivers that lost their connections while blocks were still being
  // written: committed again meanwhile, the task goes on with what it has
  // (the resume store does not know those blocks yet).
  std::map<std::string, std::shared_ptr<Task>> drainingTasks;
  std::map<uint32_t, std::map<std::string, std::vector<uint8_t>>> stashed;
  std::set<uint32_t> video;
  asio::steady_timer timer{Network::Instance().io()};
  bool ticking = false;

  FileLink* link(uint32_t id) {
    auto it = links.find(id);
    return it == links.end() ? nullptr : it->second;
  }

  // `local` names the receiver's own file, where the host needs to know it.
  void feedback(FileLink& l, const Task& t, uint32_t code, uint64_t value, const std::string& name,
                const std::string& text = {}, const std::string& local = {}) {
    Feedback f;
    f.code = code;
    f.value = value;
    f.path = platform::Utf8ToUtf16(name);
    f.secondPath = platform::Utf8ToUtf16(local);
    f.text = text.empty() ? name : text;
    f.chan = t.commit.chan;
    f.transferId = t.commit.transferId;
    l.emitFeedback(f);
  }

  void flushProgress(Task& t, Carrier& c) {
    FileLink* l = link(c.linkId);
    if (l && c.unreported) l->emitProgress(t.commit.transferId, c.unreported);
    c.unreported = 0;
    c.lastReportUs = NowUs();
  }

  void arm() {
    if (ticking) return;
    ticking = true;
    timer.expires_after(kTick);
    std::weak_ptr<Impl> weak = shared_from_this();
    timer.async_wait([weak](const asio::error_code& ec) {
      auto me = weak.lock();
      if (!me) return;
      me->ticking = false;
      if (!ec) me->tick();
    });
  }

  void tick() {
    const uint64_t now = NowUs();
    for (auto& [id, t] : std::map<std::string, std::shared_ptr<Task>>(tasks)) {
      for (Carrier& c : t->carriers) {
        if (c.unreported && now - c.lastReportUs >= kProgressUs) flushProgress(*t, c);
      }
      if (t->commit.sender) {
        for (const Carrier& c : std::vector<Carrier>(t->carriers)) pumpCarrier(t, c.linkId);
      } else if (t->unsavedBytes && now - t->lastSaveUs >= kStoreSaveUs) {
        saveEntry(*t, true);  // pieces landed, then the data stopped
      }
    }
    if (!tasks.empty()) arm();
  }

  void endTask(const std::shared_ptr<Task>& t) {
    t->over = true;
    // Blocks an ended task will not write give their room back now.
    if (!t->draining) t->writes.clear();
    tasks.erase(TaskKey(t->commit.transferId, t->commit.sender, t->ownUid));
  }

  void fail(const std::shared_ptr<Task>& t, FileLink& l, uint32_t code, const std::string& name,
            const std::string& text = {}, const std::string& local = {}) {
    Log(2, "strand: transfer %s failed (%u, %s%s%s)", t->commit.transferId.c_str(), code, name.c_str(),
        text.empty() ? "" : ": ", text.c_str());
    feedback(l, *t, code, 0, name, text, local);
    l.sendFrame(EncodeError(t->commit.transferId, code, name, text));
    if (!t->commit.sender) saveEntry(*t, true);
    endTask(t);
  }

  // ---- sender ----

  // Steps that follow a file worker's scan of a folder run in the order
  // they were asked for, so offers and refusals go out as if each scan had
  // been done at once.
  uint64_t takeTurn() { return nextTurn++; }
  void turnReady(uint64_t turn, std::function<void()> step) {
    readyTurns[turn] = std::move(step);
    if (runningTurns) return;
    runningTurns = true;
    while (!readyTurns.empty() && readyTurns.begin()->first == turnToRun) {
      std::function<void()> next = std::move(readyTurns.begin()->second);
      readyTurns.erase(readyTurns.begin());
      ++turnToRun;
      next();
    }
    runningTurns = false;
  }

  // Scans the offered path on a file worker; `done` gets the outcome on
  // the network thread in the given turn.
  void scan(uint64_t turn, const std::string& path, std::optional<std::vector<std::u16string>> names,
            std::function<void(bool, const Prepared&)> done) {
    std::weak_ptr<Impl> weak = shared_from_this();
    FileWorker::Instance().post([weak, turn, path, names = std::move(names), done = std::move(done)]() mutable {
      auto prepared = std::make_shared<Prepared>();
      const bool ok = Prepare(path, names ? &*names : nullptr, prepared.get());
      asio::post(Network::Instance().io(), [weak, turn, ok, prepared, done = std::move(done)] {
        if (auto me = weak.lock()) me->turnReady(turn, [ok, prepared, done] { done(ok, *prepared); });
      });
    });
  }

  void startSender(const std::shared_ptr<Task>& t, FileLink& l) {
    t->carrier(l.fileLinkId())->offerDue = true;
    if (t->haveList) return sendOffers(t);
    if (t->listing) return;
    t->listing = true;
    t->listLink = l.fileLinkId();
    const auto key = std::make_pair(l.fileLinkId(), Utf8(t->commit.path));
    if (auto it = offers.find(key); it != offers.end()) {
      const Prepared prepared = it->second;
      return turnReady(takeTurn(), [this, t, prepared] { listed(t, true, prepared); });
    }
    if (auto it = scanning.find(key); it != scanning.end()) {
      it->second.emplace_back(t, takeTurn());
      return;
    }
    scanForTask(t, takeTurn());
  }

  void scanForTask(const std::shared_ptr<Task>& t, uint64_t turn) {
    scan(turn, Utf8(t->commit.path), std::nullopt,
         [this, t](bool ok, const Prepared& prepared) { listed(t, ok, prepared); });
  }

  // A scan the offer started ended: it is kept for later commits, and the
  // tasks waiting for it go on in their turns (after a failed scan each
  // scans again, as it would have without the offer).
  void offerScanned(const std::pair<uint32_t, std::string>& key, bool ok, const Prepared& prepared) {
    auto it = scanning.find(key);
    if (it == scanning.end()) return;
    const std::vector<std::pair<std::shared_ptr<Task>, uint64_t>> waiting = std::move(it->second);
    scanning.erase(it);
    if (ok && links.count(key.first)) offers[key] = prepared;
    for (const auto& [t, turn] : waiting) {
      if (ok) {
        turnReady(turn, [this, t = t, prepared] { listed(t, true, prepared); });
      } else {
        scanForTask(t, turn);
      }
    }
  }

  // The sender's file list is known (or could not be made).
  void listed(const std::shared_ptr<Task>& t, bool ok, const Prepared& prepared) {
    if (t->over) return;
    t->listing = false;
    FileLink* l = t->carrier(t->listLink) ? link(t->listLink) : nullptr;
    for (const Carrier& c : t->carriers) l = l ? l : link(c.linkId);
    if (!l) return;
    if (!ok) return fail(t, *l, kFeedbackOpenFailed, Utf8(t->commit.path));
    t->kind = prepared.kind;
    t->rootName = prepared.rootName;
    t->total = prepared.total;
    t->pieceSize = ChoosePieceSize(t->commit.blockSize, prepared.files);
    for (size_t i = 0; i < prepared.files.size(); ++i) {
      FileState f;
      f.name = prepared.files[i].name;
      f.size = prepared.files[i].size;
      f.localPath = prepared.localPaths[i];
      t->files.push_back(std::move(f));
    }
    if (!LayPieces(*t)) return fail(t, *l, kFeedbackOpenFailed, Utf8(t->commit.path));
    t->fileSet->fds.assign(t->files.size(), -1);
    t->haveList = true;
    sendOffers(t);
  }

  void sendOffers(const std::shared_ptr<Task>& t) {
    std::vector<OfferedFile> list;
    for (const FileState& f : t->files) list.push_back({f.name, f.size});
    for (Carrier& c : t->carriers) {
      FileLink* l = link(c.linkId);
      if (!c.offerDue || !l) continue;
      c.offerDue = false;
      l->sendFrame(EncodeOffer(t->commit.transferId, t->kind, t->rootName, t->total, t->pieceSize, list));
    }
  }

  void onWant(const std::shared_ptr<Task>& t, FileLink& l, const Frame& f) {
    Carrier* c = t->carrier(l.fileLinkId());
    if (!c || !t->haveList || f.pieceCount != t->pieceCount || f.bitmap.size() != t->held.size()) return;
    // Requests on different connections may cross, so an older map never
    // takes back what a newer one showed. An answer to this connection's
    // END comes after all it carried: a piece it carried and the answer
    // lacks failed its checksum and goes again, and what no request
    // showed since that END is missing.
    const bool round = c->endSent;
    if (round) {
      for (size_t i = 0; i < t->held.size(); ++i) {
        const uint8_t mine = i < c->inflight.size() ? c->inflight[i] : 0;
        const uint8_t shown = i < c->shown.size() ? c->shown[i] : 0;
        t->held[i] = f.bitmap[i] | static_cast<uint8_t>(shown & ~mine);
      }
      c->inflight.clear();
    } else {
      for (size_t i = 0; i < t->held.size(); ++i) t->held[i] |= f.bitmap[i];
    }
    for (Carrier& other : t->carriers) {
      if (&other == c || !other.endSent) continue;
      if (other.shown.size() != t->held.size()) other.shown.assign(t->held.size(), 0);
      for (size_t i = 0; i < t->held.size(); ++i) other.shown[i] |= f.bitmap[i];
    }
    // Pieces still on their way over a live connection are never sent twice.
    t->pending = t->held;
    for (const Carrier& other : t->carriers) {
      if (other.inflight.size() != t->pending.size()) continue;
      for (size_t i = 0; i < t->pending.size(); ++i) t->pending[i] |= other.inflight[i];
    }
    t->cursor = 0;
    uint64_t heldBytes = 0;
    for (FileState& file : t->files) {
      file.left = 0;
      for (uint32_t p = file.firstPiece; p < file.firstPiece + file.pieces; ++p) {
        if (Bit(t->held, p)) {
          heldBytes += t->pieceBytes(file, p);
        } else if (!Bit(t->sent, p)) {
          ++file.left;
        }
      }
    }
    if (!t->heldReported) {
      t->heldReported = true;
      feedback(l, *t, kFeedbackHeld, heldBytes, t->rootName);
    }
    c->wanted = true;
    c->endSent = false;
    pumpCarrier(t, l.fileLinkId());
  }

  static bool Any(const std::vector<uint8_t>& bits) {
    return std::any_of(bits.begin(), bits.end(), [](uint8_t b) { return b != 0; });
  }

  // Whether another live connection still carries pieces the receiver has
  // not shown held: its own END will make the receiver tell what is missing.
  bool othersCarry(const Task& t, const Carrier& c) const {
    for (const Carrier& other : t.carriers) {
      if (&other == &c || other.inflight.size() != t.held.size()) continue;
      for (size_t i = 0; i < t.held.size(); ++i) {
        if (other.inflight[i] & ~t.held[i]) return true;
      }
    }
    return false;
  }

  void pumpCarrier(const std::shared_ptr<Task>& t, uint32_t linkId) {
    Carrier* c = t->carrier(linkId);
    FileLink* l = link(linkId);
    // Until its END is answered a connection takes nothing more: the
    // answer would name what it took after the END as missing.
    if (!c || !l || t->over || !c->wanted || c->endSent) return;
    while (c->reads < kMaxReads && l->framesPending() < kHighWater) {
      while (t->cursor < t->pieceCount && Bit(t->pending, t->cursor)) ++t->cursor;
      if (t->cursor >= t->pieceCount) break;
      const uint32_t first = t->cursor;
      const uint32_t fileIndex = t->fileOf(first);
      const FileState& file = t->files[fileIndex];
      const uint32_t maxPieces = std::max<uint32_t>(1, kRunBytes / t->pieceSize) * kFramesPerRead;
      uint32_t end = first;
      uint64_t bytes = 0;
      if (c->inflight.size() != t->pending.size()) c->inflight.assign(t->pending.size(), 0);
      while (end < file.firstPiece + file.pieces && end - first < maxPieces && !Bit(t->pending, end)) {
        SetBit(t->pending, end);
        SetBit(c->inflight, end);
        bytes += t->pieceBytes(file, end);
        ++end;
      }
      t->cursor = end;
      ++c->reads;
      read(t, linkId, fileIndex, first, end, bytes);
    }
    // A connection that carried nothing since its last answer leaves the
    // END to the ones still carrying: asked now, the receiver would name
    // their pieces as missing and get them twice. Once they are gone, the
    // tick wakes it.
    if (c->reads == 0 && t->cursor >= t->pieceCount && (Any(c->inflight) || !othersCarry(*t, *c))) {
      c->endSent = true;
      c->shown.clear();
      l->sendFrame(EncodeSimple(kFrameEnd, t->commit.transferId));
    }
  }

  // Reads the pieces [first, end) of one file on a file worker, straight
  // into block frames of at most kRunBytes each, with one call, and sums each
  // frame there.
  void read(const std::shared_ptr<Task>& t, uint32_t linkId, uint32_t fileIndex, uint32_t first, uint32_t end,
            uint64_t bytes) {
    const uint64_t offset = uint64_t{first - t->files[fileIndex].firstPiece} * t->pieceSize;
    const uint32_t framePieces = std::max<uint32_t>(1, kRunBytes / t->pieceSize);
    std::weak_ptr<Impl> weak = shared_from_this();
    FileWorker::Instance().post([weak, t, set = t->fileSet, path = t->files[fileIndex].localPath,
                                 id = t->commit.transferId, pieceSize = t->pieceSize, framePieces, fileIndex, offset,
                                 bytes, linkId, first, end] {
      std::vector<ReadFrame> frames;
      std::vector<iovec> iov;
      uint64_t left = bytes;
      for (uint32_t p = first; p < end; p += framePieces) {
        ReadFrame f;
        f.first = p;
        f.end = std::min(end, p + framePieces);
        f.bytes = std::min<uint64_t>(left, uint64_t{f.end - p} * pieceSize);
        left -= f.bytes;
        const std::vector<uint8_t> headBytes = EncodeBlockHead(id, p, 0, static_cast<uint32_t>(f.bytes));
        f.head = headBytes.size();
        // A kept frame of the same size is neither faulted in nor zero-filled again.
        f.frame = TakeFrameBuffer();
        f.frame.resize(f.head + f.bytes);
        std::memcpy(f.frame.data(), headBytes.data(), f.head);
        frames.push_back(std::move(f));
      }
      for (ReadFrame& f : frames) iov.push_back({f.frame.data() + f.head, static_cast<size_t>(f.bytes)});
      int error = 0;
      const int fd = set->get(fileIndex, [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
      if (fd < 0) {
        error = errno;
      } else {
        error = ReadAll(fd, iov, offset, bytes);
      }
      if (!error) {
        for (ReadFrame& f : frames) SetBlockCrc(f.frame, id, Crc32(f.frame.data() + f.head, f.bytes));
      }
      asio::post(Network::Instance().io(),
                 [weak, t, linkId, fileIndex, error, frames = std::move(frames)]() mutable {
                   if (auto me = weak.lock()) me->onRead(t, linkId, fileIndex, error, frames);
                 });
    });
  }

  void onRead(const std::shared_ptr<Task>& t, uint32_t linkId, uint32_t fileIndex, int error,
              std::vector<ReadFrame>& frames) {
    Carrier* c = t->carrier(linkId);
    FileLink* l = link(linkId);
    if (c) --c->reads;
    if (t->over) return;
    if (!c || !l) {
      // The connection went: another may take these pieces after the next request.
      return;
    }
    FileState& file = t->files[fileIndex];
    if (error) return fail(t, *l, FileErrorCode(kFeedbackReadFailed, error), file.localPath, std::strerror(error));
    if (!file.opened) {
      file.opened = true;
      feedback(*l, *t, kFeedbackFileOpened, 0, file.localPath);
    }
    for (size_t k = 0; k < frames.size(); ++k) {
      ReadFrame& f = frames[k];
      if (!l->sendFrame(std::move(f.frame))) {
        // What the connection refused is taken again later, by it or another.
        const uint32_t refused = f.first;
        for (uint32_t p = refused; p < frames.back().end; ++p) {
          ClearBit(t->pending, p);
          if (p / 8 < c->inflight.size()) ClearBit(c->inflight, p);
        }
        t->cursor = std::min(t->cursor, refused);
        break;
      }
      c->unreported += f.bytes;
      for (uint32_t p = f.first; p < f.end; ++p) {
        if (!Bit(t->sent, p)) {
          SetBit(t->sent, p);
          if (!Bit(t->held, p) && file.left) --file.left;
        }
      }
    }
    if (file.left == 0 && !file.closed) {
      file.closed = true;
      feedback(*l, *t, kFeedbackFileClosed, file.size, file.localPath);
    }
    pumpCarrier(t, linkId);
  }

  // ---- receiver ----

  // Whether the engine's offer is the one the host accepted: its root name,
  // kind and total size (a file is one file); the log names what differs.
  bool acceptedOffer(const Task& t, const Frame& f) {
    const std::string accepted = AcceptedRootName(Utf8(t.commit.path));
    if (f.rootName == accepted && f.kind == t.commit.kind && f.totalSize == t.commit.totalSize) return true;
    Log(2, "strand: transfer %s: offer of %s (kind %u, %llu bytes) is not the accepted %s (kind %u, %llu bytes)",
        t.commit.transferId.c_str(), f.rootName.c_str(), f.kind, static_cast<unsigned long long>(f.totalSize),
        accepted.c_str(), t.commit.kind, static_cast<unsigned long long>(t.commit.totalSize));
    return false;
  }

  void onOffer(const std::shared_ptr<Task>& t, FileLink& l, const Frame& f) {
    t->carrier(l.fileLinkId())->offered = true;
    if (t->haveList) {
      if (!t->checking) sendWant(*t, l);
      return;
    }
    std::vector<std::string> rootParts;
    if (!SplitPeerName(f.rootName, &rootParts) || rootParts.size() != 1) {
      return fail(t, l, kFeedbackOpenFailed, f.rootName);
    }
    if (f.pieceSize < kMinPieceSize || f.pieceSize > kMaxPieceSize || (f.kind == 0 && f.files.size() != 1) ||
        (f.kind == 1 && f.files.empty()) || f.kind > 1) {
      return fail(t, l, kFeedbackDriverError, f.rootName);
    }
    if (!acceptedOffer(*t, f)) return fail(t, l, kFeedbackOpenFailed, f.rootName, "not the accepted offer");
    t->kind = f.kind;
    t->rootName = f.rootName;
    t->pieceSize = f.pieceSize;
    std::set<std::string> seen;
    uint64_t total = 0;
    for (const OfferedFile& offered : f.files) {
      FileState file;
      file.name = offered.name;
      file.size = offered.size;
      file.parts = rootParts;
      if (f.kind == 1) {
        std::vector<std::string> parts;
        if (!SplitPeerName(offered.name, &parts) || !seen.insert(offered.name).second) {
          return fail(t, l, kFeedbackOpenFailed, offered.name);
        }
        file.parts.insert(file.parts.end(), parts.begin(), parts.end());
      } else if (!offered.name.empty()) {
        return fail(t, l, kFeedbackOpenFailed, offered.name);
      }
      if (offered.size > UINT64_MAX - total) return fail(t, l, kFeedbackDriverError, f.rootName);
      total += offered.size;
      t->files.push_back(std::move(file));
    }
    t->total = total;
    if (total != f.totalSize || !LayPieces(*t)) return fail(t, l, kFeedbackDriverError, f.rootName);
    t->fileSet->fds.assign(t->files.size(), -1);
    t->fileSet->temps.assign(t->files.size(), TempRecord());
    t->haveList = true;
    t->checking = true;
    // What is held already comes from the resume store and the files on disk.
    std::weak_ptr<Impl> weak = shared_from_this();
    const uint32_t linkId = l.fileLinkId();
    FileWorker::Instance().post([weak, t, linkId, set = t->fileSet, files = t->files, commit = t->commit,
                                 ownUid = t->ownUid, kind = t->kind, rootName = t->rootName,
                                 pieceSize = t->pieceSize, total = t->total,
                                 bitmapBytes = t->held.size()]() mutable {
      auto check = std::make_shared<ResumeCheck>(
          CheckResume(ownUid, commit, kind, rootName, pieceSize, total, files, bitmapBytes, *set));
      asio::post(Network::Instance().io(), [weak, t, linkId, check] {
        if (auto me = weak.lock()) me->onResumeChecked(t, linkId, *check);
      });
    });
  }

  void onResumeChecked(const std::shared_ptr<Task>& t, uint32_t linkId, const ResumeCheck& check) {
    if (t->over) return;
    t->checking = false;
    FileLink* l = link(linkId);
    for (const Carrier& c : t->carriers) l = l ? l : link(c.linkId);
    if (check.error) {
      t->haveList = false;  // nothing of it is stored for a resume
      if (l) fail(t, *l, check.error, t->rootName, check.errorText);
      return;
    }
    t->held = check.held;
    t->localRoot = check.localRoot;
    for (size_t i = 0; i < t->files.size(); ++i) {
      FileState& file = t->files[i];
      if (t->kind == 1) file.parts.front() = t->localRoot;
      file.temp = check.temps[i];
      for (uint32_t p = file.firstPiece; p < file.firstPiece + file.pieces; ++p) {
        if (Bit(t->held, p)) {
          --file.left;
          t->heldBytes += t->pieceBytes(file, p);
        }
      }
      if (check.done[i]) file.closed = file.renamed = true;
    }
    saveEntry(*t, true);
    // Connections whose offer is still on its way are answered when it comes.
    for (Carrier& c : t->carriers) {
      if (FileLink* carrierLink = link(c.linkId)) {
        if (c.linkId == linkId) feedback(*carrierLink, *t, kFeedbackHeld, t->heldBytes, t->rootName);
        if (c.offered) sendWant(*t, *carrierLink);
      }
    }
    // Files with nothing left to land (empty ones among them) are completed now.
    for (size_t i = 0; i < t->files.size(); ++i) {
      if (!t->files[i].closed && t->files[i].left == 0) complete(t, linkId, static_cast<uint32_t>(i));
    }
    if (FileLink* first = link(linkId)) checkFinished(t, *first);
  }

  void sendWant(const Task& t, FileLink& l) {
    std::vector<uint8_t> bits(t.held.size());
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = t.held[i] | t.pending[i];
    l.sendFrame(EncodeWant(t.commit.transferId, t.pieceCount, bits));
  }

  void onBlock(const std::shared_ptr<Task>& t, FileLink& l, const Frame& f, RxBuffer* storage) {
    // Blocks before the answer to the offer (what is held is still being
    // read) are dropped: they would claim temporaries the check may continue.
    if (!t->haveList || t->checking || f.piece >= t->pieceCount || t->carrier(l.fileLinkId()) == nullptr) return;
    const uint32_t fileIndex = t->fileOf(f.piece);
    FileState& file = t->files[fileIndex];
    const uint64_t offset = uint64_t{f.piece - file.firstPiece} * t->pieceSize;
    if (f.dataLen == 0 || offset + f.dataLen > file.size ||
        (offset + f.dataLen != file.size && f.dataLen % t->pieceSize != 0)) {
      return;
    }
    const uint32_t end = f.piece + static_cast<uint32_t>((f.dataLen + t->pieceSize - 1) / t->pieceSize);
    bool fresh = false;
    for (uint32_t p = f.piece; p < end; ++p) fresh = fresh || (!Bit(t->held, p) && !Bit(t->pending, p));
    if (!fresh) return;
    for (uint32_t p = f.piece; p < end; ++p) SetBit(t->pending, p);
    BlockWrite w;
    w.linkId = l.fileLinkId();
    w.fileIndex = fileIndex;
    w.first = f.piece;
    w.end = end;
    w.offset = offset;
    w.crc = f.crc;
    if (storage && storage->bytes && f.data >= storage->bytes.get() &&
        f.data + f.dataLen <= storage->bytes.get() + storage->size) {
      w.owned = std::move(storage->bytes);
      w.pooled = storage->size == kRxBufferBytes;
      w.data = f.data;
    } else {
      w.owned.reset(new uint8_t[f.dataLen]);
      std::memcpy(w.owned.get(), f.data, f.dataLen);
      w.data = w.owned.get();
    }
    w.len = f.dataLen;
    std::shared_ptr<LinkAwaiting>& counted = LinkRooms()[l.fileLinkId()].awaiting;
    if (!counted) counted = std::make_shared<LinkAwaiting>(l.fileLinkId());
    w.awaiting = AwaitingWrite(counted, w.pooled ? kRxBufferBytes : w.len);
    w.sound = Crc32(w.data, w.len) == w.crc;
    t->writes.push_back(std::move(w));
    if (!t->writing) startWrites(t);
  }

  // One worker at a time writes a task's blocks, all that came meanwhile in
  // one go: two writers of one file only wait on each other in the kernel.
  void startWrites(const std::shared_ptr<Task>& t) {
    t->writing = true;
    std::vector<std::vector<std::string>> parts;
    for (const FileState& file : t->files) parts.push_back(file.parts);
    std::weak_ptr<Impl> weak = shared_from_this();
    auto batch = std::make_shared<std::vector<BlockWrite>>(std::move(t->writes));
    FileWorker::Instance().post([weak, t, set = t->fileSet, dir = Utf8(t->commit.storedDir), parts = std::move(parts),
                                 batch] {
      std::vector<WriteOutcome> outcomes = WriteBlocks(*set, dir, parts, *batch);
      for (BlockWrite& w : *batch) {
        if (w.pooled) GiveBackRxBuffer(std::move(w.owned));
      }
      batch->clear();
      asio::post(Network::Instance().io(), [weak, t, outcomes = std::move(outcomes)] {
        auto me = weak.lock();
        if (!me) return;
        for (const WriteOutcome& o : outcomes) {
          me->onWritten(t, o.linkId, o.fileIndex, o.first, o.end, o.error, o.claimed, o.opened);
        }
        t->writing = false;
        if (!t->writes.empty() && (!t->over || t->draining)) return me->startWrites(t);
        if (t->draining) me->drained(t);
      });
    });
    t->writes.clear();
  }

  void onWritten(const std::shared_ptr<Task>& t, uint32_t linkId, uint32_t fileIndex, uint32_t first, uint32_t end,
                 int error, const TempRecord& claimed, bool opened) {
    if (t->over && !t->draining) return;
    FileState& file = t->files[fileIndex];
    if (!claimed.name.empty()) file.temp = claimed;
    FileLink* l = link(linkId);
    if (!l) {
      for (const Carrier& c : t->carriers) l = l ? l : link(c.linkId);
    }
    for (uint32_t p = first; p < end; ++p) ClearBit(t->pending, p);
    // An ended task only keeps what landed, for the resume store.
    if (t->over) l = nullptr;
    if (error == kBadChecksum) {
      // The pieces stay missing and are asked for again.
      if (l) {
        feedback(*l, *t, kFeedbackLogWarn, 0, t->display(file),
                 "strand: transfer " + t->commit.transferId + ": block checksum mismatch in " + t->display(file) +
                     ", asked again");
      }
      return;
    }
    if (error) {
      // What landed stays in the temporary, named to the host, for a resume.
      const std::string kept = tempPath(*t, file);
      if (l) {
        return fail(t, *l, FileErrorCode(opened ? kFeedbackWriteFailed : kFeedbackOpenFailed, error), t->display(file),
                    std::strerror(error), kept);
      }
      return;
    }
    if (!file.opened && l) feedback(*l, *t, kFeedbackFileOpened, 0, t->display(file));
    file.opened = true;
    uint64_t landed = 0;
    for (uint32_t p = first; p < end; ++p) {
      if (Bit(t->held, p)) continue;
      SetBit(t->held, p);
      landed += t->pieceBytes(file, p);
      --file.left;
    }
    t->heldBytes += landed;
    if (Carrier* c = t->carrier(linkId)) c->unreported += landed;
    if (t->over) return;
    t->unsavedBytes += landed;
    const uint64_t sinceSave = NowUs() - t->lastSaveUs;
    if (sinceSave >= kStoreSaveUs || (t->unsavedBytes >= kStoreSaveBytes && sinceSave >= kStoreMinGapUs)) {
      saveEntry(*t, true);
    }
    if (file.left == 0 && !file.closed) complete(t, linkId, fileIndex);
  }

  // The file's temporary as the host is told of it; empty before one is claimed.
  static std::string tempPath(const Task& t, const FileState& file) {
    if (file.temp.name.empty()) return {};
    std::string path = Utf8(t.commit.storedDir);
    for (const std::string& part : TempParts(file.parts, file.temp.name)) path += "/" + part;
    return path;
  }

  // Cuts the file's temporary to the file's size and gives it its name, or
  // the first free numbered one, before closing it: no other reception can
  // take it up in between.
  void complete(const std::shared_ptr<Task>& t, uint32_t linkId, uint32_t fileIndex) {
    FileState& file = t->files[fileIndex];
    file.closed = true;
    std::weak_ptr<Impl> weak = shared_from_this();
    FileWorker::Instance().post([weak, t, set = t->fileSet, dir = Utf8(t->commit.storedDir), parts = file.parts,
                                 size = file.size, fileIndex, linkId] {
      int error = 0;
      std::string taken;
      // Nothing written yet is an empty file: its temporary is claimed now.
      TempRecord claimed;
      const int fd = set->temp(fileIndex, dir, parts, &claimed);
      const bool openFailed = fd < 0;
      if (openFailed || ::ftruncate(fd, static_cast<off_t>(size)) != 0) error = errno ? errno : EIO;
      if (!error) {
        std::string tempName;
        {
          std::lock_guard<std::mutex> guard(set->lock);
          tempName = set->temps[fileIndex].name;
        }
        taken = RenameFreeBelow(dir, parts, tempName);
        if (taken.empty()) error = errno ? errno : EIO;
      }
      set->close(fileIndex);
      asio::post(Network::Instance().io(), [weak, t, linkId, fileIndex, error, openFailed, taken, claimed] {
        if (auto me = weak.lock()) me->onCompleted(t, linkId, fileIndex, error, openFailed, taken, claimed);
      });
    });
  }

  void onCompleted(const std::shared_ptr<Task>& t, uint32_t linkId, uint32_t fileIndex, int error, bool openFailed,
                   const std::string& taken, const TempRecord& claimed) {
    if (!claimed.name.empty()) t->files[fileIndex].temp = claimed;
    // Under its name the file has no temporary left to resume.
    if (!error) t->files[fileIndex].temp = TempRecord();
    if (!error && t->kind == 0) t->finalName = taken;
    // A task committed again after this keeps knowing the file is whole.
    if (t->over && !error) t->files[fileIndex].renamed = true;
    if (t->over) return;
    FileLink* l = link(linkId);
    if (!l) {
      for (const Carrier& c : t->carriers) l = l ? l : link(c.linkId);
    }
    if (!l) return;
    FileState& file = t->files[fileIndex];
    if (error) {
      return fail(t, *l, openFailed ? FileErrorCode(kFeedbackOpenFailed, error) : kFeedbackMoveFailed,
                  t->display(file), std::strerror(error));
    }
    file.renamed = true;
    feedback(*l, *t, kFeedbackFileClosed, file.size, t->display(file));
    checkFinished(t, *l);
  }

  void checkFinished(const std::shared_ptr<Task>& t, FileLink& l) {
    if (t->over) return;
    for (const FileState& file : t->files) {
      if (!file.renamed) return;
    }
    for (Carrier& c : t->carriers) flushProgress(*t, c);
    l.sendFrame(EncodeSimple(kFrameDone, t->commit.transferId));
    // The host learns where the file or folder landed: a free name, never one
    // that was there.
    const std::string name = t->kind == 1 ? t->localRoot : t->finalName.empty() ? t->rootName : t->finalName;
    feedback(l, *t, kFeedbackDone, t->total, t->rootName, {}, Utf8(t->commit.storedDir) + "/" + name);
    ResumeStores::Instance().erase(t->ownUid, t->commit.transferId);
    ResumeStores::Instance().save(t->ownUid);
    endTask(t);
  }

  void onEnd(const std::shared_ptr<Task>& t, FileLink& l) {
    Carrier* c = t->carrier(l.fileLinkId());
    if (!c || !t->haveList) return;
    bool missing = false;
    for (uint32_t p = 0; p < t->pieceCount && !missing; ++p) missing = !Bit(t->held, p) && !Bit(t->pending, p);
    if (!missing) return;
    if (++c->rounds > kMaxWantRounds) return fail(t, l, kFeedbackDriverError, t->rootName);
    sendWant(*t, l);
  }

  void saveEntry(Task& t, bool write) {
    if (t.commit.sender || !t.haveList) return;
    ResumeEntry e;
    e.transferId = t.commit.transferId;
    e.peerUid = t.commit.peerUid;
    e.sourcePath = Utf8(t.commit.path);
    e.fingerprint = t.commit.fingerprint;
    e.fileTime = t.commit.fileTime;
    e.storedDir = Utf8(t.commit.storedDir);
    e.rootName = t.rootName;
    e.kind = t.kind;
    e.pieceSize = t.pieceSize;
    e.totalSize = t.total;
    for (const FileState& f : t.files) e.files.push_back({f.name, f.size});
    e.held = t.held;
    e.localRoot = t.localRoot;
    for (const FileState& f : t.files) e.temps.push_back(f.temp);
    ResumeStores::Instance().put(t.ownUid, e);
    if (write) ResumeStores::Instance().save(t.ownUid);
    t.lastSaveUs = NowUs();
    t.unsavedBytes = 0;
  }

  // ---- connections ----

  void dropCarrier(const std::shared_ptr<Task>& t, uint32_t linkId) {
    Carrier* c = t->carrier(linkId);
    if (!c) return;
    flushProgress(*t, *c);
    t->carriers.erase(t->carriers.begin() + (c - t->carriers.data()));
    if (t->carriers.empty()) {
      saveEntry(*t, true);
      // Blocks received before the end are still written and kept.
      t->draining = !t->commit.sender && t->writing;
      endTask(t);
      if (t->draining) drainingTasks[TaskKey(t->commit.transferId, false, t->ownUid)] = t;
    }
  }

  // The last blocks of a receiver that lost its connections are written: the
  // resume store learns them, unless the transfer was committed anew.
  void drained(const std::shared_ptr<Task>& t) {
    t->draining = false;
    auto it = drainingTasks.find(TaskKey(t->commit.transferId, false, t->ownUid));
    if (it != drainingTasks.end() && it->second == t) drainingTasks.erase(it);
    if (!tasks.count(TaskKey(t->commit.transferId, t->commit.sender, t->ownUid))) saveEntry(*t, true);
  }
};

FileEngine& FileEngine::Instance() {
  static FileEngine* engine = new FileEngine;  // completions may arrive until exit
  return *engine;
}

FileEngine::FileEngine() : impl_(std::make_shared<Impl>()) {}

size_t FileEngine::BytesAwaitingWrite() { return gAwaitingWrite.load(std::memory_order_relaxed); }

size_t FileEngine::WriteRoom(const FileLink& link) {
  auto it = LinkRooms().find(link.fileLinkId());
  const bool counted = it != LinkRooms().end() && it->second.awaiting;
  return RoomLeft(counted ? it->second.awaiting->bytes.load(std::memory_order_relaxed) : 0);
}

void FileEngine::whenRoomOpens(const FileLink& link, std::function<void()> resume) {
  LinkRooms()[link.fileLinkId()].waiters.push_back(std::move(resume));
}

void FileEngine::offer(FileLink& link, const CP2PAppSendParam& param) {
  impl_->links[link.fileLinkId()] = &link;
  const std::string path = Utf8(param.path);
  auto key = std::make_pair(link.fileLinkId(), path);
  if (impl_->offers.count(key) || impl_->scanning.count(key)) return;
  impl_->scanning[key];
  std::optional<std::vector<std::u16string>> names;
  if (param.names) names = *param.names;
  std::weak_ptr<Impl> weak = impl_;
  impl_->scan(impl_->takeTurn(), path, std::move(names), [weak, key](bool ok, const Prepared& prepared) {
    if (auto me = weak.lock()) me->offerScanned(key, ok, prepared);
  });
}

void FileEngine::commit(FileLink& link, const CommitRecord& record) {
  impl_->links[link.fileLinkId()] = &link;
  if (record.kind == 1) {
    impl_->video.insert(link.fileLinkId());
    return;
  }
  for (const CommitTask& commit : record.tasks) {
    const std::string key = TaskKey(commit.transferId, commit.sender, link.fileLinkOwnUid());
    std::shared_ptr<Task>& slot = impl_->tasks[key];
    const bool fresh = !slot;
    auto draining = impl_->drainingTasks.find(key);
    if (fresh && draining != impl_->drainingTasks.end() && draining->second->commit.peerUid == commit.peerUid &&
        draining->second->commit.storedDir == commit.storedDir) {
      // Its pieces landed or landing are not asked for again.
      slot = draining->second;
      impl_->drainingTasks.erase(draining);
      slot->over = false;
      slot->draining = false;
      slot->commit = commit;
    } else if (fresh) {
      slot = std::make_shared<Task>();
      slot->commit = commit;
      slot->ownUid = link.fileLinkOwnUid();
    }
    std::shared_ptr<Task> t = slot;
    if (t->carrier(link.fileLinkId())) continue;
    Carrier c;
    c.linkId = link.fileLinkId();
    c.lastReportUs = NowUs();
    t->carriers.push_back(c);
    if (commit.sender) {
      impl_->startSender(t, link);
    } else {
      // The request on this connection answers its offer, which may have
      // come already; a request before it could be taken for an END's answer.
      const bool ready = t->haveList && !t->checking;
      auto& stash = impl_->stashed[link.fileLinkId()];
      auto it = stash.find(commit.transferId);
      if (it != stash.end()) {
        std::vector<uint8_t> bytes = std::move(it->second);
        stash.erase(it);
        onFrame(link, bytes.data(), bytes.size());
      }
      if (ready && !t->over) {
        // Files whose last pieces landed while the task had no connection.
        for (size_t i = 0; i < t->files.size(); ++i) {
          if (!t->files[i].closed && t->files[i].left == 0) impl_->complete(t, link.fileLinkId(), static_cast<uint32_t>(i));
        }
        impl_->checkFinished(t, link);
      }
    }
  }
  impl_->arm();
}

int FileEngine::taskState(FileLink& link, const TaskStateRecord& record) {
  const uint32_t id = link.fileLinkId();
  auto named = [&](const std::string& transferId) {
    auto it = impl_->tasks.find(TaskKey(transferId, record.sender, link.fileLinkOwnUid()));
    return it == impl_->tasks.end() ? nullptr : it->second;
  };
  switch (record.state) {
    case 0:
      if (auto t = named(record.transferId)) impl_->dropCarrier(t, id);
      break;
    case 1: {
      // The connection is summoned away: it carries no task any more.
      for (auto& [key, t] : std::map<std::string, std::shared_ptr<Task>>(impl_->tasks)) {
        if (record.transferId == "mxchan" || t->commit.transferId == record.transferId) impl_->dropCarrier(t, id);
      }
      Feedback f;
      f.code = kFeedbackSummoned;
      f.transferId = record.transferId;
      link.emitFeedback(f);
      break;
    }
    case 2:
    case 20:
      pump(link);
      break;
    default:
      return -1;
  }
  return 0;
}

void FileEngine::onFrame(FileLink& link, const uint8_t* data, size_t len, RxBuffer* storage) {
  std::optional<Frame> frame = ParseFrame(data, len);
  if (!frame) {
    Log(2, "strand: connection %u: malformed file frame of %zu bytes dropped", link.fileLinkId(), len);
    return;
  }
  std::shared_ptr<Task> t;
  for (bool sender : {true, false}) {
    auto it = impl_->tasks.find(TaskKey(frame->transferId, sender, link.fileLinkOwnUid()));
    if (it != impl_->tasks.end() && it->second->carrier(link.fileLinkId())) t = it->second;
  }
  if (!t) {
    // An offer may come before the receiver's commit: it waits for it.
    auto& stash = impl_->stashed[link.fileLinkId()];
    if (frame->type == kFrameOffer && (stash.size() < kMaxStashedOffers || stash.count(frame->transferId))) {
      impl_->links[link.fileLinkId()] = &link;
      stash[frame->transferId].assign(data, data + len);
    }
    return;
  }
  const bool sender = t->commit.sender;
  switch (frame->type) {
    case kFrameOffer:
      if (!sender) impl_->onOffer(t, link, *frame);
      break;
    case kFrameWant:
      if (sender) impl_->onWant(t, link, *frame);
      break;
    case kFrameBlock:
      if (!sender) impl_->onBlock(t, link, *frame, storage);
      break;
    case kFrameEnd:
      if (!sender) impl_->onEnd(t, link);
      break;
    case kFrameDone:
      if (sender) {
        for (Carrier& c : t->carriers) impl_->flushProgress(*t, c);
        impl_->feedback(link, *t, kFeedbackDone, t->total, t->rootName);
        impl_->endTask(t);
      }
      break;
    case kFrameError:
      // The failing side asks for another attempt; this one only ends its part.
      impl_->feedback(link, *t, frame->code, 1, frame->name, frame->text);
      if (!sender) impl_->saveEntry(*t, true);
      impl_->endTask(t);
      break;
  }
}

void FileEngine::pump(FileLink& link) {
  for (auto& [id, t] : std::map<std::string, std::shared_ptr<Task>>(impl_->tasks)) {
    if (t->commit.sender) impl_->pumpCarrier(t, link.fileLinkId());
  }
}

void FileEngine::detach(FileLink& link) {
  const uint32_t id = link.fileLinkId();
  for (auto& [tid, t] : std::map<std::string, std::shared_ptr<Task>>(impl_->tasks)) impl_->dropCarrier(t, id);
  impl_->links.erase(id);
  // Blocks still being written keep their count; no reader waits any more.
  LinkRooms().erase(id);
  impl_->stashed.erase(id);
  impl_->video.erase(id);
  for (auto it = impl_->offers.begin(); it != impl_->offers.end();) {
    it = it->first.first == id ? impl_->offers.erase(it) : std::next(it);
  }
}

bool FileEngine::loadStore(uint32_t uid) { return ResumeStores::Instance().load(uid); }

void FileEngine::setFreeSpaceQuery(FreeSpaceQuery query) { g_freeSpace = query ? query : &StatvfsFreeSpace; }

}  // namespace strand
