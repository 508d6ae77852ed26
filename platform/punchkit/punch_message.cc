/*
 * Encodes and parses the signal bodies exchanged between punch components, and wraps bodies in the
 * module's envelope. Put writes fields little-endian. Reader walks a body with a cursor, and every
 * read fails rather than passing the end. EncodeSignal returns an empty string for any
 * out-of-bound field, while ParseSignal accepts only one complete message, so both sides apply the
 * same bounds.
 */
#include "platform/punchkit/punch_message.h"

namespace punchkit {
namespace {

// Writes the low n bytes of v, least significant first: v=40000 with n=2 gives 0x40 0x9C. Higher
// bytes are dropped.
void Put(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// ALPHA / DIGIT / "+" / "/" (RFC 8445 ice-char).
bool IceText(const std::string& text, size_t min, size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (unsigned char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// The length is written as one byte, and nothing is appended when the text fails its check.
bool PutText(std::string& out, const std::string& text, size_t min, size_t max) {
  if (!IceText(text, min, max)) return false;
  Put(out, text.size(), 1);
  out += text;
  return true;
}

class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  bool Get(uint64_t& v, int n) {
    // Comparing the bytes left, rather than at_ + n, cannot overflow, because at_ never passes the
    // size.
    if (in_.size() - at_ < static_cast<size_t>(n)) return false;
    v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
    at_ += n;
    return true;
  }
  bool Bytes(uint8_t* out, size_t n) {
    if (in_.size() - at_ < n) return false;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in_[at_ + i]);
    at_ += n;
    return true;
  }
  bool Text(std::string& out, size_t min, size_t max) {
    uint64_t len = 0;
    // A declared length past the end fails before any copy is made. The characters are checked
    // after copying, so out may hold a rejected value.
    if (!Get(len, 1) || in_.size() - at_ < len) return false;
    out.assign(in_, at_, len);
    at_ += len;
    return IceText(out, min, max);
  }
  bool AtEnd() const { return at_ == in_.size(); }

 private:
  // Held by reference: the Reader must not outlive the string it reads.
  const std::string& in_;
  size_t at_ = 0;
};

bool ParseCandidate(Reader& r, SignalCandidate& c) {
  uint64_t type = 0, family = 0, port = 0, priority = 0;
  if (!r.Get(type, 1) || type > kMaxCandidateType || !r.Get(family, 1) || (family != 4 && family != 6)) return false;
  c.type = static_cast<uint8_t>(type);
  c.family = static_cast<uint8_t>(family);
  // For IPv4 only the first 4 address bytes are read; the remaining 12 keep their earlier value,
  // which is zero for a freshly resized candidate.
  if (!r.Bytes(c.address.data(), family == 4 ? 4 : 16) || !r.Get(port, 2) || port == 0 || !r.Get(priority, 4)) {
    return false;
  }
  c.port = static_cast<uint16_t>(port);
  c.priority = static_cast<uint32_t>(priority);
  return r.Text(c.foundation, 1, kMaxFoundation);
}

}  // namespace

std::string EncodeSignal(const Signal& signal) {
  std::string out;
  Put(out, kSignalVersion, 1);
  Put(out, signal.senderUid, 4);
  // A bye is only 5 bytes: version and sender.
  if (signal.kind == kBye) return out;
  if (signal.candidates.size() > kMaxCandidates) return {};
  if (!PutText(out, signal.ufrag, kMinUfrag, kMaxUfrag) || !PutText(out, signal.password, kMinPassword, kMaxPassword)) {
    return {};
  }
  Put(out, signal.candidates.size(), 1);
  for (const SignalCandidate& c : signal.candidates) {
    if (c.type > kMaxCandidateType || (c.family != 4 && c.family != 6) || c.port == 0) return {};
    Put(out, c.type, 1);
    Put(out, c.family, 1);
    out.append(reinterpret_cast<const char*>(c.address.data()), c.family == 4 ? 4 : 16);
    Put(out, c.port, 2);
    Put(out, c.priority, 4);
    if (!PutText(out, c.foundation, 1, kMaxFoundation)) return {};
  }
  return out.size() <= kMaxSignalBytes ? out : std::string();
}

bool ParseSignal(uint32_t kind, const std::string& body, Signal* out) {
  if (body.size() > kMaxSignalBytes || (kind != kOffer && kind != kAnswer && kind != kBye)) return false;
  Reader r(body);
  uint64_t version = 0, uid = 0, count = 0;
  if (!r.Get(version, 1) || version != kSignalVersion || !r.Get(uid, 4)) return false;
  *out = Signal{};
  out->kind = kind;
  out->senderUid = static_cast<uint32_t>(uid);
  if (kind == kBye) return r.AtEnd();
  if (!r.Text(out->ufrag, kMinUfrag, kMaxUfrag) || !r.Text(out->password, kMinPassword, kMaxPassword) ||
      !r.Get(count, 1) || count > kMaxCandidates) {
    return false;
  }
  // The count is at most 16 here, so this allocation is bounded before any candidate is read.
  out->candidates.resize(count);
  for (SignalCandidate& c : out->candidates) {
    if (!ParseCandidate(r, c)) return false;
  }
  // Trailing bytes fail the message even when every candidate parsed.
  return r.AtEnd();
}

std::string EncodeEnvelope(const std::string& guid, uint32_t uri, const std::string& body) {
  std::string out;
  // Both lengths are written as two bytes, so a GUID of length 1 starts with 01 00.
  Put(out, guid.size(), 2);
  out += guid;
  Put(out, uri, 4);
  Put(out, body.size(), 2);
  out += body;
  return out;
}

}  // namespace punchkit
