/*
 * Builds and reads the frame piece message, hashes a frame, cuts an outgoing frame into numbered
 * pieces and rebuilds incoming frames. The reassembler keeps each partial frame in pieces_ by key.
 * order_ lists those keys oldest first for eviction, held_ counts their bytes against one bound,
 * and recent_ remembers the last completed keys so that late pieces are refused. Feed is what adds
 * a piece; Sweep, the frame-count cap and the byte bound are what remove partial frames.
 */
#include "p2p/video/video_frame.h"

#include <algorithm>

namespace protocol::p2p {

void TransmitVideoFrameData::marshal(sox::Pack& pk) const {
  pk.push_uint32(key).push_uint32(piece).push_uint32(count).push_varstr(data).push_uint8(type).push_uint32(checksum);
}

void TransmitVideoFrameData::unmarshal(const sox::Unpack& up) {
  key = up.pop_uint32();
  piece = up.pop_uint32();
  count = up.pop_uint32();
  data = up.pop_varstr();
  // Any nonzero byte reads as 1, so type is always 0 or 1 after unmarshal.
  type = up.pop_uint8() != 0 ? 1 : 0;
  checksum = up.pop_uint32();
}

uint32_t FrameChecksum(std::string_view bytes) {
  const size_t n = bytes.size();
  // Only a head of the frame is hashed: all of it up to 10 bytes, otherwise 10 + (n-1)/10 bytes.
  // For n = 1000 that is 109 bytes, so bytes from index 109 on never change the result.
  const size_t k = n <= 10 ? n : 10 + (n - 1) / 10;
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < k; ++i) {
    h ^= static_cast<uint8_t>(bytes[i]);
    h *= 16777619u;
  }
  // The FNV-1a state is then mixed by fixed multiply and shift steps, which also run for empty
  // input.
  h *= 8193u;
  h = (h ^ (h >> 7)) * 9u;
  h = (h ^ (h >> 17)) * 33u;
  return h;
}

std::vector<TransmitVideoFrameData> SplitVideoFrame(std::string_view frame, uint8_t type, uint32_t checksum,
                                                    uint32_t key, uint32_t pieceSize) {
  std::vector<TransmitVideoFrameData> out;
  // A frame that fits in one piece keeps the defaults key 0, piece kWholeFramePiece and count 0,
  // so the receiver hands it on without holding it.
  if (frame.size() <= pieceSize) {
    TransmitVideoFrameData& m = out.emplace_back();
    m.data.assign(frame);
    m.type = type;
    m.checksum = checksum;
    return out;
  }
  // Ceiling division: 100000 bytes at 1024 make 98 pieces, the last of 672 bytes. Pieces are
  // numbered from 1 because the receiver refuses piece 0.
  const auto count = static_cast<uint32_t>((frame.size() + pieceSize - 1) / pieceSize);
  out.reserve(count);
  for (uint32_t p = 1; p <= count; ++p) {
    TransmitVideoFrameData& m = out.emplace_back();
    m.key = key;
    m.piece = p;
    m.count = count;
    m.data.assign(frame.substr(static_cast<size_t>(p - 1) * pieceSize, pieceSize));
    m.type = type;
    m.checksum = checksum;
  }
  return out;
}

void FrameReassembler::Forget(uint32_t key) {
  auto it = pieces_.find(key);
  if (it == pieces_.end()) return;
  held_ -= it->second.bytes;
  pieces_.erase(it);
  order_.remove(key);
}

void FrameReassembler::MakeRoom(size_t more, const Partial* keep) {
  auto oldest = order_.begin();
  while (held_ + more > kMaxPartialFrameBytes && oldest != order_.end()) {
    // The iterator moves past this key before Forget erases it from order_, so it stays valid;
    // keep guards the partial frame that a piece is being added to.
    const uint32_t key = *oldest++;
    if (&pieces_.at(key) != keep) Forget(key);
  }
}

void FrameReassembler::Remember(uint32_t key) {
  // recent_ is a sliding window of the last kRecentFrameKeys completed keys, and the oldest drops
  // out first.
  if (recent_.size() >= kRecentFrameKeys) recent_.pop_front();
  recent_.push_back(key);
}

FrameReassembler::Result FrameReassembler::Feed(TransmitVideoFrameData msg, uint32_t now) {
  Result r;
  r.type = msg.type;
  // Whole frames skip the range, duplicate and size checks and are never held. Checksum 0 means
  // unchecked, because the computed value is then also 0.
  if (msg.piece == kWholeFramePiece) {
    r.whole = true;
    r.expected = msg.checksum;
    r.computed = msg.checksum != 0 ? FrameChecksum(msg.data) : 0;
    if (r.computed != msg.checksum) {
      r.priorErrors = checksumErrors_++;
      r.outcome = Outcome::kChecksumError;
      return r;
    }
    r.frame = std::move(msg.data);
    r.outcome = Outcome::kDelivered;
    return r;
  }
  // These checks run before anything is allocated, so a forged count cannot size a table. Piece 0
  // reports kHostile, not kOutOfRange.
  if (msg.piece == 0 || msg.count == 0 || msg.count > kMaxFramePieces) {
    r.outcome = Outcome::kHostile;
    return r;
  }
  if (msg.piece > msg.count) {
    r.outcome = Outcome::kOutOfRange;
    return r;
  }
  // A recently completed key refuses late pieces, and this includes a frame that failed its
  // checksum.
  if (std::find(recent_.begin(), recent_.end(), msg.key) != recent_.end()) {
    r.outcome = Outcome::kDuplicate;
    return r;
  }
  // The sender cuts pieces of the piece size; a longer one only makes us hold more.
  if (msg.data.size() > kVideoPieceSize) {
    ++oversized_;
    r.outcome = Outcome::kOversized;
    return r;
  }
  auto it = pieces_.find(msg.key);
  if (it == pieces_.end()) {
    // Past the frame cap the oldest partial frame goes first. MakeRoom then evicts more until the
    // table and this piece fit within the byte bound.
    if (pieces_.size() >= kMaxPartialFrames) Forget(order_.front());
    const size_t bytes = TableBytes(msg.count) + msg.data.size();
    MakeRoom(bytes, nullptr);
    const uint32_t key = msg.key;
    Partial& p = pieces_[key];
    p.count = msg.count;
    p.positions.assign(msg.count, 0);
    // The first piece sits at index 0 of pieces, so its 1-based position is 1. Even when count is
    // 1 this path only holds, so a frame completes only on a later piece.
    p.positions[msg.piece - 1] = 1;
    p.arrived = now;
    p.pieces.reserve(msg.count);
    p.pieces.push_back(std::move(msg));
    p.bytes = bytes;
    held_ += bytes;
    order_.push_back(key);
    r.outcome = Outcome::kHeld;
    return r;
  }
  Partial& p = it->second;
  // The table was sized by the first piece; another count would index past it.
  if (msg.count != p.count) {
    r.outcome = Outcome::kHostile;
    return r;
  }
  if (p.positions[msg.piece - 1] != 0) {
    r.outcome = Outcome::kRepeatedPiece;
    return r;
  }
  MakeRoom(msg.data.size(), &p);
  p.bytes += msg.data.size();
  held_ += msg.data.size();
  p.pieces.push_back(std::move(msg));
  // Stores the new piece's 1-based arrival index. Because arrived moves to now, Sweep measures age
  // from the latest piece.
  p.positions[p.pieces.back().piece - 1] = static_cast<uint32_t>(p.pieces.size());
  p.arrived = now;
  if (p.pieces.size() < p.count) {
    r.outcome = Outcome::kHeld;
    return r;
  }
  const uint32_t key = it->first;
  size_t total = 0;
  for (const auto& piece : p.pieces) total += piece.data.size();
  std::string frame;
  frame.reserve(total);
  // positions turns arrival order back into piece order: pieces fed as 3, 1, 2 give positions {2,
  // 3, 1}.
  for (uint32_t i = 0; i < p.count; ++i) frame += p.pieces[p.positions[i] - 1].data;
  // The checksum and type come from piece 1, whatever order the pieces arrived in.
  const TransmitVideoFrameData& first = p.pieces[p.positions[0] - 1];
  r.type = first.type;
  r.expected = first.checksum;
  r.computed = first.checksum != 0 ? FrameChecksum(frame) : 0;
  if (first.checksum != 0 && r.computed != first.checksum) {
    r.priorErrors = checksumErrors_++;
    r.outcome = Outcome::kChecksumError;
  } else {
    r.frame = std::move(frame);
    r.outcome = Outcome::kDelivered;
  }
  // The key is forgotten and remembered on both outcomes, so a failed frame is never rebuilt from
  // repeated pieces.
  Forget(key);
  Remember(key);
  return r;
}

void FrameReassembler::Sweep(uint32_t now) {
  for (auto it = order_.begin(); it != order_.end();) {
    const uint32_t key = *it++;
    // Unsigned subtraction keeps the age correct across a clock wrap. The iterator has already
    // moved past the key before Forget removes it.
    if (static_cast<uint32_t>(now - pieces_.at(key).arrived) >= kFrameSweepAgeSeconds) Forget(key);
  }
}

}  // namespace protocol::p2p
