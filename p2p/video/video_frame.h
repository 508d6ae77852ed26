#pragma once
// Video frames on the wire: the piece message, the frame checksum, cutting a
// frame into pieces and putting received pieces back together.

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/packet.h"

namespace protocol::p2p {

inline constexpr uint32_t kVideoPieceSize = 1024;
inline constexpr uint32_t kWholeFramePiece = 0xFFFFFFFF;
// A frame of more pieces than this cannot come from a real camera (8 MiB);
// such a message is dropped before anything is allocated for it.
inline constexpr uint32_t kMaxFramePieces = 8192;
// Partial frames held at once, and the bytes they may take (pieces and their
// bookkeeping, as much as the queue of frames to send); the oldest partial
// frame is evicted beyond either.
inline constexpr size_t kMaxPartialFrames = 64;
inline constexpr size_t kMaxPartialFrameBytes = 16u << 20;
inline constexpr size_t kRecentFrameKeys = 30;
// A partial frame whose last piece is this old is given up at the next sweep;
// the bounds above keep what younger ones hold.
inline constexpr uint32_t kFrameSweepAgeSeconds = 15000;

struct TransmitVideoFrameData : sox::Marshallable {
  static constexpr uint32_t kUri = 51548;  // (201,92)
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t key = 0;
  uint32_t piece = kWholeFramePiece;
  uint32_t count = 0;
  std::string data;
  uint8_t type = 0;  // 1 = I frame
  uint32_t checksum = 0;
};

// FNV-1a over the first 10 + (n-1)/10 bytes (all of them up to 10), then mixed.
uint32_t FrameChecksum(std::string_view bytes);
inline uint32_t FrameChecksum(const void* bytes, size_t n) {
  return FrameChecksum(std::string_view(static_cast<const char*>(bytes), n));
}

// The messages one frame goes out as: one whole-frame message up to the piece
// size, else pieces 1..count under `key`.
std::vector<TransmitVideoFrameData> SplitVideoFrame(std::string_view frame, uint8_t type, uint32_t checksum,
                                                    uint32_t key, uint32_t pieceSize = kVideoPieceSize);

// Receiver side of the frame path; owned by one call's transport.
class FrameReassembler {
 public:
  enum class Outcome {
    kHeld,           // stored, frame not complete yet
    kDelivered,      // `frame` holds a complete frame
    kChecksumError,  // a complete frame failed its checksum and was dropped
    kDuplicate,      // key completed recently
    kRepeatedPiece,  // piece already held
    kOutOfRange,     // piece above count
    kHostile,        // piece 0, count 0, count above the cap or a changed count
    kOversized,      // piece longer than the piece size
  };
  struct Result {
    Outcome outcome = Outcome::kHeld;
    bool whole = false;          // the message carried a whole frame
    uint32_t computed = 0;       // checksum computed for a checked frame
    uint32_t expected = 0;
    uint32_t priorErrors = 0;    // checksum errors before this one
    std::string frame;
    uint8_t type = 0;
  };

  Result Feed(TransmitVideoFrameData piece, uint32_t nowSeconds);
  // Drops partial frames whose last piece is kFrameSweepAgeSeconds or older.
  void Sweep(uint32_t nowSeconds);

  uint32_t ChecksumErrors() const { return checksumErrors_; }
  uint32_t OversizedPieces() const { return oversized_; }
  size_t PartialFrames() const { return pieces_.size(); }
  // What the partial frames take, as counted against kMaxPartialFrameBytes.
  size_t HeldBytes() const { return held_; }
  size_t RecentKeys() const { return recent_.size(); }

 private:
  struct Partial {
    uint32_t count = 0;
    std::vector<TransmitVideoFrameData> pieces;  // arrival order, room for `count` made at once
    std::vector<uint32_t> positions;             // 1-based index into pieces, 0 = missing
    uint32_t arrived = 0;
    size_t bytes = 0;
  };
  static size_t TableBytes(uint32_t count) { return count * (sizeof(uint32_t) + sizeof(TransmitVideoFrameData)); }
  void Forget(uint32_t key);
  void Remember(uint32_t key);
  // Evicts the oldest partial frames other than `keep` until `more` bytes fit.
  void MakeRoom(size_t more, const Partial* keep);

  std::map<uint32_t, Partial> pieces_;
  std::list<uint32_t> order_;  // keys of partial frames, oldest first
  std::deque<uint32_t> recent_;
  size_t held_ = 0;
  uint32_t checksumErrors_ = 0;
  uint32_t oversized_ = 0;
};

// One frame of the most pieces always fits beside nothing else.
static_assert(kMaxFramePieces * (sizeof(uint32_t) + sizeof(TransmitVideoFrameData) + kVideoPieceSize) <=
              kMaxPartialFrameBytes);

}  // namespace protocol::p2p
