/*
 * Keeps one in-memory map of resume entries per user id; each map is merged from its file at most
 * once and written back by jobs posted to the file worker. Calls that must not read the disk get
 * their store through unreadOkLocked, which queues the read, and loadedLocked later merges the
 * file under what they changed. lock_ guards all store state and is dropped around path lookups
 * and file reads. queued_ counts pending jobs so waitIdle can wait for them. Each save bumps a
 * version, and only the job holding the newest version writes.
 */
#include "platform/strand/resume_stores.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/strand/file_worker.h"
#include "platform/strand/strand_log.h"

namespace strand {

ResumeStores& ResumeStores::Instance() {
  static ResumeStores* stores = new ResumeStores;  // the worker may write until exit
  return *stores;
}

namespace {

// The file as stored; empty when there is none or it is damaged.
std::map<std::string, ResumeEntry> ReadStore(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<uint8_t> bytes;
  char chunk[65536];
  // Reads 64 KiB at a time until end of file or until more than kMaxResumeFileBytes are held;
  // gcount keeps the short last chunk exact.
  while (in && bytes.size() <= kMaxResumeFileBytes) {
    in.read(chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  auto parsed = ParseResumeFile(bytes.data(), bytes.size());
  if (!parsed) {
    Log(3, "strand: resume file %s is damaged, ignored", path.c_str());
    return {};
  }
  return std::move(*parsed);
}

bool SameFiles(const ResumeEntry& a, const ResumeEntry& b) {
  // An empty fingerprint never matches, so entries without one are never treated as the same
  // files.
  return !a.fingerprint.empty() && a.transferId != b.transferId && a.peerUid == b.peerUid &&
         a.sourcePath == b.sourcePath && a.fingerprint == b.fingerprint;
}

}  // namespace

ResumeStores::StorePtr& ResumeStores::storeLocked(uint32_t uid) {
  // operator[] inserts a null pointer for an unseen uid, which is filled just below.
  StorePtr& store = stores_[uid];
  if (!store) {
    store = std::make_shared<Store>();
    store->uid = uid;
  }
  return store;
}

void ResumeStores::loadedLocked(std::unique_lock<std::mutex>& guard, Store& store, bool* loadedNow) {
  *loadedNow = false;
  if (store.loaded) return;
  if (store.file.empty()) {
    guard.unlock();
    std::filesystem::path file = ResumeFilePath(store.uid);
    // The path was looked up unlocked, so load may have set a file meanwhile; that one is kept.
    guard.lock();
    if (store.file.empty()) store.file = std::move(file);
  }
  // Copied because the lock is released for the read.
  const std::filesystem::path file = store.file;
  guard.unlock();
  auto disk = ReadStore(file);
  guard.lock();
  if (store.loaded) return;  // read meanwhile by another thread
  // What was put or erased before the read is newer than the file.
  for (auto& [id, e] : disk) {
    // Entries put before the read count toward the limit, so the file fills only the room left.
    if (store.entries.size() >= kMaxResumeEntries) break;
    // Ids erased or put before the read are newer than the file and win over it.
    if (store.erased.count(id) || store.entries.count(id)) continue;
    bool superseded = false;
    for (const auto& [newId, newer] : store.entries) superseded = superseded || SameFiles(newer, e);
    if (!superseded) store.entries.emplace(id, std::move(e));
  }
  // Erased ids only matter until the first merge; afterwards erase removes entries directly.
  store.erased.clear();
  store.loaded = true;
  *loadedNow = true;
}

ResumeStores::Store& ResumeStores::unreadOkLocked(uint32_t uid) {
  StorePtr& store = storeLocked(uid);
  // loadQueued keeps this to one queued read per store.
  if (!store->loaded && !store->loadQueued) {
    store->loadQueued = true;
    ++queued_;
    // The job holds its own StorePtr, so it still completes if load replaces the map's pointer
    // meanwhile.
    FileWorker::Instance().post([this, store] {
      {
        std::unique_lock<std::mutex> guard(lock_);
        bool loadedNow = false;
        loadedLocked(guard, *store, &loadedNow);
      }
      queued(-1);
    });
  }
  return *store;
}

void ResumeStores::queued(int delta) {
  std::lock_guard<std::mutex> guard(lock_);
  queued_ += delta;
  // waitIdle's predicate is rechecked on this notification.
  if (queued_ == 0) idle_.notify_all();
}

bool ResumeStores::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  return idle_.wait_for(guard, limit, [this] { return queued_ == 0; });
}

bool ResumeStores::load(uint32_t uid) {
  // The path is looked up before the lock is taken.
  std::filesystem::path file = ResumeFilePath(uid);
  std::unique_lock<std::mutex> guard(lock_);
  StorePtr& store = storeLocked(uid);
  if (store->file.empty()) {
    store->file = std::move(file);
  } else if (store->file != file) {
    // Another data folder: its own file, never the entries of the old one.
    // Writes queued for the old store still go to the old file.
    store = std::make_shared<Store>();
    store->uid = uid;
    store->file = std::move(file);
  }
  // loadedLocked unlocks, and a concurrent load could reassign the map slot that store refers to;
  // held keeps this store alive.
  const StorePtr held = store;
  bool loadedNow = false;
  loadedLocked(guard, *held, &loadedNow);
  return loadedNow;
}

std::optional<ResumeEntry> ResumeStores::find(uint32_t uid, const std::string& transferId, uint32_t peerUid,
                                              const std::string& sourcePath, const std::string& fingerprint,
                                              uint32_t fileTime) {
  std::unique_lock<std::mutex> guard(lock_);
  bool loadedNow = false;
  const StorePtr held = storeLocked(uid);
  loadedLocked(guard, *held, &loadedNow);
  const Store& store = *held;
  if (auto it = store.entries.find(transferId); it != store.entries.end()) return it->second;
  if (fingerprint.empty()) return std::nullopt;
  for (const auto& [id, e] : store.entries) {
    // The fallback also requires the same file time, which SameFiles does not check.
    if (e.peerUid == peerUid && e.sourcePath == sourcePath && e.fingerprint == fingerprint && e.fileTime == fileTime) {
      return e;
    }
  }
  return std::nullopt;
}

void ResumeStores::putLocked(Store& store, const ResumeEntry& entry) {
  // One entry per set of files: an older transfer of the same files goes.
  for (auto it = store.entries.begin(); it != store.entries.end();) {
    it = SameFiles(entry, it->second) ? store.entries.erase(it) : std::next(it);
  }
  // With the store full and a new id, the smallest id in map order goes, e.g. putting "Z" into a
  // full store holding "A".."Y" drops "A".
  if (store.entries.size() >= kMaxResumeEntries && !store.entries.count(entry.transferId)) {
    store.entries.erase(store.entries.begin());
  }
  store.entries[entry.transferId] = entry;
}

void ResumeStores::put(uint32_t uid, const ResumeEntry& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  putLocked(unreadOkLocked(uid), entry);
}

void ResumeStores::erase(uint32_t uid, const std::string& transferId) {
  std::lock_guard<std::mutex> guard(lock_);
  Store& store = unreadOkLocked(uid);
  store.entries.erase(transferId);
  if (!store.loaded) store.erased.insert(transferId);
}

void ResumeStores::save(uint32_t uid) {
  uint64_t version;
  StorePtr store;
  {
    std::lock_guard<std::mutex> guard(lock_);
    store = storeLocked(uid);
    // Two saves before the worker runs give versions 1 and 2; job 1 then sees version 2 and skips,
    // and job 2 writes.
    version = ++store->version;
    ++queued_;
  }
  FileWorker::Instance().post([this, store, version] {
    {
      // Held across the snapshot and the write, so a write finishes before another job checks its
      // version.
      std::lock_guard<std::mutex> writing(writeLock_);
      std::vector<uint8_t> bytes;
      std::filesystem::path file;
      bool current = false;
      {
        // A later snapshot is queued behind this one: it alone need be written.
        std::unique_lock<std::mutex> guard(lock_);
        bool loadedNow = false;
        // A save can come before any read; merging here first keeps the file's entries in what is
        // written.
        loadedLocked(guard, *store, &loadedNow);
        current = store->version == version;
        if (current) bytes = EncodeResumeFile(store->entries);
        file = store->file;
      }
      if (current && !WriteFileAtomically(file, bytes)) {
        Log(3, "strand: resume file of %u could not be written", store->uid);
      }
    }
    queued(-1);
  });
}

}  // namespace strand
