/*
 * Answers the link server's smaller chat services for tests. The constructor registers responders
 * on the front server; each one reads its request, records it under lock_ for the test to read
 * back, and replies from answers the test set beforehand. Plain script packets pass through
 * withUser, so they are handled only for sessions that carry a login uid. Setters and readers take
 * the same lock as the responders, so a test can change answers while sessions run. The destructor
 * stops the server because every responder captures this object.
 */
#include "testserver/chat_services_server.h"

#include <algorithm>
#include <optional>

#include "engine/zip.h"
#include "testserver/front_server.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kSecureService = 250;
constexpr uint32_t kGroupService = 12;
constexpr uint32_t kUriGetVerify = 1018;
constexpr uint32_t kUriGetVerifyRes = 1274;
constexpr uint32_t kUriSetVerify = 1530;
constexpr uint32_t kUriSetVerifyRes = 1786;
constexpr uint32_t kUriCheckBind = 2042;
constexpr uint32_t kUriCheckBindRes = 2298;
constexpr uint32_t kUriSetConfig = 2554;
constexpr uint32_t kUriSetConfigRes = 2810;
constexpr uint32_t kUriVerifyCodeRes = 2060;

}  // namespace

// A packet is dropped when its session has no login uid or the packet does not parse. A WireError
// from a short body is caught here, so a malformed request gets no reply.
template <class F>
void ChatServicesServer::withUser(Session& from, const Arrival& packet, F handle) {
  std::optional<uint32_t> uid = server_.uidOf(from.id());
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (!uid || !view) return;
  try {
    handle(*uid, view->body);
  } catch (const WireError&) {
  }
}

ChatServicesServer::ChatServicesServer(FrontServer& server)
    : server_(server) {
  server.onWrapped(kUriHistorySearch, [this](Session& from, const WrapView& request) { onSearch(from, request); });
  server.onWrapped(kUriSecureConfig, [this](Session& from, const WrapView& request) { onSecureConfig(from, request); });
  // Both envelope services go to onEnvelope, which tells them apart by the envelope's single
  // service id.
  for (uint32_t serviceId : {kSecureService, kGroupService}) {
    server.onEnvelope(serviceId, [this](Session& from, const EnvelopeView& request) { onEnvelope(from, request); });
  }
  Script& s = server.script();
  s.on(kUriDelHistory, [this](Session& from, const Arrival& packet) {
    withUser(from, packet, [&](uint32_t uid, std::string_view body) { onDelete(from, uid, body); });
  });
  s.on(kUriTyping, [this](Session& from, const Arrival& packet) {
    withUser(from, packet, [&](uint32_t uid, std::string_view body) { onTyping(uid, body); });
  });
  s.on(kUriUserList, [this](Session& from, const Arrival& packet) {
    withUser(from, packet, [&](uint32_t, std::string_view body) { onUserList(body); });
  });
  s.on(kUriSysV1Ack, [this](Session& from, const Arrival& packet) {
    withUser(from, packet, [&](uint32_t, std::string_view body) { onAck(body); });
  });
}

ChatServicesServer::~ChatServicesServer() { server_.stop(); }

void ChatServicesServer::addHistory(HistoryRecord record) {
  std::lock_guard<std::mutex> guard(lock_);
  history_.push_back(std::move(record));
}

void ChatServicesServer::setZippedHistory(bool zipped) {
  std::lock_guard<std::mutex> guard(lock_);
  zipped_ = zipped;
}

void ChatServicesServer::setHistoryFlags(bool needVerify, bool needConfig) {
  std::lock_guard<std::mutex> guard(lock_);
  needVerify_ = needVerify;
  needConfig_ = needConfig;
}

void ChatServicesServer::setDeleteResult(uint32_t result) {
  std::lock_guard<std::mutex> guard(lock_);
  deleteResult_ = result;
}

void ChatServicesServer::setSecureAnswers(SecureAnswers answers) {
  std::lock_guard<std::mutex> guard(lock_);
  secure_ = answers;
}

void ChatServicesServer::setVerifyCodeAnswer(std::string body) {
  std::lock_guard<std::mutex> guard(lock_);
  verifyAnswer_ = std::move(body);
}

bool ChatServicesServer::pushCmdXml(uint32_t to, const std::string& xml) {
  WireWriter w;
  w.varstr(xml);
  return push(to, kUriCmdXml, w.bytes());
}

// Builds the packet here, so any URI can be pushed with a ready-made body, and returns whatever
// sendToUser reports.
bool ChatServicesServer::push(uint32_t to, uint32_t uri, const std::string& body) {
  return server_.sendToUser(to, MakePacket(uri, body));
}

std::vector<ChatServicesServer::Search> ChatServicesServer::searches() const {
  std::lock_guard<std::mutex> guard(lock_);
  return searches_;
}

std::vector<EnvelopeView> ChatServicesServer::envelopes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return envelopes_;
}

std::vector<std::pair<uint32_t, uint32_t>> ChatServicesServer::acks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return acks_;
}

// Reads the request in wire order and skips one u32 before the verify code. A short payload throws
// before anything is recorded, so it leaves no record and gets no answer.
void ChatServicesServer::onSearch(Session& from, const WrapView& request) {
  try {
    WireReader r(request.payload);
    Search search;
    search.uid = r.u32();
    search.bid = r.u32();
    search.pageId = r.u32();
    search.pageLen = r.u32();
    search.reqId = r.u32();
    r.u32();
    search.verifyCode = r.varstr();
    std::lock_guard<std::mutex> guard(lock_);
    // The search is kept even when compression later fails and no reply goes.
    searches_.push_back(search);
    // Pages count from 1.
    const size_t first = std::min<size_t>(history_.size(), size_t{search.pageId > 0 ? search.pageId - 1 : 0} *
                                                               search.pageLen);
    // Both ends are clamped to the history, so a page past the end is empty. For example, with 25
    // records, page 3 of length 10 gives first 20 and last 25, which is five records.
    const size_t last = std::min<size_t>(history_.size(), first + search.pageLen);
    WireWriter plain;
    // Reply layout: the request id, the total record count, the number of records on this page,
    // the records, then the two test-set flags.
    plain.u32(search.reqId).u32(static_cast<uint32_t>(history_.size())).u32(static_cast<uint32_t>(last - first));
    for (size_t i = first; i < last; ++i) {
      const HistoryRecord& h = history_[i];
      plain.u32(h.userA).u32(h.userB).varstr(h.body).u32(h.value1).u64(h.value2).u64(h.value3).u32(h.value4).u32(
          h.value5);
    }
    plain.u8(needVerify_ ? 1 : 0).u8(needConfig_ ? 1 : 0);
    if (!zipped_) return FrontServer::ReplyWrapped(from, request, kUriHistoryPage, plain.bytes());
    std::string zipped;
    // A failed compression sends no reply at all.
    if (!protocol::ZipCompress(plain.bytes(), 1, zipped)) return;
    WireWriter w;
    // The compressed answer carries the uncompressed length first, then the compressed bytes
    // behind a 32-bit length prefix.
    w.u32(static_cast<uint32_t>(plain.bytes().size())).varstr32(zipped);
    FrontServer::ReplyWrapped(from, request, kUriHistoryZipPage, w.bytes());
  } catch (const WireError&) {
  }
}

// The request payload is not read; only the test-set config value goes back.
void ChatServicesServer::onSecureConfig(Session& from, const WrapView& request) {
  WireWriter w;
  {
    std::lock_guard<std::mutex> guard(lock_);
    w.u32(secure_.config);
  }
  FrontServer::ReplyWrapped(from, request, kUriSecureConfigRes, w.bytes());
}

// Echoes the three request values followed by the test-set result, under the same URI. The
// sender's uid is unused.
void ChatServicesServer::onDelete(Session& from, uint32_t, std::string_view body) {
  WireReader r(body);
  const uint32_t uid = r.u32();
  const uint32_t bid = r.u32();
  const uint32_t value = r.u32();
  WireWriter w;
  {
    std::lock_guard<std::mutex> guard(lock_);
    w.u32(uid).u32(bid).u32(value).u32(deleteResult_);
  }
  from.reply(kUriDelHistory, w.bytes());
}

void ChatServicesServer::onEnvelope(Session& from, const EnvelopeView& request) {
  // Envelopes that name anything other than exactly one service are neither recorded nor answered.
  if (request.serviceIds.size() != 1) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    envelopes_.push_back(request);
  }
  if (request.serviceIds[0] == kSecureService) return onSecure(from, request);
  // Only the group service gets this far, and only its verify-code request is answered, with the
  // test-set body sent as it is.
  if (request.uri != kUriVerifyCode) return;
  std::string answer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    answer = verifyAnswer_;
  }
  from.reply(kUriVerifyCodeRes, answer);
}

// Each case echoes parts of the request next to the test-set answers, and the lock stays held
// through the reply. An unknown URI or a short body gets no reply.
void ChatServicesServer::onSecure(Session& from, const EnvelopeView& request) {
  try {
    WireReader r(request.body);
    WireWriter w;
    std::lock_guard<std::mutex> guard(lock_);
    switch (request.uri) {
      case kUriGetVerify:
        w.u32(secure_.getReturn).u32(r.u32());
        return from.reply(kUriGetVerifyRes, w.bytes());
      case kUriSetVerify: {
        // Reason and code are read first, so the trailing u32 is read after them, in wire order.
        const uint8_t reason = r.u8();
        const std::string code = r.varstr();
        w.u8(reason).varstr(code).u32(secure_.setReturn).u32(r.u32());
        return from.reply(kUriSetVerifyRes, w.bytes());
      }
      case kUriCheckBind:
        w.u8(secure_.bound);
        return from.reply(kUriCheckBindRes, w.bytes());
      case kUriSetConfig:
        w.u8(0).u8(secure_.configSet);
        return from.reply(kUriSetConfigRes, w.bytes());
      default:
        return;
    }
  } catch (const WireError&) {
  }
}

// The first u32 names the peer. The typer's uid comes from the session login, not from the body,
// and a failed send is ignored.
void ChatServicesServer::onTyping(uint32_t uid, std::string_view body) {
  WireReader r(body);
  const uint32_t peer = r.u32();
  WireWriter w;
  w.u32(uid);
  server_.sendToUser(peer, MakePacket(kUriTypingArrive, w.bytes()));
}

// Body layout: the inner URI, one unused u32, the receiver list, then the inner body. Each listed
// uid gets the inner packet, a repeated uid gets it twice, and an empty list sends nothing.
void ChatServicesServer::onUserList(std::string_view body) {
  WireReader r(body);
  const uint32_t uri = r.u32();
  r.u32();
  const std::vector<uint32_t> receivers = ReadUids(r);
  const std::string inner = r.varstr();
  for (uint32_t to : receivers) server_.sendToUser(to, MakePacket(uri, inner));
}

// Only records the pair and sends no reply. The uid kept is the one in the body, not the sender's.
void ChatServicesServer::onAck(std::string_view body) {
  WireReader r(body);
  const uint32_t msgId = r.u32();
  const uint32_t uid = r.u32();
  std::lock_guard<std::mutex> guard(lock_);
  acks_.emplace_back(msgId, uid);
}

}  // namespace testserver
