/*
 * Splits outgoing packets into pieces and rebuilds incoming ones. Send stamps every piece of a
 * message with one 64-bit id: uid in the high half, a per-channel sequence in the low half.
 * Receive validates each piece, files it under its id and returns the joined body once every index
 * is present. MakeRoom evicts the least recently active message to respect the count and byte
 * limits, Erase keeps bufferedBytes_ equal to the stored piece bytes, and a periodic sweep drops
 * idle messages.
 */
#include "udp/udp_fragment_channel.h"

#include "engine/limits.h"
#include "engine/module_log.h"
#include "engine/seconds_clock.h"
#include "udp/udp_fragment_packet.h"
#include "udp/udp_link_manager_interface.h"

namespace protocol {

UdpFragmentChannel::UdpFragmentChannel()
    : sweepTimer_(this, &UdpFragmentChannel::__SweepHandler), sequence_(UnixSeconds()) {
  sweepTimer_.restart(kSweepPeriodMs);
}

UdpFragmentChannel::~UdpFragmentChannel() { sweepTimer_.stopTimer(); }

void UdpFragmentChannel::Send(uint32_t uri, const sox::Marshallable& packet) {
  const std::string body = sox::PacketToString(packet);
  // Rounds up with 1024-byte pieces: 3000 bytes give (3000 + 1023) / 1024 = 3 pieces of 1024, 1024
  // and 952 bytes.
  const size_t count = (body.size() + kMaxFragmentPieceSize - 1) / kMaxFragmentPieceSize;
  PCS_UdpFragment fragment;
  fragment.id = static_cast<uint64_t>(uid_) << 32 | sequence_;
  sequence_ += 1;
  fragment.total = static_cast<uint32_t>(count);
  fragment.uri = uri;
  if (linkManager_ == nullptr) return;
  for (size_t i = 0; i < count; ++i) {
    fragment.index = static_cast<uint32_t>(i);
    // assign stops at the end of the body, so the last piece holds only the remainder.
    fragment.piece.assign(body, i * kMaxFragmentPieceSize, kMaxFragmentPieceSize);
    linkManager_->SendOnBestLink(PCS_UdpFragment::kUri, fragment);
  }
}

bool UdpFragmentChannel::Acceptable(const PCS_UdpFragment& fragment) {
  // For example, index 2 of total 2 fails, as does a total of 0 or a piece over the piece size.
  return fragment.total != 0 && fragment.index < fragment.total && fragment.total <= kMaxFragmentPieces &&
         fragment.piece.size() <= kMaxFragmentPieceSize;
}

bool UdpFragmentChannel::Receive(const PCS_UdpFragment& fragment, uint32_t& uri, std::string& body) {
  if (!Acceptable(fragment)) {
    ModuleLog::Write(2, "[UdpFragmentChannel::Receive] piece %u of %u (%u bytes) of message %llu dropped",
                     fragment.index, fragment.total, static_cast<uint32_t>(fragment.piece.size()),
                     static_cast<unsigned long long>(fragment.id));
    return false;
  }
  auto it = reassemblies_.find(fragment.id);
  if (fragment.total == 1) {
    // A one-piece message needs no buffering, and it discards any unfinished reassembly filed
    // under the same id.
    if (it != reassemblies_.end()) Erase(it);
    uri = fragment.uri;
    body = fragment.piece;
    return true;
  }
  if (it == reassemblies_.end()) {
    // MakeRoom is called before the entry exists, so it sees a new id and enforces the message
    // count as well.
    MakeRoom(fragment.piece.size(), fragment.id);
    FragmentReassembly entry;
    entry.idLow = static_cast<uint32_t>(fragment.id);
    entry.idHigh = static_cast<uint32_t>(fragment.id >> 32);
    entry.total = fragment.total;
    entry.uri = fragment.uri;
    it = reassemblies_.emplace(fragment.id, std::move(entry)).first;
  } else if (fragment.total != it->second.total || fragment.uri != it->second.uri) {
    // A piece whose total or URI differs from the first piece of its id is dropped without a log
    // line.
    return false;
  }
  FragmentReassembly& entry = it->second;
  // A repeated index keeps the first copy, and only new bytes are counted.
  if (entry.pieces.count(fragment.index) == 0) {
    MakeRoom(fragment.piece.size(), fragment.id);
    entry.pieces.emplace(fragment.index, fragment.piece);
    entry.bytes += fragment.piece.size();
    bufferedBytes_ += fragment.piece.size();
  }
  // Every accepted piece, repeated or not, refreshes both the idle time and the eviction order.
  entry.lastTime = MonotonicSeconds();
  entry.lastTouch = ++touches_;
  // Every index is below total, so total distinct pieces are all of them.
  if (entry.pieces.size() < entry.total) return false;
  uri = entry.uri;
  body = Join(entry);
  Erase(it);
  return true;
}

std::string UdpFragmentChannel::Join(const FragmentReassembly& entry) {
  std::string body;
  body.reserve(entry.bytes);
  // The map is ordered by index, so pieces join in index order whatever order they arrived in.
  for (const auto& [index, piece] : entry.pieces) body += piece;
  return body;
}

void UdpFragmentChannel::Erase(ReassemblyMap::iterator it) {
  bufferedBytes_ -= it->second.bytes;
  reassemblies_.erase(it);
}

void UdpFragmentChannel::MakeRoom(size_t incoming, uint64_t keep) {
  // Only a new reassembly is held to the message count, while the byte limit applies to every
  // addition.
  const bool adding = reassemblies_.count(keep) == 0;
  while (!reassemblies_.empty()) {
    const bool tooMany = adding && reassemblies_.size() >= kMaxFragmentReassemblies;
    const bool tooLarge = bufferedBytes_ + incoming > kMaxFragmentBufferedBytes;
    if (!tooMany && !tooLarge) return;
    auto oldest = reassemblies_.end();
    for (auto it = reassemblies_.begin(); it != reassemblies_.end(); ++it) {
      if (it->first == keep) continue;
      if (oldest == reassemblies_.end() || it->second.lastTouch < oldest->second.lastTouch) oldest = it;
    }
    // When keep is the only entry left, the loop returns, and the piece is stored even if the
    // limits are still exceeded.
    if (oldest == reassemblies_.end()) return;
    ModuleLog::Write(2, "[UdpFragmentChannel::Receive] message %llu evicted with %u of %u pieces",
                     static_cast<unsigned long long>(oldest->first),
                     static_cast<uint32_t>(oldest->second.pieces.size()), oldest->second.total);
    Erase(oldest);
  }
}

void UdpFragmentChannel::Reset() {
  reassemblies_.clear();
  bufferedBytes_ = 0;
  if (linkManager_ != nullptr) linkManager_->ClearCachePacket();
}

void UdpFragmentChannel::__SweepHandler() {
  const uint32_t now = MonotonicSeconds();
  for (auto it = reassemblies_.begin(); it != reassemblies_.end();) {
    // The next iterator is saved before Erase, because erasing invalidates it.
    auto next = std::next(it);
    // The subtraction is unsigned seconds; exactly kMaxIdleSeconds of idle time is still kept.
    if (now - it->second.lastTime > kMaxIdleSeconds) Erase(it);
    it = next;
  }
}

}  // namespace protocol
