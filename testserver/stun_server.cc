/*
 * Answers STUN Binding requests on a UDP socket. ReceiveLoop runs on the object's own
 * ServerThread, passes each datagram and its source to StunBindingAnswer, and sends back whatever
 * that returns. A request carrying the magic cookie gets XOR-MAPPED-ADDRESS, MAPPED-ADDRESS and
 * FINGERPRINT, while a classic request gets MAPPED-ADDRESS only. A datagram that is not a
 * well-formed Binding request yields an empty answer and is dropped silently. answered_ counts the
 * answers sent.
 */
#include "testserver/stun_server.h"

#include <zlib.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <vector>

namespace testserver {
namespace {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint16_t kFingerprint = 0x8028;
constexpr uint32_t kFingerprintXor = 0x5354554E;
constexpr size_t kHeader = 20;

// Reads n bytes big-endian; the caller must keep at + n within the string. Bytes 0x00 0x01 give 1.
uint32_t Get(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Appends the low n bytes of v big-endian: Put(out, 0x0101, 2) appends 0x01 0x01.
void Put(std::string& out, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An address attribute: family, port and address, XORed with the cookie
// (and the transaction id for IPv6) when `xored`.
void PutAddress(std::string& out, uint16_t type, const asio::ip::udp::endpoint& from, const std::string& txid,
                bool xored) {
  const asio::ip::address a = from.address();
  // A v4-mapped IPv6 source is reported as family 1 with four bytes, so the client sees its IPv4
  // address.
  const bool v4 = a.is_v4() || (a.is_v6() && a.to_v6().is_v4_mapped());
  std::vector<uint8_t> bytes;
  if (v4) {
    const auto b = (a.is_v4() ? a.to_v4() : asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6())).to_bytes();
    bytes.assign(b.begin(), b.end());
  } else {
    const auto b = a.to_v6().to_bytes();
    bytes.assign(b.begin(), b.end());
  }
  uint16_t port = from.port();
  if (xored) {
    // The port is XORed with the cookie's top 16 bits, 0x2112: port 0x1F90 (8080) becomes 0x3E82.
    port ^= static_cast<uint16_t>(kMagicCookie >> 16);
    std::string mask;
    Put(mask, kMagicCookie, 4);
    // The mask is the cookie followed by the transaction id: an IPv4 address uses only its first 4
    // bytes (the cookie), and an IPv6 address uses all 16.
    mask += txid;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= static_cast<uint8_t>(mask[i]);
  }
  Put(out, type, 2);
  // The length counts the reserved, family and port bytes plus the address, so it is 8 for IPv4
  // and 20 for IPv6.
  Put(out, static_cast<uint32_t>(4 + bytes.size()), 2);
  Put(out, 0, 1);
  Put(out, v4 ? 1 : 2, 1);
  Put(out, port, 2);
  out.append(bytes.begin(), bytes.end());
}

}  // namespace

std::string StunBindingAnswer(const std::string& request, const asio::ip::udp::endpoint& from) {
  // The top two bits must be zero, the type must be a Binding request, and the length field must
  // equal the bytes after the header; anything else gets an empty answer.
  if (request.size() < kHeader || (static_cast<unsigned char>(request[0]) & 0xC0) != 0 ||
      Get(request, 0, 2) != kBindingRequest || Get(request, 2, 2) != request.size() - kHeader) {
    return {};
  }
  // Without the magic cookie the request is an RFC 3489 one (as libnice
  // sends for server discovery): a 16-byte transaction id and MAPPED-ADDRESS only.
  const bool classic = Get(request, 4, 4) != kMagicCookie;
  // With the cookie, the transaction id is bytes 8 to 19; in a classic request it is bytes 4 to
  // 19, where the cookie would sit.
  const std::string txid = request.substr(classic ? 4 : 8, classic ? 16 : 12);
  std::string body;
  if (!classic) PutAddress(body, kXorMappedAddress, from, txid, true);
  PutAddress(body, kMappedAddress, from, txid, false);
  std::string out;
  Put(out, kBindingSuccess, 2);
  // The length covers the fingerprint (8 bytes) computed over what precedes it.
  Put(out, static_cast<uint32_t>(body.size() + (classic ? 0 : 8)), 2);
  if (!classic) Put(out, kMagicCookie, 4);
  out += txid;
  // For an IPv4 source with the cookie, the body is two 12-byte attributes, so the length field
  // reads 24 + 8 = 32 and the whole answer is 52 bytes.
  out += body;
  // A classic answer ends here, and its length field covers the body only.
  if (classic) return out;
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
  Put(out, kFingerprint, 2);
  Put(out, 4, 2);
  Put(out, crc ^ kFingerprintXor, 4);
  return out;
}

StunServer::StunServer() : StunServer("127.0.0.1", 0) {}

StunServer::StunServer(const std::string& address, uint16_t port)
    : socket_(thread_.io(), asio::ip::udp::endpoint(asio::ip::make_address(address), port)),
      port_(socket_.local_endpoint().port()) {
  // The detached loop holds a raw pointer to this object, which is why the destructor stops the
  // thread before the socket is destroyed.
  asio::co_spawn(thread_.io(), ReceiveLoop(this), asio::detached);
}

StunServer::~StunServer() { thread_.stop(); }

asio::awaitable<void> StunServer::ReceiveLoop(StunServer* self) {
  std::string buffer(2048, '\0');
  asio::ip::udp::endpoint from;
  for (;;) {
    asio::error_code ec;
    const size_t n = co_await self->socket_.async_receive_from(asio::buffer(buffer), from,
                                                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    // Other receive errors are skipped, so one failed receive does not end the loop.
    if (ec) continue;
    // substr(0, n) hands on only the bytes this datagram filled, not leftovers from earlier,
    // longer ones.
    const std::string answer = StunBindingAnswer(buffer.substr(0, n), from);
    if (answer.empty()) continue;
    // Counted first: whoever reads the answer sees it counted.
    self->answered_.fetch_add(1);
    // The error_code overload keeps a failed send from throwing, so such an answer is still
    // counted and the loop goes on.
    self->socket_.send_to(asio::buffer(answer), from, 0, ec);
  }
}

}  // namespace testserver
