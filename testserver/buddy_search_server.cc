/*
 * Answers buddy search, add-policy and add requests from one fixed directory of users.
 * ServeBuddySearch turns the directory into a shared, read-only Directory that every responder
 * captures. Each responder parses its request body, looks up the user by IM id or uid and replies.
 * Nothing is modified after setup, so the handlers take no lock.
 */
#include "testserver/buddy_search_server.h"

#include <memory>
#include <optional>
#include <string_view>

#include "testserver/front_server.h"

namespace testserver {
namespace {

constexpr uint32_t kFound = 1;
constexpr uint32_t kNotFound = 404;
constexpr uint32_t kWrongAnswer = 403;

std::string_view BodyOf(const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  return view ? view->body : std::string_view();
}

class Directory {
 public:
  explicit Directory(BuddyDirectory d) : d_(std::move(d)) {}

  // The search is linear and returns the first match, so with duplicate IM ids the earlier entry
  // wins.
  const SearchableUser* byImid(uint32_t imid) const {
    for (const SearchableUser& u : d_.users) {
      if (u.imid == imid) return &u;
    }
    return nullptr;
  }
  const SearchableUser* byUid(uint32_t uid) const {
    for (const SearchableUser& u : d_.users) {
      if (u.uid == uid) return &u;
    }
    return nullptr;
  }
  const std::vector<PendingAdd>& pending() const { return d_.pending; }

 private:
  BuddyDirectory d_;
};

void Search(const Directory& dir, Session& from, const Arrival& packet) {
  WireReader r(BodyOf(packet));
  const SearchableUser* user = dir.byImid(r.u32());
  WireWriter w;
  // A miss is answered with uid 0 and flag 0 instead of kNotFound.
  w.u32(user ? user->uid : 0).u32(user ? kFound : 0).u8(0).u32(0);
  from.reply(kUriSearchRes, w.bytes());
}

void Policy(const Directory& dir, Session& from, const Arrival& packet) {
  WireReader r(BodyOf(packet));
  const uint32_t uid = r.u32();
  const SearchableUser* user = dir.byUid(uid);
  WireWriter w;
  // For an unknown uid the reply is kNotFound with a zero policy, zero value and empty question,
  // and the asked uid is still echoed.
  w.u32(user ? kResOk : kNotFound).u32(uid).u32(user ? user->celue : 0).u32(user ? user->value : 0);
  w.varstr(user ? user->question : "").u8(0);
  from.reply(kUriGetBuddyCeLueRes, w.bytes());
}

void AddRequest(const Directory& dir, Session& from, const Arrival& packet) {
  WireReader r(BodyOf(packet));
  const uint32_t uid = r.u32();
  // The acknowledgement always goes out first. Only then, and only for a known user with a
  // non-empty greeting, does a second reply follow.
  from.reply(kUriReqAddBuddyRes, WireWriter().u32(uid).bytes());
  const SearchableUser* user = dir.byUid(uid);
  if (!user || user->greeting.empty()) return;
  from.reply(kUriPeerResponse, WireWriter().u32(uid).varstr(user->greeting).u8(1).bytes());
}

void QuestionRequest(const Directory& dir, Session& from, const Arrival& packet) {
  WireReader r(BodyOf(packet));
  const uint32_t uid = r.u32();
  // The word between the uid and the answer is read and ignored.
  r.u32();
  const std::string answer = r.varstr();
  const SearchableUser* user = dir.byUid(uid);
  // The match is an exact byte comparison. An unknown uid gets kWrongAnswer, the same as a wrong
  // answer.
  const uint32_t code = user && user->answer == answer ? kResOk : kWrongAnswer;
  from.reply(kUriAddByQuestionRes, WireWriter().u32(code).u32(uid).varstr("").varstr("").bytes());
}

void PendingList(const Directory& dir, Session& from, const Arrival&) {
  WireWriter w;
  w.u32(static_cast<uint32_t>(dir.pending().size()));
  // The list is the same on every request, because answering an entry never removes it.
  for (const PendingAdd& p : dir.pending()) w.u32(p.uid).varstr(p.nick).varstr(p.leftMsg);
  from.reply(kUriWaitCheckList, w.bytes());
}

void PendingAnswer(const Directory&, Session& from, const Arrival& packet) {
  WireReader r(BodyOf(packet));
  // Only the uid is echoed; the rest of the answer body is not read.
  from.reply(kUriWaitCheckAnswered, WireWriter().u32(r.u32()).bytes());
}

using Handler = void (*)(const Directory&, Session&, const Arrival&);

// A request whose body runs short gets no answer.
Responder Guarded(std::shared_ptr<const Directory> dir, Handler handler) {
  return [dir = std::move(dir), handler](Session& from, const Arrival& packet) {
    try {
      handler(*dir, from, packet);
    } catch (const WireError&) {
    }
  };
}

}  // namespace

void ServeBuddySearch(FrontServer& server, BuddyDirectory directory) {
  // The caller's directory is moved in once, so later changes to it cannot reach the responders;
  // the shared_ptr keeps it alive as long as any responder does.
  auto dir = std::make_shared<const Directory>(std::move(directory));
  Script& s = server.script();
  s.on(kUriSearchBuddy, Guarded(dir, Search));
  s.on(kUriGetBuddyCeLue, Guarded(dir, Policy));
  s.on(kUriReqAddBuddy, Guarded(dir, AddRequest));
  s.on(kUriAddByQuestion, Guarded(dir, QuestionRequest));
  s.on(kUriWaitCheckSync, Guarded(dir, PendingList));
  // This URI is consumed with no reply.
  s.on(kUriWaitCheckSynced, [](Session&, const Arrival&) {});
  s.on(kUriWaitCheckAnswer, Guarded(dir, PendingAnswer));
}

}  // namespace testserver
