/*
 * SendWithSign packs a group request, remembers its bytes in a bounded queue and routes it to the
 * signing service. OnGetGroupSign receives the signed answer and matches it against that queue.
 * Only after a match does it send the request over the link, with the returned sign in the header.
 * Each matched answer consumes its queue entry, so a second identical answer is dropped.
 */
#include "groups/group_get_sign.h"

#include <algorithm>
#include <exception>

#include "engine/module_log.h"
#include "engine/request_packet.h"
#include "login/request_sender.h"

namespace protocol::gcheck {
namespace {

constexpr const char* kOnGetGroupSign = "protocol::gcheck::CGroupGetSign::OnGetGroupSign";
constexpr size_t kHeaderBytes = 16;
constexpr size_t kSignOffset = 12;

bool IsSignedUri(uint32_t uri) {
  return std::find(std::begin(CGroupGetSign::kSignedUris), std::end(CGroupGetSign::kSignedUris), uri) !=
         std::end(CGroupGetSign::kSignedUris);
}

// Equal apart from the header's sign.
bool SameRequest(const std::string& a, const std::string& b) {
  // Bytes 12 to 15 of the 16-byte header hold the sign and are skipped. Example: two 40-byte
  // strings that differ only at byte 13 are equal. If they differ at byte 20, or their sizes are
  // 40 and 41, they are not.
  if (a.size() != b.size() || a.size() < kHeaderBytes) return false;
  return a.compare(0, kSignOffset, b, 0, kSignOffset) == 0 &&
         a.compare(kHeaderBytes, std::string::npos, b, kHeaderBytes, std::string::npos) == 0;
}

}  // namespace

void SignRequest::marshal(sox::Pack& pk) const { pk << header << reserved << signedUri << packet; }
void SignRequest::unmarshal(const sox::Unpack& up) { up >> header >> reserved >> signedUri >> packet; }

void SignedGroupPacket::marshal(sox::Pack& pk) const {
  pk << header;
  // The tail is pushed raw, without a length prefix, so the bytes come out exactly as they
  // arrived.
  pk.push(tail.data(), tail.size());
}

void SignedGroupPacket::unmarshal(const sox::Unpack& up) {
  up >> header;
  tail.assign(up.data(), up.size());
  // Consumes the rest of the buffer so that nothing is left unread.
  up.pop_fetch_ptr(up.size());
}

const FormTable<CGroupGetSign>& CGroupGetSign::GetFormTable() {
  using T = FormTable<CGroupGetSign>;
  static const T table{
      T::row<fpt_fun_vcr, &CGroupGetSign::OnGetGroupSign>(SignRequest::uri),
  };
  return table;
}

void CGroupGetSign::SendWithSign(uint32_t uri, const sox::Marshallable& request) {
  SignRequest sign;
  try {
    sox::PacketToString(request, sign.packet);
  } catch (const std::exception& e) {
    ModuleLog::Write(3, "[CGroupGetSign::SendWithSign] pack error:%s (URI=%u)", e.what(), uri);
    return;
  }
  if (!sox::StringToPacket(sign.packet, sign.header)) {
    ModuleLog::Write(3, "[CGroupGetSign::SendWithSign] no header (URI=%u)", uri);
    return;
  }
  // Only the header copy inside the signing request gets this sign; sign.packet keeps the bytes
  // exactly as packed.
  sign.header.sign = 0xFFFFFFFF;
  sign.signedUri = uri;
  // When 64 requests are waiting, the oldest is dropped, and its answer will later fail the match.
  if (outstanding_.size() >= kMaxOutstanding) {
    ModuleLog::Write(2, "[CGroupGetSign::SendWithSign] dropping the oldest unsigned request (URI=%u)",
                     outstanding_.front().uri);
    outstanding_.pop_front();
  }
  outstanding_.push_back({uri, sign.packet});
  // Without a route, the request stays queued but nothing is sent.
  if (route_) route_({sign.header.gid}, {kSignService}, SignRequest::uri, sign);
}

bool CGroupGetSign::TakeOutstanding(uint32_t uri, const std::string& bytes) {
  for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it) {
    if (it->uri == uri && SameRequest(it->bytes, bytes)) {
      outstanding_.erase(it);
      return true;
    }
  }
  return false;
}

// The answer is checked before anything is sent in the own user's name: the
// signing service could otherwise make us send any request to any URI.
void CGroupGetSign::OnGetGroupSign(const UintPairStringPacket& answer, uint16_t res) {
  if (res != 200) return;
  const uint32_t sign = answer.first;
  const uint32_t uri = answer.second;
  SignedGroupPacket request;
  if (!sox::StringToPacket(answer.text, request) || answer.text.size() < kHeaderBytes) {
    ModuleLog::Write(3, "[CGroupGetSign::%s]: Original packet unpack error:%s (URI=%04X)", kOnGetGroupSign,
                     "pop_uint32: not enough data", uri);
    return;
  }
  // TakeOutstanding runs last, so the queue entry is removed only after the URI and uid checks
  // have passed.
  if (!IsSignedUri(uri) || request.header.uid != ownUid_ || !TakeOutstanding(uri, answer.text)) {
    ModuleLog::Write(3, "[CGroupGetSign::%s]: unexpected signing answer dropped (URI=%u, uid=%u)", kOnGetGroupSign,
                     uri, request.header.uid);
    return;
  }
  request.header.sign = sign;
  IRequestSender* sender = get();
  if (sender == nullptr) return;
  RequestPacket packet(uri, request);
  sender->send(packet);
}

}  // namespace protocol::gcheck
