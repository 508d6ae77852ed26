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

ResumeStores::Store& ResumeStores::storeLocked(uint32_t uid, bool* loadedNow) {
  auto it = stores_.find(uid);
  if (it != stores_.end()) {
    *loadedNow = false;
    return it->second;
  }
  *loadedNow = true;
  Store& store = stores_[uid];
  const std::filesystem::path path = ResumeFilePath(uid);
  std::ifstream in(path, std::ios::binary);
  if (!in) return store;
  std::vector<uint8_t> bytes;
  char chunk[65536];
  while (in && bytes.size() <= kMaxResumeFileBytes) {
    in.read(chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  auto parsed = ParseResumeFile(bytes.data(), bytes.size());
  if (parsed) {
    store.entries = std::move(*parsed);
  } else {
    Log(3, "strand: resume file %s is damaged, ignored", path.c_str());
  }
  return store;
}

bool ResumeStores::load(uint32_t uid) {
  std::lock_guard<std::mutex> guard(lock_);
  bool loadedNow = false;
  storeLocked(uid, &loadedNow);
  return loadedNow;
}

std::optional<ResumeEntry> ResumeStores::find(uint32_t uid, const std::string& transferId, uint32_t peerUid,
                                              const std::string& sourcePath, const std::string& fingerprint,
                                              uint32_t fileTime) {
  std::lock_guard<std::mutex> guard(lock_);
  bool loadedNow = false;
  Store& store = storeLocked(uid, &loadedNow);
  if (auto it = store.entries.find(transferId); it != store.entries.end()) return it->second;
  if (fingerprint.empty()) return std::nullopt;
  for (const auto& [id, e] : store.entries) {
    if (e.peerUid == peerUid && e.sourcePath == sourcePath && e.fingerprint == fingerprint && e.fileTime == fileTime) {
      return e;
    }
  }
  return std::nullopt;
}

void ResumeStores::put(uint32_t uid, const ResumeEntry& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  bool loadedNow = false;
  Store& store = storeLocked(uid, &loadedNow);
  // One entry per set of files: an older transfer of the same files goes.
  for (auto it = store.entries.begin(); it != store.entries.end();) {
    const ResumeEntry& e = it->second;
    const bool same = !entry.fingerprint.empty() && e.transferId != entry.transferId && e.peerUid == entry.peerUid &&
                      e.sourcePath == entry.sourcePath && e.fingerprint == entry.fingerprint;
    it = same ? store.entries.erase(it) : std::next(it);
  }
  if (store.entries.size() >= kMaxResumeEntries && !store.entries.count(entry.transferId)) {
    store.entries.erase(store.entries.begin());
  }
  store.entries[entry.transferId] = entry;
}

void ResumeStores::erase(uint32_t uid, const std::string& transferId) {
  std::lock_guard<std::mutex> guard(lock_);
  bool loadedNow = false;
  storeLocked(uid, &loadedNow).entries.erase(transferId);
}

void ResumeStores::save(uint32_t uid) {
  std::vector<uint8_t> bytes;
  uint64_t version;
  {
    std::lock_guard<std::mutex> guard(lock_);
    bool loadedNow = false;
    Store& store = storeLocked(uid, &loadedNow);
    bytes = EncodeResumeFile(store.entries);
    version = ++store.version;
  }
  FileWorker::Instance().post([this, uid, version, bytes = std::move(bytes)] {
    std::lock_guard<std::mutex> writing(writeLock_);
    {
      // A later snapshot is queued behind this one: it alone need be written.
      std::lock_guard<std::mutex> guard(lock_);
      if (stores_[uid].version != version) return;
    }
    if (!WriteFileAtomically(ResumeFilePath(uid), bytes)) {
      Log(3, "strand: resume file of %u could not be written", uid);
    }
  });
}

}  // namespace strand
