/*
 * Drives the link protocol over a UdpListener through script handlers for two outer URIs: a key
 * exchange records a Client (session, uid, key, cookie), and a router packet is deciphered with
 * that client's key and checked against its cookie. Everything shared sits under lock_, including
 * the sequence counter that routerPacket advances; replies, the online listener and the inner hook
 * run after the lock is released. A leave request drops the client, its online record if still
 * current, and the listener's record of its source.
 */
#include "testserver/udp_link_server.h"

#include <algorithm>

#include "udp/tea.h"
#include "udp/udp_crypto_settings.h"
#include "platform/kelutility/kelutility.h"

namespace testserver {

namespace {

constexpr uint32_t kExchangeKey = 65559;
constexpr uint32_t kExchangeKeyRes = 65815;
constexpr uint32_t kRouter = 66071;
constexpr uint32_t kLoginV2 = 76823;
constexpr uint32_t kLoginResV2 = 77079;
constexpr uint32_t kOnlineV2 = 77335;
constexpr uint32_t kOnlineResV2 = 77591;
constexpr uint32_t kPing = 67351;
constexpr uint32_t kLeave = 67095;
constexpr uint32_t kTeaRounds = 32;

// Cuts at the first NUL; with none, find gives npos and the whole string is kept.
std::string UpToZero(const std::string& s) { return s.substr(0, s.find('\0')); }

// The token's text, as the client must have written it.
std::string TokenText(uint32_t uid, const std::string& modulus, const std::string& exponent) {
  return std::to_string(uid) + ":" + UpToZero(modulus) + ":" + UpToZero(exponent);
}

bool TokenMatches(const std::string& token, const std::string& text) {
  const auto& settings = protocol::channel::GetUdpCryptoSettings();
  kelBaseFunc::BlowfishKey key;
  // The token must be a nonempty multiple of 8 bytes, Blowfish's block size, and the key must be
  // set up from the shared settings, or the token is refused.
  if (token.empty() || token.size() % 8 != 0 ||
      !kelBaseFunc::kelUtilitybsk(&key, static_cast<int>(settings.tokenKey.size()),
                                  reinterpret_cast<const unsigned char*>(settings.tokenKey.data()))) {
    return false;
  }
  unsigned char iv[8];
  std::copy_n(settings.tokenIv.begin(), sizeof iv, iv);
  std::string plain(token.size(), '\0');
  if (!kelBaseFunc::kelUtilitybce(reinterpret_cast<const unsigned char*>(token.data()),
                                  reinterpret_cast<unsigned char*>(plain.data()), token.size(), &key, iv, 0)) {
    return false;
  }
  // The deciphered token must equal the text padded with NULs to the token's length: a 13-byte
  // text against a 16-byte token gets 3 NULs; a text longer than the token gets none and cannot
  // match.
  return plain == text + std::string(token.size() - std::min(token.size(), text.size()), '\0');
}

// The inner URIs the server answers itself.
bool Answers(uint32_t uri) { return uri == kLoginV2 || uri == kOnlineV2 || uri == kPing; }

std::string TwoWords(uint32_t first, uint32_t second) { return WireWriter().u32(first).u32(second).bytes(); }

// The online request names the link's route, then the uid.
void TellOnline(const UdpLinkServer::OnlineListener& listener, const std::string& request) {
  // A body too short for two words is dropped without telling the listener.
  try {
    WireReader in(request);
    const uint32_t route = in.u32();
    const uint32_t uid = in.u32();
    listener(uid, route);
  } catch (const WireError&) {
  }
}

}  // namespace

// Only the key-exchange and router URIs get handlers; login, online, ping and leave arrive inside
// router packets.
UdpLinkServer::UdpLinkServer() : udp_(script_) {
  script_.on(kExchangeKey, [this](Session& from, const Arrival& p) { onExchangeKey(from, p); });
  script_.on(kRouter, [this](Session& from, const Arrival& p) { onRouter(from, p); });
}

void UdpLinkServer::setLoginResult(uint32_t res) {
  std::lock_guard<std::mutex> guard(lock_);
  loginResult_ = res;
}

void UdpLinkServer::setOnlineResult(uint32_t res) {
  std::lock_guard<std::mutex> guard(lock_);
  onlineResult_ = res;
}

void UdpLinkServer::setAnswerPings(bool answer) {
  std::lock_guard<std::mutex> guard(lock_);
  answerPings_ = answer;
}

void UdpLinkServer::setOnlineListener(OnlineListener listener) {
  std::lock_guard<std::mutex> guard(lock_);
  onlineListener_ = std::move(listener);
}

UdpLinkServer::InnerHook UdpLinkServer::innerHook() const {
  std::lock_guard<std::mutex> guard(lock_);
  return innerHook_;
}

void UdpLinkServer::setInnerHook(InnerHook hook) {
  std::lock_guard<std::mutex> guard(lock_);
  innerHook_ = std::move(hook);
}

std::optional<uint32_t> UdpLinkServer::onlineSessionOf(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = onlineSessionOfUid_.find(uid);
  if (it == onlineSessionOfUid_.end()) return std::nullopt;
  return it->second;
}

void UdpLinkServer::keepInner(bool keep) {
  std::lock_guard<std::mutex> guard(lock_);
  keepInner_ = keep;
  if (!keep) inner_.clear();
}

std::vector<UdpLinkServer::Inner> UdpLinkServer::inner() const {
  std::lock_guard<std::mutex> guard(lock_);
  return inner_;
}

size_t UdpLinkServer::innerCount(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::count_if(inner_.begin(), inner_.end(), [&](const Inner& i) { return i.uri == uri; });
}

size_t UdpLinkServer::keyExchanges() const {
  std::lock_guard<std::mutex> guard(lock_);
  return keyExchanges_;
}

size_t UdpLinkServer::badTokens() const {
  std::lock_guard<std::mutex> guard(lock_);
  return badTokens_;
}

size_t UdpLinkServer::staleCookies() const {
  std::lock_guard<std::mutex> guard(lock_);
  return staleCookies_;
}

std::vector<uint32_t> UdpLinkServer::sessions() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<uint32_t> ids;
  for (const Client& c : clients_) ids.push_back(c.session);
  return ids;
}

std::optional<UdpLinkServer::Client> UdpLinkServer::client(uint32_t session) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const Client& c : clients_) {
    if (c.session == session) return c;
  }
  return std::nullopt;
}

void UdpLinkServer::onExchangeKey(Session& from, const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (!view) return;
  WireReader in(view->body);
  Client c;
  c.session = from.id();
  std::string modulus, exponent, token;
  try {
    c.uid = in.u32();
    modulus = in.varstr();
    exponent = in.varstr();
    token = in.varstr();
  } catch (const WireError&) {
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  // Every exchange that parses is counted, bad tokens included; one that fails to parse is not.
  ++keyExchanges_;
  if (!TokenMatches(token, TokenText(c.uid, modulus, exponent))) {
    ++badTokens_;
    return;
  }
  c.key.assign(16, '\0');
  kelBaseFunc::kelUtilityrb(reinterpret_cast<unsigned char*>(c.key.data()), 16);
  c.cookie = nextCookie_++;
  std::string sealed;
  // If sealing fails, nothing is recorded or sent, though the cookie number is already spent.
  if (kelBaseFunc::kelUtilityrpe(modulus, exponent, c.key, &sealed) < 0) return;
  // A repeated exchange on the same session replaces the old client, so later router packets must
  // use the new key and cookie.
  std::erase_if(clients_, [&](const Client& old) { return old.session == c.session; });
  clients_.push_back(c);
  from.reply(kExchangeKeyRes, WireWriter().varstr(sealed).u32(c.cookie).bytes());
}

void UdpLinkServer::onRouter(Session& from, const Arrival& packet) {
  // The client is copied out under client()'s own locking, so the deciphering below runs without
  // the lock.
  const std::optional<Client> c = client(from.id());
  const std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (!c || !view) return;
  Inner got;
  got.session = from.id();
  uint32_t cookie = 0;
  try {
    WireReader router(view->body);
    got.uid = router.u32();
    // The word after the uid is read and not used.
    router.u32();
    std::string plain;
    if (!tea::Decrypt(router.varstr(), c->key, kTeaRounds, plain)) return;
    WireReader record(plain);
    cookie = record.u32();
    got.uri = record.u32();
    got.body = record.varstr();
    got.seq = record.u32();
  } catch (const WireError&) {
    return;
  }
  OnlineListener told;
  InnerHook hook;
  std::string reply;
  {
    // The callbacks after this block run unlocked because lock_ is not recursive and a listener,
    // hook or reply path may call back into the server, e.g. sendRouter or a setter.
    std::lock_guard<std::mutex> guard(lock_);
    // A cookie that is not the client's current one, e.g. one from before a repeated exchange, is
    // counted and dropped before anything is kept or answered.
    if (cookie != c->cookie) {
      ++staleCookies_;
      return;
    }
    if (keepInner_) inner_.push_back(got);
    if (answer(*c, got.uri, reply)) {
      told = onlineListener_;
      onlineSessionOfUid_[c->uid] = c->session;
    } else if (!Answers(got.uri)) {
      hook = innerHook_;
    }
  }
  // The listener hears of the online before the client does.
  if (told) TellOnline(told, got.body);
  if (!reply.empty()) from.send(reply);
  if (hook) hook(got.session, c->uid, got.uri, got.body);
  // A leave is forgotten last, after the hook has seen it.
  if (got.uri == kLeave) forgetClient(*c);
}

void UdpLinkServer::forgetClient(const Client& c) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(clients_, [&](const Client& old) { return old.session == c.session; });
    auto online = onlineSessionOfUid_.find(c.uid);
    // The uid's online record goes only if it still names this session, so a newer link of the
    // same user keeps its entry.
    if (online != onlineSessionOfUid_.end() && online->second == c.session) onlineSessionOfUid_.erase(online);
  }
  udp_.forget(c.session);
}

bool UdpLinkServer::answer(const Client& c, uint32_t uri, std::string& reply) {
  if (uri == kLoginV2) {
    // Login is always answered, with whatever result is set, even a failing one.
    reply = routerPacket(c, kLoginResV2, TwoWords(0, loginResult_), c.cookie);
  } else if (uri == kOnlineV2) {
    reply = routerPacket(c, kOnlineResV2, TwoWords(0, onlineResult_), c.cookie);
    return onlineResult_ == 200;
  } else if (uri == kPing && answerPings_) {
    // The ping answer is a ping with an empty body.
    reply = routerPacket(c, kPing, "", c.cookie);
  }
  return false;
}

std::string UdpLinkServer::routerPacket(const Client& client, uint32_t uri, const std::string& body, uint32_t cookie) {
  // nextSeq_ is shared by every client, so two clients answered in turn get 1 and 2; each caller
  // holds lock_ while this runs.
  const std::string record = WireWriter().u32(cookie).u32(uri).varstr(body).u32(nextSeq_++).bytes();
  std::string cipher;
  tea::Encrypt(record, client.key, kTeaRounds, cipher);
  // Only uid and URI travel in the clear; cookie, body and sequence are enciphered with the
  // client's key.
  return MakePacket(kRouter, WireWriter().u32(client.uid).u32(uri).varstr(cipher).bytes());
}

void UdpLinkServer::sendRouter(uint32_t session, uint32_t uri, const std::string& body, std::optional<uint32_t> cookie) {
  const std::optional<Client> c = client(session);
  // A session without a completed key exchange gets nothing.
  if (!c) return;
  std::string bytes;
  {
    std::lock_guard<std::mutex> guard(lock_);
    bytes = routerPacket(*c, uri, body, cookie.value_or(c->cookie));
  }
  udp_.send(session, std::move(bytes));
}

void UdpLinkServer::sendPlain(uint32_t session, uint32_t uri, const std::string& body) {
  // No key-exchange check: any source the listener knows can be sent this.
  udp_.send(session, MakePacket(uri, body));
}

}  // namespace testserver
