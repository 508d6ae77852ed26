#pragma once
// The resume stores of the users of this process, loaded once each. Any
// thread; a store is written back on the file worker. `put`, `erase` and
// `save` never read the disk (the network thread calls them): a store they
// meet unread is read on the file worker and merged under what they changed.
// A store belongs to one file: the one the data folder named when the user
// logged in (`load`), else when it was first read. What is queued for it is
// written there, whatever the environment says by then.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/strand/resume_store.h"

namespace strand {

class ResumeStores {
 public:
  static ResumeStores& Instance();

  // Reads the user's file unless done before; true when read now. The file
  // is found from the data folder now (the login's thread): a folder other
  // than the store's gets a store of its own, read from there.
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
    uint32_t uid = 0;
    std::filesystem::path file;  // known once read, or named by the login
    std::map<std::string, ResumeEntry> entries;
    uint64_t version = 0;
    bool loaded = false;
    bool loadQueued = false;
    std::set<std::string> erased;  // taken out before the file was read
  };
  using StorePtr = std::shared_ptr<Store>;  // jobs keep theirs
  StorePtr& storeLocked(uint32_t uid);
  // Reads the store from disk when it is not yet (not on the network thread).
  void loadedLocked(std::unique_lock<std::mutex>& guard, Store& store, bool* loadedNow);
  // The store as it is; an unread one gets its read queued on the file worker.
  Store& unreadOkLocked(uint32_t uid);
  static void putLocked(Store& store, const ResumeEntry& entry);
  void queued(int delta);

  std::mutex lock_;
  std::condition_variable idle_;
  int queued_ = 0;
  std::mutex writeLock_;  // one file write at a time, the newest snapshot last
  std::map<uint32_t, StorePtr> stores_;
};

}  // namespace strand
