#pragma once
// Keeps the video-call reports (4091) that reach a server's script, decoded,
// also when the script keeps no arrivals. Bounded: a long run keeps the
// latest kMaxKept.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/script.h"

namespace testserver {

constexpr uint32_t kUriVideoShot = 4091;

struct VideoShot {
  uint32_t action = 0;
  std::string guid;
  uint32_t requesterUid = 0;
  uint32_t calleeUid = 0;
  uint32_t flags = 0;  // bit 0 requester, 1 own camera, 2 peer camera, 3 peer offline
  uint32_t elapsed = 0;
  std::string name;
};

class VideoShotKeeper {
 public:
  static constexpr size_t kMaxKept = 1024;
  // Takes 4091 on `script`; a responder set for it before still runs. The
  // script may outlive the keeper.
  explicit VideoShotKeeper(Script& script);
  std::vector<VideoShot> shots() const;
  // Whether a report named `name` came for the call `guid`.
  bool has(const std::string& guid, const std::string& name) const;

 private:
  struct Kept {
    std::mutex lock;
    std::deque<VideoShot> shots;
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
};

}  // namespace testserver
