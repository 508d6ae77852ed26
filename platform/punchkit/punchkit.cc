// libpunchkit.so: NAT traversal for video calls on libnice. Each punching
// call has one ICE agent on the library's loop thread: the requester's
// StartPunch gathers host (and, with a STUN server set, server-reflexive)
// candidates and offers them with its credentials to the peer through the
// module's envelope; the peer's component answers with its own, and the
// connectivity checks find a pair. The selected pair becomes the call's
// connection (PunchConnection); a punch that fails, is refused or runs past
// its deadline is reported at once, so the call can take the relay.

#include "platform/punchkit/punchkit.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <nice/agent.h>
#include <nice/interfaces.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <future>
#include <string>

#include "platform/punchkit/glib_loop.h"
#include "platform/punchkit/punch_connection.h"
#include "platform/punchkit/punch_log.h"
#include "platform/punchkit/punch_message.h"

#define PUNCHKIT_EXPORT __attribute__((visibility("default")))

namespace punchkit {
namespace {

// A punch that has not found a pair by then has failed: the call still has
// most of its set-up time for the relay.
constexpr guint kPunchDeadlineMs = 10000;
// Candidates gathered by then are offered; a STUN server that does not
// answer must not hold the offer.
constexpr guint kGatherLimitMs = 3000;
constexpr size_t kMaxEarlyDatagrams = 64;
// A check's first retransmission after 250 ms, each later one doubling:
// seven of them outlast the deadline.
constexpr guint kCheckInitialMs = 250;
constexpr guint kCheckRetransmissions = 7;

std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

std::string AddressText(const NiceAddress& addr) {
  char text[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&addr, text);
  return std::string(text) + ":" + std::to_string(nice_address_get_port(&addr));
}

struct StunTarget {
  std::string ip;
  guint port = 0;
};

// CHATCORE_STUN_SERVERS: "host:port" entries separated by commas or blanks;
// the first that resolves (to IPv4) is used, as an agent asks one server.
std::optional<StunTarget> ResolveStun(const std::string& list) {
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find_first_of(", \t", at);
    const std::string entry = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (entry.empty()) continue;
    const size_t colon = entry.rfind(':');
    char* rest = nullptr;
    const unsigned long port = colon == std::string::npos ? 0 : std::strtoul(entry.c_str() + colon + 1, &rest, 10);
    if (port == 0 || port > 65535 || !rest || *rest != '\0') {
      Log("stun-server-invalid entry=" + entry);
      continue;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(entry.substr(0, colon).c_str(), nullptr, &hints, &found) != 0 || !found) {
      Log("stun-server-unresolved entry=" + entry);
      continue;
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, ip, sizeof ip);
    ::freeaddrinfo(found);
    return StunTarget{ip, static_cast<guint>(port)};
  }
  return std::nullopt;
}

// Candidates as the peer gets them; IPv4 and routable IPv6 only.
std::vector<SignalCandidate> LocalCandidates(NiceAgent* agent, guint stream) {
  std::vector<SignalCandidate> out;
  GSList* list = nice_agent_get_local_candidates(agent, stream, 1);
  for (GSList* i = list; i && out.size() < kMaxCandidates; i = i->next) {
    const auto* c = static_cast<NiceCandidate*>(i->data);
    if (c->transport != NICE_CANDIDATE_TRANSPORT_UDP) continue;
    sockaddr_storage sa{};
    nice_address_copy_to_sockaddr(&c->addr, reinterpret_cast<sockaddr*>(&sa));
    if (sa.ss_family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(&sa)->sin6_addr)) continue;
    SignalCandidate s;
    s.type = static_cast<uint8_t>(c->type);
    if (sa.ss_family == AF_INET) {
      s.family = 4;
      std::memcpy(s.address.data(), &reinterpret_cast<sockaddr_in*>(&sa)->sin_addr, 4);
    } else if (sa.ss_family == AF_INET6) {
      s.family = 6;
      std::memcpy(s.address.data(), &reinterpret_cast<sockaddr_in6*>(&sa)->sin6_addr, 16);
    } else {
      continue;
    }
    s.port = static_cast<uint16_t>(nice_address_get_port(&c->addr));
    s.priority = c->priority;
    s.foundation = c->foundation;
    if (s.port != 0 && !s.foundation.empty() && s.foundation.size() <= kMaxFoundation) out.push_back(s);
  }
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
  return out;
}

GSList* RemoteCandidates(const std::vector<SignalCandidate>& in, guint stream) {
  GSList* list = nullptr;
  for (const SignalCandidate& s : in) {
    NiceCandidate* c = nice_candidate_new(static_cast<NiceCandidateType>(s.type));
    c->stream_id = stream;
    c->component_id = 1;
    c->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    c->priority = s.priority;
    g_strlcpy(c->foundation, s.foundation.c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
    if (s.family == 4) {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      std::memcpy(&sa.sin_addr, s.address.data(), 4);
      nice_address_set_from_sockaddr(&c->addr, reinterpret_cast<sockaddr*>(&sa));
    } else {
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      std::memcpy(&sa.sin6_addr, s.address.data(), 16);
      nice_address_set_from_sockaddr(&c->addr, reinterpret_cast<sockaddr*>(&sa));
    }
    nice_address_set_port(&c->addr, s.port);
    list = g_slist_prepend(list, c);
  }
  return g_slist_reverse(list);
}

// The addresses host candidates are gathered on: CHATCORE_P2P_LOCAL_IPS
// when set (the addresses the P2P code takes as this machine's), else every
// interface but loopback, else loopback.
std::vector<std::string> LocalIps(const char* fixed) {
  std::vector<std::string> out;
  const std::string list = fixed ? fixed : "";
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find_first_of(", \t", at);
    const std::string entry = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    in_addr parsed{};
    if (!entry.empty() && ::inet_pton(AF_INET, entry.c_str(), &parsed) == 1) out.push_back(entry);
  }
  if (!out.empty()) return out;
  GList* ips = nice_interfaces_get_local_ips(FALSE);
  // An empty list lets the agent take every interface.
  if (!ips) out.push_back("127.0.0.1");
  g_list_free_full(ips, g_free);
  return out;
}

// A call's GUID as the module makes them (hexadecimal digits and dashes);
// what a peer names otherwise goes no further, not even into the log.
bool CallGuid(const std::string& guid) {
  if (guid.empty() || guid.size() > 64) return false;
  for (unsigned char c : guid) {
    if (!std::isxdigit(c) && c != '-') return false;
  }
  return true;
}

class PunchComponent final : public IPunchComponent {
 public:
  PunchComponent() : loop_(std::make_shared<GlibLoop>()) {
    Log("create");
    const char* list = std::getenv("CHATCORE_STUN_SERVERS");
    const char* fixed = std::getenv("CHATCORE_P2P_LOCAL_IPS");
    loop_->Post([this, servers = std::string(list ? list : ""), ips = std::string(fixed ? fixed : "")] {
      if (!servers.empty()) stun_ = ResolveStun(servers);
      localIps_ = LocalIps(ips.c_str());
    });
  }

  void Release() override {
    Log("release");
    {
      std::lock_guard<std::recursive_mutex> hold(sinkMutex_);
      sinks_.clear();
    }
    FreeReady([](const Ready&) { return true; });
    // The sessions end on the loop thread; then what their timers and
    // signals posted before has run, and nothing there refers to this any
    // more. The wait is short and comes once, at module release.
    std::promise<void> ended;
    loop_->Post([this, &ended] {
      while (!sessions_.empty()) EndSession(sessions_.begin()->first, false);
      loop_->Post([&ended] { ended.set_value(); });
    });
    ended.get_future().wait();
    // The loop stops here unless a handed-over connection still uses it.
    delete this;
  }

  void Start() override { Log("start"); }

  void StartPunch(uint32_t peerUid, uint32_t mode, const std::string& guid) override {
    Log("start-punch peer=" + std::to_string(peerUid) + " mode=" + std::to_string(mode) + " guid=" + guid);
    IPunchHost* host = host_.load();
    const uint32_t myUid = host ? host->GetMyUid() : 0;
    loop_->Post([this, guid, myUid, peerUid] {
      if (sessions_.count(guid)) EndSession(guid, true);
      if (!BeginSession(guid, myUid, peerUid, true)) Fail(guid, peerUid, "no-agent", false, true);
    });
  }

  void StopPunch(uint32_t peerUid) override {
    Log("stop-punch peer=" + std::to_string(peerUid));
    FreeReady([peerUid](const Ready& r) { return r.peer == peerUid; });
    loop_->Post([this, peerUid] {
      for (auto it = sessions_.begin(); it != sessions_.end();) {
        const std::string guid = (it++)->first;
        if (sessions_[guid]->peerUid == peerUid) EndSession(guid, true);
      }
    });
  }

  void RegisterSession(const std::string& guid, IPunchSink* sink) override {
    Log("register-session guid=" + guid + " sink=" + Hex(sink));
    {
      std::lock_guard<std::recursive_mutex> hold(sinkMutex_);
      if (sink) {
        sinks_[guid] = sink;
        return;
      }
      sinks_.erase(guid);
    }
    FreeReady([&guid](const Ready& r) { return r.guid == guid; });
    loop_->Post([this, guid] {
      if (sessions_.count(guid)) EndSession(guid, true);
    });
  }

  void SetPunchHost(IPunchHost* host) override {
    Log("set-punch-host host=" + Hex(host));
    host_.store(host);
  }

  void DeliverPunchMessage(const std::string& envelopeGuid, const PunchMessage& msg) override {
    const size_t prefix = sizeof kEnvelopePrefix - 1;
    Signal signal;
    const std::string guid = envelopeGuid.size() > prefix ? envelopeGuid.substr(prefix) : std::string();
    if (envelopeGuid.compare(0, prefix, kEnvelopePrefix) != 0 || !CallGuid(guid) ||
        !ParseSignal(msg.uri, msg.body, &signal)) {
      Log("deliver-dropped bytes=" + std::to_string(msg.body.size()));
      return;
    }
    Log("deliver guid=" + guid + " kind=" + std::to_string(signal.kind) + " peer=" + std::to_string(signal.senderUid));
    IPunchHost* host = host_.load();
    const uint32_t myUid = host ? host->GetMyUid() : 0;
    bool registered = false;
    {
      std::lock_guard<std::recursive_mutex> hold(sinkMutex_);
      registered = sinks_.count(guid) != 0;
    }
    loop_->Post([this, guid, signal = std::move(signal), myUid, registered] { OnSignal(guid, signal, myUid, registered); });
  }

  void DetachConnection(uint32_t peerUid, IPunchConnection*& out) override {
    Log("detach peer=" + std::to_string(peerUid));
    out = TakeReady([peerUid](const std::string&, const Ready& r) { return r.peer == peerUid; });
  }

  void DetachConnectionByInfo(const std::string& info, IPunchConnection*& out) override {
    Log("detach-by-info info=" + info);
    out = TakeReady([&info](const std::string& key, const Ready&) { return key == info; });
  }

 private:
  struct Ready {
    uint32_t peer = 0;
    std::string guid;
    IPunchConnection* conn = nullptr;
  };

  // One punch; loop thread only.
  struct Session {
    PunchComponent* owner = nullptr;
    uint64_t id = 0;
    std::string guid;
    uint32_t myUid = 0;
    uint32_t peerUid = 0;
    bool controlling = false;
    NiceAgent* agent = nullptr;
    guint stream = 0;
    bool offered = false;
    std::string remoteUfrag;
    GSource* deadline = nullptr;
    GSource* gatherLimit = nullptr;
    std::deque<std::string> early;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  };

  ~PunchComponent() = default;

  template <typename Match>
  IPunchConnection* TakeReady(Match match) {
    std::lock_guard<std::mutex> hold(readyMutex_);
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
      if (!match(it->first, it->second)) continue;
      IPunchConnection* conn = it->second.conn;
      ready_.erase(it);
      return conn;
    }
    return nullptr;
  }

  template <typename Match>
  void FreeReady(Match match) {
    std::vector<IPunchConnection*> gone;
    {
      std::lock_guard<std::mutex> hold(readyMutex_);
      for (auto it = ready_.begin(); it != ready_.end();) {
        if (match(it->second)) {
          gone.push_back(it->second.conn);
          it = ready_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (IPunchConnection* conn : gone) conn->Release();
  }

  // ---- loop thread ----

  Session* Find(const std::string& guid, uint64_t id = 0) {
    auto it = sessions_.find(guid);
    if (it == sessions_.end() || (id != 0 && it->second->id != id)) return nullptr;
    return it->second.get();
  }

  Session* BeginSession(const std::string& guid, uint32_t myUid, uint32_t peerUid, bool controlling) {
    auto s = std::make_unique<Session>();
    s->owner = this;
    s->id = ++sessionIds_;
    s->guid = guid;
    s->myUid = myUid;
    s->peerUid = peerUid;
    s->controlling = controlling;
    s->agent = nice_agent_new_full(loop_->context(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
    if (!s->agent) return nullptr;
    // Checks keep being retried up to the deadline: across two NATs the
    // first ones are dropped until each side's own checks opened its NAT.
    g_object_set(s->agent, "controlling-mode", controlling ? TRUE : FALSE, "ice-tcp", FALSE, "stun-initial-timeout",
                 kCheckInitialMs, "stun-max-retransmissions", kCheckRetransmissions, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(s->agent), "upnp")) {
      g_object_set(s->agent, "upnp", FALSE, nullptr);
    }
    if (stun_) g_object_set(s->agent, "stun-server", stun_->ip.c_str(), "stun-server-port", stun_->port, nullptr);
    s->stream = nice_agent_add_stream(s->agent, 1);
    Session* raw = s.get();
    sessions_[guid] = std::move(s);
    if (raw->stream == 0) return nullptr;
    for (const std::string& ip : localIps_) {
      NiceAddress local;
      nice_address_init(&local);
      if (nice_address_set_from_string(&local, ip.c_str())) nice_agent_add_local_address(raw->agent, &local);
    }
    g_signal_connect(raw->agent, "candidate-gathering-done", G_CALLBACK(&PunchComponent::OnGatheringDone), raw);
    g_signal_connect(raw->agent, "component-state-changed", G_CALLBACK(&PunchComponent::OnComponentState), raw);
    g_signal_connect(raw->agent, "new-selected-pair-full", G_CALLBACK(&PunchComponent::OnSelectedPair), raw);
    nice_agent_attach_recv(raw->agent, raw->stream, 1, loop_->context(), &PunchComponent::OnEarlyData, raw);
    raw->deadline = Timer(kPunchDeadlineMs, raw, &PunchComponent::OnDeadline);
    raw->gatherLimit = Timer(kGatherLimitMs, raw, &PunchComponent::OnGatherLimit);
    if (!nice_agent_gather_candidates(raw->agent, raw->stream)) return nullptr;
    Log("session guid=" + guid + " peer=" + std::to_string(peerUid) + (controlling ? " controlling" : " controlled") +
        (stun_ ? " stun=" + stun_->ip + ":" + std::to_string(stun_->port) : std::string()));
    return raw;
  }

  GSource* Timer(guint ms, Session* s, GSourceFunc fn) {
    GSource* source = g_timeout_source_new(ms);
    g_source_set_callback(source, fn, s, nullptr);
    g_source_attach(source, loop_->context());
    return source;
  }

  static void DropSource(GSource*& source) {
    if (!source) return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }

  // Ends a punch and frees its agent (unless a connection took it over);
  // `tellPeer` sends the peer a bye so its side ends at once too.
  void EndSession(const std::string& guid, bool tellPeer) {
    auto it = sessions_.find(guid);
    if (it == sessions_.end()) return;
    std::unique_ptr<Session> s = std::move(it->second);
    sessions_.erase(it);
    DropSource(s->deadline);
    DropSource(s->gatherLimit);
    if (s->agent) {
      g_signal_handlers_disconnect_by_data(s->agent, s.get());
      nice_agent_attach_recv(s->agent, s->stream, 1, nullptr, nullptr, nullptr);
      if (s->stream) nice_agent_remove_stream(s->agent, s->stream);
      g_object_unref(s->agent);
    }
    if (tellPeer) SendSignal(guid, s->peerUid, Signal{kBye, s->myUid, {}, {}, {}});
  }

  void SendSignal(const std::string& guid, uint32_t peerUid, const Signal& signal) {
    const std::string body = EncodeSignal(signal);
    IPunchHost* host = host_.load();
    if (body.empty() || !host || peerUid == 0) return;
    // The module takes this on its host thread.
    host->SendToPeer(peerUid, kEnvelopeUri, EncodeEnvelope(kEnvelopePrefix + guid, signal.kind, body));
  }

  void Offer(Session* s) {
    DropSource(s->gatherLimit);
    if (s->offered) return;
    s->offered = true;
    Signal own;
    own.kind = s->controlling ? kOffer : kAnswer;
    own.senderUid = s->myUid;
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    nice_agent_get_local_credentials(s->agent, s->stream, &ufrag, &pwd);
    own.ufrag = ufrag ? ufrag : "";
    own.password = pwd ? pwd : "";
    g_free(ufrag);
    g_free(pwd);
    own.candidates = LocalCandidates(s->agent, s->stream);
    Log(std::string(s->controlling ? "offer" : "answer") + " guid=" + s->guid +
        " candidates=" + std::to_string(own.candidates.size()));
    SendSignal(s->guid, s->peerUid, own);
  }

  bool ApplyRemote(Session* s, const Signal& signal) {
    s->remoteUfrag = signal.ufrag;
    nice_agent_set_remote_credentials(s->agent, s->stream, signal.ufrag.c_str(), signal.password.c_str());
    GSList* list = RemoteCandidates(signal.candidates, s->stream);
    const int added = list ? nice_agent_set_remote_candidates(s->agent, s->stream, 1, list) : 0;
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    Log("remote guid=" + s->guid + " candidates=" + std::to_string(added));
    return added > 0;
  }

  void OnSignal(const std::string& guid, const Signal& signal, uint32_t myUid, bool registered) {
    Session* s = Find(guid);
    switch (signal.kind) {
      case kOffer:
        if (s && (s->controlling || s->remoteUfrag == signal.ufrag)) return;  // ours, or a copy
        if (s) EndSession(guid, false);                                        // the peer started over
        if (!registered) {
          Log("offer-refused guid=" + guid);
          return SendSignal(guid, signal.senderUid, Signal{kBye, myUid, {}, {}, {}});
        }
        s = BeginSession(guid, myUid, signal.senderUid, false);
        if (!s || !ApplyRemote(s, signal)) return Fail(guid, signal.senderUid, "no-agent", true, false);
        return;
      case kAnswer:
        if (!s || !s->controlling || s->peerUid != signal.senderUid || !s->remoteUfrag.empty()) return;
        if (!ApplyRemote(s, signal)) Fail(guid, s->peerUid, "no-candidates", true, true);
        return;
      case kBye:
        if (s && s->peerUid == signal.senderUid) Fail(guid, s->peerUid, "peer-ended", false, s->controlling);
        return;
    }
  }

  // The punch failed: the requester's call hears it at once (the callee's
  // waits for what the requester does next).
  void Fail(const std::string& guid, uint32_t peerUid, const char* why, bool tellPeer, bool requester) {
    Log("punch-failed guid=" + guid + " " + why);
    EndSession(guid, tellPeer);
    if (!requester) return;
    PunchResult result;
    result.result = 0;
    result.peerUid = peerUid;
    result.info = std::string(kEnvelopePrefix) + why;
    Report(guid, [&result](IPunchSink* sink) { sink->On_PunchResult(result); });
  }

  // The selected pair becomes the call's connection.
  void Handover(const std::string& guid, uint64_t id) {
    Session* s = Find(guid, id);
    if (!s) return;
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    if (!nice_agent_get_selected_pair(s->agent, s->stream, 1, &local, &remote) || !local || !remote) {
      return Fail(guid, s->peerUid, "no-pair", true, s->controlling);
    }
    ConnectionSetup setup;
    setup.ownUid = s->myUid;
    setup.peerUid = s->peerUid;
    setup.guid = guid;
    setup.lan = local->type == NICE_CANDIDATE_TYPE_HOST && remote->type == NICE_CANDIDATE_TYPE_HOST;
    setup.id = ++connIds_;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s->started);
    Log("punch-ready guid=" + guid + " local=" + AddressText(local->addr) + " remote=" + AddressText(remote->addr) +
        (setup.lan ? " lan" : " wan") + " ms=" + std::to_string(ms.count()));
    g_signal_handlers_disconnect_by_data(s->agent, s);
    auto* conn = new PunchConnection(loop_, s->agent, s->stream, setup, std::move(s->early));
    s->agent = nullptr;
    const bool controlling = s->controlling;
    const uint32_t peer = s->peerUid;
    EndSession(guid, false);
    const std::string info = kEnvelopePrefix + guid;
    // Under the sinks' lock: a call unregistering now either finds the
    // connection among the ready ones (and frees it) or is not told.
    std::lock_guard<std::recursive_mutex> hold(sinkMutex_);
    auto sink = sinks_.find(guid);
    if (sink == sinks_.end() || !sink->second) {
      conn->Release();
      return;
    }
    if (!controlling && sink->second->On_DetachConnection(1, peer, conn)) return;
    {
      std::lock_guard<std::mutex> ready(readyMutex_);
      ready_[info] = {peer, guid, conn};
    }
    if (!controlling) return;
    PunchResult result;
    result.result = 1;
    result.peerUid = peer;
    result.info = info;
    sink->second->On_PunchResult(result);
  }

  // Calls the call's sink, if it is still registered; RegisterSession waits
  // for a call in progress, so no call follows an unregistering.
  template <typename Call>
  void Report(const std::string& guid, Call call) {
    std::lock_guard<std::recursive_mutex> hold(sinkMutex_);
    auto it = sinks_.find(guid);
    if (it != sinks_.end() && it->second) call(it->second);
  }

  static void OnGatheringDone(NiceAgent*, guint, gpointer data) {
    auto* s = static_cast<Session*>(data);
    s->owner->Offer(s);
  }

  static gboolean OnGatherLimit(gpointer data) {
    auto* s = static_cast<Session*>(data);
    g_source_unref(s->gatherLimit);
    s->gatherLimit = nullptr;  // the source ends as this returns
    s->owner->Offer(s);
    return G_SOURCE_REMOVE;
  }

  static gboolean OnDeadline(gpointer data) {
    auto* s = static_cast<Session*>(data);
    g_source_unref(s->deadline);
    s->deadline = nullptr;
    PunchComponent* self = s->owner;
    self->loop_->Post([self, guid = s->guid, id = s->id, peer = s->peerUid] {
      if (Session* s = self->Find(guid, id)) self->Fail(guid, peer, "timeout", true, s->controlling);
    });
    return G_SOURCE_REMOVE;
  }

  static void OnComponentState(NiceAgent*, guint, guint, guint state, gpointer data) {
    auto* s = static_cast<Session*>(data);
    PunchComponent* self = s->owner;
    // Not inside the agent's own signal: the agent may go away.
    if (state == NICE_COMPONENT_STATE_READY) {
      self->loop_->Post([self, guid = s->guid, id = s->id] { self->Handover(guid, id); });
    } else if (state == NICE_COMPONENT_STATE_FAILED) {
      self->loop_->Post([self, guid = s->guid, id = s->id, peer = s->peerUid] {
        if (Session* s = self->Find(guid, id)) self->Fail(guid, peer, "checks-failed", true, s->controlling);
      });
    }
  }

  // A nominated pair works: the call need not wait for the checks of pairs
  // that never answer (the agent keeps improving the pair afterwards).
  static void OnSelectedPair(NiceAgent*, guint, guint, NiceCandidate*, NiceCandidate*, gpointer data) {
    auto* s = static_cast<Session*>(data);
    PunchComponent* self = s->owner;
    self->loop_->Post([self, guid = s->guid, id = s->id] { self->Handover(guid, id); });
  }

  static void OnEarlyData(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
    auto* s = static_cast<Session*>(data);
    if (s->early.size() < kMaxEarlyDatagrams) s->early.emplace_back(buf, len);
  }

  std::shared_ptr<GlibLoop> loop_;
  std::atomic<IPunchHost*> host_{nullptr};
  std::recursive_mutex sinkMutex_;
  std::map<std::string, IPunchSink*> sinks_;
  std::mutex readyMutex_;
  std::map<std::string, Ready> ready_;  // by result info

  // Loop thread.
  std::optional<StunTarget> stun_;
  std::vector<std::string> localIps_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  uint64_t sessionIds_ = 0;
  int connIds_ = 0;
};

}  // namespace
}  // namespace punchkit

extern "C" {

PUNCHKIT_EXPORT uint32_t CreateInstance(const char* iid, void** out) {
  if (!iid || !out) return punchkit::kFail;
  if (std::strcmp(iid, punchkit::kComponentId) != 0) return punchkit::kNoInterface;
  *out = static_cast<punchkit::IPunchComponent*>(new punchkit::PunchComponent);
  return punchkit::kOk;
}

// What the library did so far, one line per step, oldest first.
PUNCHKIT_EXPORT const char* punchkit_journal(void) {
  thread_local std::string copy;
  copy = punchkit::JournalCopy();
  return copy.c_str();
}

}  // extern "C"
