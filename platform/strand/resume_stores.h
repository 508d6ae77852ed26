#pragma once
// The resume stores of the users of this process, loaded once each. Any
// thread; a store is written back on the file worker. `put`, `erase` and
// `save` never read the disk (the network thread calls them): a store they
// meet unread is read on the file worker and merged under what they changed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/strand/resume_store.h"

namespace strand {

class ResumeStores {
 public:
  static ResumeStores& Instance();

  // Reads the user's file unless done before; true when read now.
  bool load(uint32_t uid);
  // Waits until what is queued on the file workers for the stores is done;
  // false when the time ran out first.
  bool waitIdle(std::chrono::milliseconds limit);
  // The entry of a transfer: by its id, else by what identifies the offered
  // files (peer, source path, fingerprint and file time; an empty fingerprint
  // matches nothing).
  std::optional<ResumeEntry> find(uint32_t uid, const std::string& transferId, uint32_t peerUid,
                                  const std::string& sourcePath, const std::string& fingerprint, uint32_t fileTime);
  void put(uint32_t uid, const ResumeEntry& entry);
  void erase(uint32_t uid, const std::string& transferId);
  // Queues a write of the user's file on the file worker.
  void save(uint32_t uid);

 private:
  struct Store {
    std::map<std::string, ResumeEntry> entries;
    uint64_t version = 0;
    bool loaded = false;
    bool loadQueued = false;
    std::set<std::string> erased;  // taken out before the file was read
  };
  // The store, read from disk first when it is not yet (not on the network thread).
  Store& loadedLocked(std::unique_lock<std::mutex>& guard, uint32_t uid, bool* loadedNow);
  // The store as it is; an unread one gets its read queued on the file worker.
  Store& unreadOkLocked(uint32_t uid);
  static void putLocked(Store& store, const ResumeEntry& entry);
  void queued(int delta);

  std::mutex lock_;
  std::condition_variable idle_;
  int queued_ = 0;
  std::mutex writeLock_;  // one file write at a time, the newest snapshot last
  std::map<uint32_t, Store> stores_;
};

}  // namespace strand
