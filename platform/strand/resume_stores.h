#pragma once
// The resume stores of the users of this process, loaded once each. Any
// thread; a store is written back on the file worker.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/strand/resume_store.h"

namespace strand {

class ResumeStores {
 public:
  static ResumeStores& Instance();

  // Reads the user's file unless done before; true when read now.
  bool load(uint32_t uid);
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
  };
  Store& storeLocked(uint32_t uid, bool* loadedNow);

  std::mutex lock_;
  std::mutex writeLock_;  // one file write at a time, the newest snapshot last
  std::map<uint32_t, Store> stores_;
};

}  // namespace strand
