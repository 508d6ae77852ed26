#include "platform/strand/rudp_association.h"

#include <algorithm>
#include <cstring>

namespace strand {
namespace {

// Segments sent (new or again) per event at most: the rest waits for the
// next acknowledgement or tick, so a large window does not leave in one burst.
constexpr uint32_t kBurst = 64;
constexpr uint32_t kMinWindow = 4;
constexpr uint32_t kLossReorder = 3;
constexpr uint32_t kMaxBackoff = 6;
// A peer may use a larger segment than we do; no datagram of ours is larger.
constexpr size_t kMaxPayload = 65000;
// Bytes the receiver keeps beyond a gap; more out-of-order segments are
// dropped and come again.
constexpr size_t kMaxHeldBytes = 32u << 20;

void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t Get32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
// a - b as a signed distance in sequence space.
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Whether [first, end) is a non-empty run inside [from, to), counted from
// `from`: a signed difference alone lets a peer name a run half the sequence
// space long, and walking it stops the network thread.
bool Within(uint32_t from, uint32_t first, uint32_t end, uint32_t to) {
  return first - from < end - from && end - from <= to - from;
}

}  // namespace

bool ParseRudpHeader(const uint8_t* data, size_t len, RudpHeader* header) {
  if (len < kRudpHeader || Get32(data) != kRudpMagic) return false;
  if (data[4] < kRudpSyn || data[4] > kRudpFin) return false;
  header->type = data[4];
  header->tag = Get32(data + 5);
  return true;
}

bool ParseRudpHello(const uint8_t* data, size_t len, RudpHello* hello) {
  if (len < kRudpHeader + 13) return false;
  const uint8_t* p = data + kRudpHeader;
  size_t idLen = p[12];
  if (idLen > kRudpMaxTransferId || len != kRudpHeader + 13 + idLen) return false;
  hello->ownUid = Get32(p);
  hello->peerUid = Get32(p + 4);
  hello->key = Get32(p + 8);
  hello->transferId.assign(reinterpret_cast<const char*>(p + 13), idLen);
  return true;
}

RudpAssociation::RudpAssociation(RudpOwner& owner, uint32_t tag, uint32_t payload, uint64_t nowUs)
    : owner_(owner),
      tag_(tag),
      payload_(std::clamp<uint32_t>(payload, 256, kMaxPayload)),
      startUs_(nowUs),
      lastRecvUs_(nowUs) {}

RudpAssociation::RudpAssociation(RudpOwner& owner, uint32_t tag, const RudpHello& hello, uint32_t payload,
                                 uint64_t nowUs)
    : RudpAssociation(owner, tag, payload, nowUs) {
  hello_ = hello;
  if (hello_.transferId.size() > kRudpMaxTransferId) hello_.transferId.resize(kRudpMaxTransferId);
  lastHelloUs_ = nowUs;
  sendHello(kRudpSyn);
}

std::unique_ptr<RudpAssociation> RudpAssociation::Accept(RudpOwner& owner, uint32_t tag, const RudpHello& own,
                                                         uint32_t payload, uint64_t nowUs) {
  std::unique_ptr<RudpAssociation> assoc(new RudpAssociation(owner, tag, payload, nowUs));
  assoc->hello_ = own;
  if (assoc->hello_.transferId.size() > kRudpMaxTransferId) assoc->hello_.transferId.resize(kRudpMaxTransferId);
  assoc->state_ = State::kEstablished;
  assoc->sendHello(kRudpSynAck);
  return assoc;
}

void RudpAssociation::sendControl(uint8_t type, const uint8_t* body, size_t len) {
  uint8_t head[kRudpHeader];
  Put32(head, kRudpMagic);
  head[4] = type;
  Put32(head + 5, tag_);
  owner_.rudpSend(head, sizeof head, body, len, nullptr);
}

void RudpAssociation::sendHello(uint8_t type) {
  uint8_t body[13 + kRudpMaxTransferId];
  Put32(body, hello_.ownUid);
  Put32(body + 4, hello_.peerUid);
  Put32(body + 8, hello_.key);
  body[12] = static_cast<uint8_t>(hello_.transferId.size());
  std::memcpy(body + 13, hello_.transferId.data(), hello_.transferId.size());
  sendControl(type, body, 13 + hello_.transferId.size());
}

bool RudpAssociation::sendMessage(const uint8_t* data, size_t len, uint8_t stream) {
  if (state_ == State::kDead || len > kRudpMaxMessage || queuedBytes_ + len > kRudpMaxQueuedBytes) return false;
  return sendMessage(std::make_shared<const std::vector<uint8_t>>(data, data + len), 0, len, stream);
}

bool RudpAssociation::sendMessage(RudpBytes bytes, size_t at, size_t len, uint8_t stream) {
  if (state_ == State::kDead || len > kRudpMaxMessage || queuedBytes_ + len > kRudpMaxQueuedBytes ||
      !bytes || at + len > bytes->size()) {
    return false;
  }
  size_t offset = 0;
  do {
    const size_t chunk = std::min<size_t>(payload_, len - offset);
    Segment seg;
    Put32(seg.head, kRudpMagic);
    seg.head[4] = kRudpData;
    Put32(seg.head + 5, tag_);
    Put32(seg.head + kRudpHeader, sndUna_ + static_cast<uint32_t>(unacked_.size()));
    Put32(seg.head + kRudpHeader + 4, 0);
    seg.head[kRudpHeader + 8] = static_cast<uint8_t>((stream & kRudpEngine) | (offset == 0 ? kRudpFirst : 0) |
                                                     (offset + chunk == len ? kRudpLast : 0));
    seg.bytes = bytes;
    seg.at = at + offset;
    seg.len = chunk;
    unacked_.push_back(std::move(seg));
    offset += chunk;
  } while (offset < len);
  queuedBytes_ += len;
  return true;
}

uint64_t RudpAssociation::rto() const {
  uint64_t base = srttUs_ ? srttUs_ + 4 * rttVarUs_ : 200'000;
  base = std::clamp(base, kRudpMinRtoUs, kRudpMaxRtoUs);
  return std::min(base << backoff_, kRudpMaxRtoUs);
}

void RudpAssociation::transmit(Segment& seg, uint64_t nowUs) {
  Put32(seg.head + kRudpHeader + 4, static_cast<uint32_t>(nowUs) | 1);
  if (seg.sentUs) ++retransmissions_;
  seg.sentUs = nowUs;
  seg.lost = false;
  ++inFlight_;
  lastSendUs_ = nowUs;
  owner_.rudpSend(seg.head, sizeof seg.head, seg.bytes->data() + seg.at, seg.len, seg.bytes);
}

void RudpAssociation::pump(uint64_t nowUs) {
  if (state_ != State::kEstablished) return;
  uint32_t sent = 0;
  const uint32_t window = std::min({cwnd_, peerWindow_, kRudpWindow});
  // The oldest segment, when lost, goes at once: the window may be full of
  // segments that will never be acknowledged before it.
  if (!unacked_.empty() && unacked_.front().lost && !unacked_.front().acked && sndNext_ != sndUna_) {
    transmit(unacked_.front(), nowUs);
    ++sent;
  }
  // Lost segments first, then new ones.
  for (size_t i = 0; i < unacked_.size() && sent < kBurst && inFlight_ < window; ++i) {
    Segment& seg = unacked_[i];
    if (Diff(sndUna_ + static_cast<uint32_t>(i), sndNext_) >= 0) break;
    if (seg.lost && !seg.acked) {
      transmit(seg, nowUs);
      ++sent;
    }
  }
  while (sent < kBurst && inFlight_ < window) {
    const uint32_t index = sndNext_ - sndUna_;
    if (index >= unacked_.size() || index >= kRudpWindow) break;
    transmit(unacked_[index], nowUs);
    ++sndNext_;
    ++sent;
  }
}

void RudpAssociation::onDatagram(const uint8_t* data, size_t len, uint64_t nowUs) {
  RudpHeader header;
  if (state_ == State::kDead || !ParseRudpHeader(data, len, &header) || header.tag != tag_) return;
  lastRecvUs_ = nowUs;
  switch (header.type) {
    case kRudpSyn:
      // Our answer was lost: the peer asks again.
      if (state_ == State::kEstablished) sendHello(kRudpSynAck);
      break;
    case kRudpSynAck:
      if (state_ == State::kConnecting) {
        state_ = State::kEstablished;
        backoff_ = 0;
        owner_.rudpEstablished();
        pump(nowUs);
      }
      break;
    case kRudpData:
      if (state_ == State::kConnecting) {
        // Data before the answer: the answer was lost, the peer took us.
        state_ = State::kEstablished;
        owner_.rudpEstablished();
      }
      onData(data, len, nowUs);
      break;
    case kRudpAck:
      onAck(data, len, nowUs);
      break;
    case kRudpPing:
      sendAck(0);
      break;
    case kRudpFin:
      die("closed by the peer");
      break;
  }
}

void RudpAssociation::onData(const uint8_t* data, size_t len, uint64_t nowUs) {
  (void)nowUs;
  if (len < kRudpDataHeader || len - kRudpDataHeader > kMaxPayload) return;
  largestDatagram_ = std::max(largestDatagram_, len);
  const uint32_t seq = Get32(data + kRudpHeader);
  const uint32_t ts = Get32(data + kRudpHeader + 4);
  const uint8_t flags = data[kRudpHeader + 8];
  const uint8_t* payload = data + kRudpDataHeader;
  const size_t payloadLen = len - kRudpDataHeader;
  const uint32_t ahead = seq - rcvNext_;
  if (ring_.empty()) ring_.resize(kRudpWindow);
  bool fresh = false;
  if (ahead == 0) {
    fresh = true;
    accept(flags, payload, payloadLen, true);
    ++rcvNext_;
    for (Held* next = &ring_[rcvNext_ % kRudpWindow]; next->present; next = &ring_[rcvNext_ % kRudpWindow]) {
      next->present = false;
      --heldCount_;
      heldBytes_ -= next->payload.size();
      std::vector<uint8_t> bytes = std::move(next->payload);
      accept(next->flags, bytes.data(), bytes.size(), false);
      ++rcvNext_;
    }
  } else if (ahead < kRudpWindow) {
    Held& slot = ring_[seq % kRudpWindow];
    if (!slot.present && heldBytes_ + payloadLen <= kMaxHeldBytes) {
      fresh = true;
      slot.present = true;
      slot.flags = flags;
      slot.payload.assign(payload, payload + payloadLen);
      ++heldCount_;
      heldBytes_ += payloadLen;
      if (Diff(seq, highestHeld_) > 0 || heldCount_ == 1) highestHeld_ = seq;
    }
  }
  ackDue_ = true;
  // A copy of what arrived already echoes nothing: the sender must see that
  // the first copy arrived, not the copy it sent again.
  if (fresh || ackEcho_ == 0) ackEcho_ = ts;
  if (++unackedSegments_ >= kRudpAckEvery || ahead != 0) sendAck(ackEcho_);
}

void RudpAssociation::accept(uint8_t flags, const uint8_t* payload, size_t len, bool inDatagram) {
  // A message in one segment goes out as it lies.
  if ((flags & kRudpFirst) && (flags & kRudpLast)) {
    inMessage_ = false;
    message_.clear();
    owner_.rudpMessage(flags & kRudpEngine, payload, len, inDatagram);
    return;
  }
  if (flags & kRudpFirst) {
    message_.clear();
    inMessage_ = true;
    discarding_ = false;
  }
  if (!inMessage_) return;
  if (!discarding_) {
    if (message_.size() + len > kRudpMaxMessage) {
      discarding_ = true;
      std::vector<uint8_t>().swap(message_);
    } else {
      message_.insert(message_.end(), payload, payload + len);
    }
  }
  if (flags & kRudpLast) {
    inMessage_ = false;
    if (!discarding_) owner_.rudpMessage(flags & kRudpEngine, message_.data(), message_.size(), false);
    message_.clear();
  }
}

void RudpAssociation::sendAck(uint32_t echoTs) {
  ackDue_ = false;
  unackedSegments_ = 0;
  uint8_t body[13 + kRudpMaxSackRanges * 8];
  Put32(body, rcvNext_);
  Put32(body + 4, echoTs);
  Put32(body + 8, offeredWindow());
  uint8_t ranges = 0;
  if (heldCount_ > 0) {
    const uint32_t span = std::min<uint32_t>(highestHeld_ - rcvNext_ + 1, kRudpWindow);
    uint32_t i = 1;
    while (i < span && ranges < kRudpMaxSackRanges) {
      if (!ring_[(rcvNext_ + i) % kRudpWindow].present) {
        ++i;
        continue;
      }
      const uint32_t first = rcvNext_ + i;
      while (i < span && ring_[(rcvNext_ + i) % kRudpWindow].present) ++i;
      Put32(body + 13 + ranges * 8, first);
      Put32(body + 17 + ranges * 8, rcvNext_ + i);
      ++ranges;
    }
  }
  body[12] = ranges;
  lastOffered_ = Get32(body + 8);
  sendControl(kRudpAck, body, 13 + ranges * 8u);
}

void RudpAssociation::setOwnerRoom(size_t bytes) {
  ownerRoom_ = bytes;
  // The peer waits for room it was told of: tell it now.
  if (state_ == State::kEstablished && lastOffered_ == 0 && offeredWindow() > 0) sendAck(0);
}

uint32_t RudpAssociation::offeredWindow() const {
  uint32_t window = kRudpWindow - std::min(heldCount_, kRudpWindow - kMinWindow);
  if (receiveBuffer_ != 0) {
    // Half of the buffer: the rest is for plain datagrams and for what
    // arrives while the reader is between batches.
    const size_t datagram = std::max<size_t>(largestDatagram_, kRudpDataHeader + payload_) + kRudpDatagramCharge;
    const size_t fits = receiveBuffer_ / 2 / datagram;
    window = std::min<uint32_t>(window, static_cast<uint32_t>(std::clamp<size_t>(fits, kMinWindow, kRudpWindow)));
  }
  if (ownerRoom_ != SIZE_MAX) {
    const size_t datagram = std::max<size_t>(largestDatagram_, kRudpDataHeader + payload_) - kRudpDataHeader;
    window = std::min<uint32_t>(window, static_cast<uint32_t>(std::min<size_t>(ownerRoom_ / datagram, kRudpWindow)));
  }
  return window;
}

void RudpAssociation::markAcked(uint32_t seq) {
  const uint32_t index = seq - sndUna_;
  if (index >= unacked_.size() || Diff(seq, sndNext_) >= 0) return;
  Segment& seg = unacked_[index];
  if (seg.acked) return;
  seg.acked = true;
  if (!seg.lost) --inFlight_;
  seg.lost = false;
  // Slow start, then one segment more per window acknowledged.
  if (cwnd_ < ssthresh_) {
    ++cwnd_;
  } else if (++ackedInWindow_ >= cwnd_) {
    ackedInWindow_ = 0;
    ++cwnd_;
  }
  cwnd_ = std::min(cwnd_, kRudpWindow);
}

void RudpAssociation::onAck(const uint8_t* data, size_t len, uint64_t nowUs) {
  if (len < kRudpHeader + 13) return;
  const uint8_t* p = data + kRudpHeader;
  const uint8_t ranges = p[12];
  if (ranges > kRudpMaxSackRanges || len != kRudpHeader + 13 + ranges * 8u) return;
  const uint32_t cumulative = Get32(p);
  const uint32_t echo = Get32(p + 4);
  // None: the peer's owner lags; what is in flight still arrives.
  peerWindow_ = std::min<uint32_t>(Get32(p + 8), kRudpWindow);
  if (echo != 0) {
    const uint64_t sample = static_cast<uint32_t>(static_cast<uint32_t>(nowUs) - echo);
    if (sample < kRudpMaxRtoUs * 4) {
      if (srttUs_ == 0) {
        srttUs_ = sample;
        rttVarUs_ = sample / 2;
      } else {
        const uint64_t delta = sample > srttUs_ ? sample - srttUs_ : srttUs_ - sample;
        rttVarUs_ = (3 * rttVarUs_ + delta) / 4;
        srttUs_ = (7 * srttUs_ + sample) / 8;
      }
    }
  }
  if (timedOut_) checkTimeout(cumulative, echo, p + 13, ranges);
  // The cumulative point and the ranges must lie within what is in flight.
  uint32_t highest = sndUna_;
  if (Within(sndUna_, sndUna_, cumulative, sndNext_)) {
    for (uint32_t seq = sndUna_; seq != cumulative; ++seq) markAcked(seq);
    backoff_ = 0;
    highest = cumulative;
  }
  for (uint8_t r = 0; r < ranges; ++r) {
    const uint32_t first = Get32(p + 13 + r * 8);
    const uint32_t end = Get32(p + 17 + r * 8);
    if (!Within(sndUna_, first, end, sndNext_)) continue;
    for (uint32_t seq = first; seq != end; ++seq) markAcked(seq);
    if (Diff(end, highest) > 0) highest = end;
  }
  while (!unacked_.empty() && unacked_.front().acked) {
    queuedBytes_ -= unacked_.front().len;
    ackedBytes_ += unacked_.front().len;
    unacked_.pop_front();
    ++sndUna_;
  }
  // A segment that several later ones overtook, and that has been out for
  // longer than a round trip, is taken as lost.
  bool lost = false;
  for (uint32_t seq = sndUna_; Diff(highest, seq) >= static_cast<int32_t>(kLossReorder); ++seq) {
    Segment& seg = unacked_[seq - sndUna_];
    if (!seg.acked && !seg.lost && seg.sentUs && nowUs - seg.sentUs > srttUs_) {
      seg.lost = true;
      --inFlight_;
      lost = true;
    }
  }
  if (lost) onLoss();
  pump(nowUs);
}

void RudpAssociation::checkTimeout(uint32_t cumulative, uint32_t echo, const uint8_t* ranges, uint8_t count) {
  bool covered = Within(timeoutSeq_, timeoutSeq_, cumulative, sndNext_);
  for (uint8_t r = 0; r < count && !covered; ++r) {
    const uint32_t first = Get32(ranges + r * 8);
    const uint32_t end = Get32(ranges + 4 + r * 8);
    covered = Within(sndUna_, first, end, sndNext_) && Within(first, timeoutSeq_, end, end);
  }
  if (!covered || echo == 0) return;
  timedOut_ = false;
  // The segment that timed out is acknowledged by an answer to a datagram
  // sent before the time-out: nothing was lost, the peer was only slow (its
  // thread was not scheduled). What was taken as lost is in flight after all
  // and goes no second time; the window is as it was.
  if (Diff(echo, timeoutStamp_) >= 0) return;
  for (uint32_t seq = sndUna_; seq != sndNext_; ++seq) {
    Segment& seg = unacked_[seq - sndUna_];
    if (seg.lost && !seg.acked) {
      seg.lost = false;
      ++inFlight_;
    }
  }
  cwnd_ = std::max(cwnd_, cwndBeforeTimeout_);
  ssthresh_ = std::max(ssthresh_, ssthreshBeforeTimeout_);
  backoff_ = 0;
  inRecovery_ = false;
  ++spuriousTimeouts_;
}

void RudpAssociation::onLoss() {
  if (inRecovery_ && Diff(sndUna_, recoverUntil_) < 0) return;
  inRecovery_ = true;
  recoverUntil_ = sndNext_;
  ssthresh_ = std::max(cwnd_ / 2, kMinWindow);
  cwnd_ = ssthresh_;
}

void RudpAssociation::onTick(uint64_t nowUs) {
  if (state_ == State::kDead) return;
  flushAck();
  if (state_ == State::kConnecting) {
    if (nowUs - startUs_ >= kRudpHandshakeGiveUpUs) return die("no answer to the handshake");
    if (nowUs - lastHelloUs_ >= rto()) {
      lastHelloUs_ = nowUs;
      backoff_ = std::min(backoff_ + 1, kMaxBackoff);
      sendHello(kRudpSyn);
    }
    return;
  }
  if (nowUs - lastRecvUs_ >= kRudpDeadAfterUs) return die("the peer went silent");
  // Time-out: when the oldest segment still out has been out longer than the
  // retransmission time-out, everything out that long is lost.
  const uint64_t limit = rto();
  for (uint32_t seq = sndUna_; seq != sndNext_; ++seq) {
    const Segment& oldest = unacked_[seq - sndUna_];
    if (oldest.acked || oldest.lost) continue;
    if (nowUs - oldest.sentUs < limit) break;
    for (uint32_t later = seq; later != sndNext_; ++later) {
      Segment& seg = unacked_[later - sndUna_];
      if (!seg.acked && !seg.lost && nowUs - seg.sentUs >= limit) {
        seg.lost = true;
        --inFlight_;
      }
    }
    if (!timedOut_) {
      timedOut_ = true;
      timeoutSeq_ = seq;
      timeoutStamp_ = static_cast<uint32_t>(nowUs) | 1;
      cwndBeforeTimeout_ = cwnd_;
      ssthreshBeforeTimeout_ = ssthresh_;
    }
    ssthresh_ = std::max(cwnd_ / 2, kMinWindow);
    cwnd_ = kMinWindow;
    backoff_ = std::min(backoff_ + 1, kMaxBackoff);
    inRecovery_ = true;
    recoverUntil_ = sndNext_;
    break;
  }
  pump(nowUs);
  if (nowUs - lastSendUs_ >= kRudpKeepAliveUs) {
    lastSendUs_ = nowUs;
    sendControl(kRudpPing);
  }
}

void RudpAssociation::close() {
  if (state_ == State::kDead) return;
  sendControl(kRudpFin);
  state_ = State::kDead;
}

void RudpAssociation::die(const char* why) {
  state_ = State::kDead;
  owner_.rudpDead(why);
}

}  // namespace strand
