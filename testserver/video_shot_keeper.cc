/*
 * Hooks the script's 4091 responder to decode each report body into a VideoShot and append it to a
 * bounded deque shared with the keeper. It then chains to whatever responder was set before, and
 * readers copy the deque under its mutex.
 */
#include "testserver/video_shot_keeper.h"

#include <exception>
#include <optional>
#include <utility>

#include "testserver/wire.h"

namespace testserver {

VideoShotKeeper::VideoShotKeeper(Script& script) {
  Responder before = script.responder(kUriVideoShot);
  // The handler captures the shared Kept, not this, so it stays valid when the script outlives the
  // keeper.
  script.on(kUriVideoShot, [kept = kept_, before](Session& from, const Arrival& packet) {
    if (std::optional<PacketView> view = ReadPacket(packet.bytes)) {
      try {
        WireReader in(view->body);
        VideoShot shot;
        shot.action = in.u32();
        shot.guid = in.varstr();
        shot.requesterUid = in.u32();
        shot.calleeUid = in.u32();
        shot.flags = in.u32();
        shot.elapsed = in.u32();
        shot.name = in.varstr();
        std::lock_guard<std::mutex> hold(kept->lock);
        // At kMaxKept the oldest report goes first, so the deque never holds more than 1024.
        if (kept->shots.size() == kMaxKept) kept->shots.pop_front();
        kept->shots.push_back(std::move(shot));
      } catch (const std::exception&) {
        // A short report is not kept.
      }
    }
    // The earlier responder runs whether the report decoded or not.
    if (before) before(from, packet);
  });
}

std::vector<VideoShot> VideoShotKeeper::shots() const {
  std::lock_guard<std::mutex> hold(kept_->lock);
  return {kept_->shots.begin(), kept_->shots.end()};
}

bool VideoShotKeeper::has(const std::string& guid, const std::string& name) const {
  // Scans a copy, so the lock is not held while the strings are compared.
  for (const VideoShot& shot : shots()) {
    if (shot.guid == guid && shot.name == name) return true;
  }
  return false;
}

}  // namespace testserver
