#pragma once
// The IM link server's login side on loopback: takes the wrapped login
// request (68119 carrying 4631) and answers the prepared buddy list (1303)
// wrapped with the request's task, as the real server does; relays packets
// that its users forward to one another (2340) and their answers (2596);
// answers the online request with the front login answer (279), the
// server-time request (3104), status changes and pings, and can kick a user
// or send him anything. Several users may be logged in at once. It keeps each
// user's presence (the status he logged in with or changed to, while his
// session lasts) for the services that tell it to others. The services behind
// it register what they answer: wrapped requests other than the login by
// their inner URI, requests in the buddy cache envelope (68631, wrapped) by
// the URI they carry, and service envelopes (5457) by service id.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testserver/im_wire.h"
#include "testserver/loopback_server.h"

namespace testserver {

struct TestUser {
  uint32_t uid = 0;
  std::string cred1;
  std::string cred2;
  std::string cred3;
  uint32_t imid = 0;
  std::vector<std::pair<uint32_t, uint32_t>> buddies;  // (uid, folder)
};

class FrontServer {
 public:
  enum class LoginReply { kAccept, kRefuse, kSilent };
  static constexpr uint32_t kRefused = 401;
  static constexpr uint32_t kImidBase = 80000000;

  FrontServer();
  FrontServer(const FrontServer&) = delete;
  FrontServer& operator=(const FrontServer&) = delete;

  uint16_t port() { return server_.tcp().port(); }
  LoopbackServer& loopback() { return server_; }
  // Ends the server's threads; services hooked into it call this as they go,
  // so no callback reaches them afterwards.
  void stop() { server_.stop(); }
  Script& script() { return server_.script(); }

  // With no user added every login is accepted (IM id kImidBase + uid);
  // otherwise only an added user with his credentials.
  void addUser(TestUser user);
  void setLoginReply(LoginReply reply);
  // Whether the online request is answered (with 279, result 200).
  void setOnlineReply(bool answer);
  // Test-only: forwarded transfer offers and prepared connection requests
  // naming a protocol level above `level` reach the peer with `level`
  // (0, the default, forwards them unchanged).
  void setP2PLevel(uint32_t level) { p2pLevel_.store(level); }
  uint32_t p2pLevel() const { return p2pLevel_.load(); }

  // A wrapped request (68119) other than the login goes to the responder of
  // its inner URI; its re-sends are not answered again.
  using WrappedResponder = std::function<void(Session& from, const WrapView& wrap)>;
  void onWrapped(uint32_t innerUri, WrappedResponder responder);
  // The same, and the responder hears every copy, re-sends too (requests the
  // client re-sends with a growing count, such as the group-list request).
  void onWrappedEveryCopy(uint32_t innerUri, WrappedResponder responder);
  // Answers a wrapped request with `uri` and `payload`, wrapped with its task.
  static void ReplyWrapped(Session& to, const WrapView& request, uint32_t uri, std::string payload);
  // The responder set for `innerUri`, empty when none.
  WrappedResponder wrappedResponder(uint32_t innerUri) const;

  // A request in the buddy cache envelope goes to the handler of the URI it
  // carries; its re-sends are not answered again.
  using CacheHandler = std::function<void(Session& from, const WrapView& wrap, const CacheRequestView& request)>;
  void onCacheRequest(uint32_t uri, CacheHandler handler);

  // A service envelope from a logged-in user goes, for each service id it
  // names, to the handler set for that service and its URI, else to the one
  // set for the service alone; envelopes of other sessions or that do not
  // read are dropped.
  using EnvelopeHandler = std::function<void(Session& from, const EnvelopeView& request)>;
  void onEnvelope(uint32_t serviceId, EnvelopeHandler handler);
  void onEnvelope(uint32_t serviceId, uint32_t uri, EnvelopeHandler handler);

  // The session where `uid` logged in last, while it lasts; none before his
  // login and once the client ended it.
  std::optional<uint32_t> sessionOf(uint32_t uid) const;
  // The user who logged in last on `session`, while it lasts.
  std::optional<uint32_t> uidOf(uint32_t session) const;
  // False when the user has no session.
  bool sendToUser(uint32_t uid, std::string bytes);
  // Whether the session `uid` logged in on last is still open.
  bool hasLiveSession(uint32_t uid) const;
  // Called with (uid, packet) on the sending thread when sendToUser finds no
  // open session for the user (never logged in, or his last session ended);
  // the stores that keep what an offline user missed listen here.
  void addUndeliveredListener(std::function<void(uint32_t uid, const std::string& bytes)> listener);
  bool kick(uint32_t uid) { return sendToUser(uid, MakePacket(kUriKick, "")); }
  bool closeUser(uint32_t uid);
  // A hung server: connections stay open, nothing is read or answered.
  void freeze(bool frozen) { server_.tcp().freeze(frozen); }
  // Users whose online request was answered, and the first request of each
  // of the last kKeptLogins logins, oldest first.
  std::set<uint32_t> onlineUsers() const;
  std::vector<LoginView> logins() const;
  static constexpr size_t kKeptLogins = 64;

  // The IM id a user logs in with.
  uint32_t imidOf(uint32_t uid) const;
  // The status of a user whose online request was answered and whose session
  // lasts; none otherwise.
  std::optional<uint32_t> presenceOf(uint32_t uid) const;
  // Called on the server's thread with (uid, status) when a user goes
  // online, changes his status, or ends his session (status kOffline).
  // Makes a user without a session of his own look online with `status` to
  // the presence services (kOffline: gone again), and tells the listener.
  void setPresence(uint32_t uid, uint32_t status);
  void setPresenceListener(std::function<void(uint32_t uid, uint32_t status)> listener);
  // Called on the server's thread with (uid, session) when the session a user
  // logged in on last ends, whether or not he went online; any number.
  void addSessionEndListener(std::function<void(uint32_t uid, uint32_t session)> listener);
  // A further listener, told after the one set above.
  void addPresenceListener(std::function<void(uint32_t uid, uint32_t status)> listener);
  // Fills the buddies and folders of a login's prepared list; false keeps
  // the user table's buddies and the single default folder.
  void setBuddySource(std::function<bool(uint32_t uid, PrepareListView& list)> source);

  static constexpr uint32_t kOffline = 2;

 private:
  void onWrap(Session& from, const Arrival& packet);
  void onCache(Session& from, const WrapView& wrap);
  void onServiceEnvelope(Session& from, const Arrival& packet);
  void onLogin(Session& from, const WrapView& wrap, const LoginView& login);
  void onOnline(Session& from);
  void onStatus(Session& from, const Arrival& packet);
  void onPeerEnd(Session& session);
  void tellPresence(uint32_t uid, uint32_t status);
  std::optional<PacketView> body(const Arrival& packet) const { return ReadPacket(packet.bytes); }

  mutable std::mutex lock_;
  std::atomic<uint32_t> p2pLevel_{0};
  std::map<uint32_t, TestUser> users_;
  std::map<uint32_t, WrappedResponder> wrapped_;
  std::set<uint32_t> everyCopy_;
  std::map<uint32_t, CacheHandler> cacheHandlers_;
  std::map<std::pair<uint32_t, uint32_t>, EnvelopeHandler> envelopeHandlers_;  // (service, uri)
  std::map<uint32_t, EnvelopeHandler> serviceHandlers_;
  LoginReply loginReply_ = LoginReply::kAccept;
  bool onlineReply_ = true;
  // What is kept per session goes when the client ends it, so a server that
  // runs for days does not grow with every login.
  std::map<uint32_t, uint32_t> sessionOfUid_;
  std::map<uint32_t, uint32_t> uidOfSession_;
  std::set<uint32_t> online_;
  std::deque<LoginView> logins_;
  std::map<uint32_t, uint32_t> loginStatus_;  // uid -> status of his last login
  std::map<uint32_t, uint32_t> presence_;     // online uid -> status
  std::function<void(uint32_t, uint32_t)> presenceListener_;
  std::vector<std::function<void(uint32_t, uint32_t)>> sessionEndListeners_;
  std::vector<std::function<void(uint32_t, uint32_t)>> morePresenceListeners_;
  std::function<bool(uint32_t, PrepareListView&)> buddySource_;
  std::vector<std::function<void(uint32_t, const std::string&)>> undeliveredListeners_;
  LoopbackServer server_;  // last: its threads stop before the rest goes
};

}  // namespace testserver
