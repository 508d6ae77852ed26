#pragma once
// The server side of the UDP links (service 23): checks the key-exchange
// token with the shared Blowfish settings, returns a fresh 16-byte session
// key under the client's RSA public key with a cookie, and answers the login,
// online and ping requests that arrive in TEA-enciphered router packets. It
// keeps what the clients sent, deciphered, and can push router packets to
// them, and tells a listener when a client's link went online. A client's
// link ends with its leave request: what the server kept of it goes. Safe
// from any thread; the answers and the listener run on the server's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testserver/script.h"
#include "testserver/udp_listener.h"

namespace testserver {

class UdpLinkServer {
 public:
  // A packet a client sent inside a router packet.
  struct Inner {
    uint32_t session = 0;
    uint32_t uid = 0;
    uint32_t uri = 0;
    std::string body;
    uint32_t seq = 0;
  };

  // Told (uid, route) when an online request is answered with 200.
  using OnlineListener = std::function<void(uint32_t uid, uint32_t route)>;
  // Told every inner packet the server does not answer itself, with the
  // uid the link logged in with.
  using InnerHook = std::function<void(uint32_t session, uint32_t uid, uint32_t uri, const std::string& body)>;

  UdpLinkServer();

  uint16_t port() const { return udp_.port(); }
  // Ends the server's thread, so no hook is called afterwards.
  void stop() { udp_.stop(); }
  Script& script() { return script_; }

  void setLoginResult(uint32_t res);
  void setOnlineResult(uint32_t res);
  void setAnswerPings(bool answer);
  void setOnlineListener(OnlineListener listener);
  void setInnerHook(InnerHook hook);
  // The hook set last, so a later one can pass on what it does not take.
  InnerHook innerHook() const;
  // The session of the user's link that went online last, until it leaves;
  // none before.
  std::optional<uint32_t> onlineSessionOf(uint32_t uid) const;
  // Whether what the clients sent is kept for inner(); a long run keeps nothing.
  void keepInner(bool keep);

  std::vector<Inner> inner() const;
  size_t innerCount(uint32_t uri) const;
  size_t keyExchanges() const;
  size_t badTokens() const;
  size_t staleCookies() const;
  // Sessions that completed the key exchange.
  std::vector<uint32_t> sessions() const;

  // A router packet to a session, under its key; `cookie` replaces the
  // session's cookie (a stale one, for instance).
  void sendRouter(uint32_t session, uint32_t uri, const std::string& body, std::optional<uint32_t> cookie = {});
  // A packet in the clear.
  void sendPlain(uint32_t session, uint32_t uri, const std::string& body);

 private:
  struct Client {
    uint32_t session = 0;
    uint32_t uid = 0;
    std::string key;
    uint32_t cookie = 0;
  };

  void onExchangeKey(Session& from, const Arrival& packet);
  void onRouter(Session& from, const Arrival& packet);
  // The answer to a login, online or ping request (lock held; empty for
  // none), sent once the lock is let go; true when an online request was
  // accepted.
  bool answer(const Client& client, uint32_t uri, std::string& reply);
  std::string routerPacket(const Client& client, uint32_t uri, const std::string& body, uint32_t cookie);
  std::optional<Client> client(uint32_t session) const;
  void forgetClient(const Client& client);

  Script script_;  // first: outlives the listener
  mutable std::mutex lock_;
  std::vector<Client> clients_;
  std::vector<Inner> inner_;
  uint32_t loginResult_ = 200;
  uint32_t onlineResult_ = 200;
  bool answerPings_ = true;
  bool keepInner_ = true;
  OnlineListener onlineListener_;
  InnerHook innerHook_;
  std::map<uint32_t, uint32_t> onlineSessionOfUid_;
  size_t keyExchanges_ = 0;
  size_t badTokens_ = 0;
  size_t staleCookies_ = 0;
  uint32_t nextCookie_ = 0x5EED0001;
  uint32_t nextSeq_ = 1;
  UdpListener udp_;  // last: its thread stops before the state above goes
};

}  // namespace testserver
