/*
 * Plays the Q&A service on a FrontServer. Each request uri is bound to a member handler, which
 * runs under one lock with the sender's logged-in uid, reads its body through WireReader, and then
 * replies on the session or forwards to other users by uid. Worlds, citizens, listener sets,
 * questions, answers, chats and results live in maps that the set* calls fill or the handlers grow
 * themselves, and the getters let a test read them back. Questions take increasing qids from
 * nextQid_, and the latest-question queries walk them newest first.
 */
#include "testserver/qa_server.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "testserver/front_server.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

constexpr uint32_t kUriGetSidGameid = 1463;
constexpr uint32_t kUriSidGameid = 1719;
constexpr uint32_t kUriGameidList = 1207;
constexpr uint32_t kUriSetGameid = 1975;
constexpr uint32_t kUriGetMainList = 84150;
constexpr uint32_t kUriMainList = 84406;
constexpr uint32_t kUriGetMyWorld = 83126;
constexpr uint32_t kUriMyWorld = 83382;
constexpr uint32_t kUriGetWorldInfo = 80566;
constexpr uint32_t kUriWorldInfo = 80822;
constexpr uint32_t kUriGetCitizen = 85430;
constexpr uint32_t kUriCitizen = 85686;
constexpr uint32_t kUriUpdateCitizen = 85942;
constexpr uint32_t kUriListen = 81078;
constexpr uint32_t kUriNotListen = 81334;
constexpr uint32_t kUriQuestion = 79542;
constexpr uint32_t kUriQuestionRes = 79798;
constexpr uint32_t kUriGetQuestion = 81590;
constexpr uint32_t kUriQuestionInfo = 81846;
constexpr uint32_t kUriGetResult = 78518;
constexpr uint32_t kUriResultRes = 78774;
constexpr uint32_t kUriLatestByGameid = 82102;
constexpr uint32_t kUriLatestByGameidRes = 82358;
constexpr uint32_t kUriLatestByWid = 82614;
constexpr uint32_t kUriLatestByWidRes = 82870;
constexpr uint32_t kUriQuestionList = 84662;
constexpr uint32_t kUriQuestionListRes = 84918;
constexpr uint32_t kUriAnswer = 76984;
constexpr uint32_t kUriGetAnswers = 77752;
constexpr uint32_t kUriAnswerList = 78008;
constexpr uint32_t kUriChat = 76986;
constexpr uint32_t kUriGetRecentChat = 77240;
constexpr uint32_t kUriChatList = 77496;
constexpr uint32_t kUriInputStatus = 77242;
constexpr uint32_t kUriResult = 80054;
constexpr uint32_t kUriGetMembers = 76987;
constexpr uint32_t kUriMembers = 77243;
constexpr uint32_t kUriOnlineStatus = 77499;
constexpr uint32_t kUriGetOfflineAnswers = 76985;
constexpr uint32_t kUriOfflineAnswers = 77241;
constexpr uint32_t kUriGetOfflineResults = 77497;
constexpr uint32_t kUriOfflineResults = 77753;
constexpr uint32_t kUriSessionOperation = 77755;

uint32_t UnixSeconds() {
  using namespace std::chrono;
  // Truncated to 32 bits. It stamps question times, result times and message timestamps.
  return static_cast<uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::vector<uint32_t> ReadU32s(WireReader& r) {
  const uint32_t count = r.u32();
  // The count is checked against the bytes left before the vector is sized, so a huge count in a
  // short body throws instead of allocating. For example, a count of 3 needs at least 12 bytes
  // left.
  if (count > r.left() / 4) throw WireError("count beyond the body");
  std::vector<uint32_t> out(count);
  for (uint32_t& v : out) v = r.u32();
  return out;
}

void WriteU32s(WireWriter& w, const std::vector<uint32_t>& values) {
  w.u32(static_cast<uint32_t>(values.size()));
  for (uint32_t v : values) w.u32(v);
}

// Same field order as WriteQuestion, without the extra byte.
QaQuestion ReadQuestion(WireReader& r) {
  QaQuestion q;
  q.wid = r.u32();
  q.qid = r.u64();
  q.cid = r.u64();
  q.time = r.u32();
  q.reward = r.u32();
  q.nickname = r.varstr();
  q.content = r.varstr();
  q.attr1 = r.u32();
  q.attr2 = r.u32();
  q.flag = r.u8();
  return q;
}

// With the extra byte (the form every question from the server takes), or
// without it (the question message).
void WriteQuestion(WireWriter& w, const QaQuestion& q, bool extra) {
  w.u32(q.wid).u64(q.qid).u64(q.cid).u32(q.time).u32(q.reward).varstr(q.nickname).varstr(q.content);
  w.u32(q.attr1).u32(q.attr2).u8(q.flag);
  if (extra) w.u8(q.extra);
}

void WriteQuestions(WireWriter& w, const std::vector<QaQuestion>& questions) {
  w.u32(static_cast<uint32_t>(questions.size()));
  // A count, then each question in its server form with the extra byte.
  for (const QaQuestion& q : questions) WriteQuestion(w, q, true);
}

// Three texts, then four values.
std::string ReadText(WireReader& r) {
  // The three texts and four values are re-encoded into one byte string, so a handler can store it
  // and later append it unchanged with raw().
  WireWriter w;
  for (int i = 0; i < 3; ++i) w.varstr(r.varstr());
  for (int i = 0; i < 4; ++i) w.u32(r.u32());
  return w.bytes();
}

}  // namespace

// The handler runs only when the session has a known uid and the packet parses. The lock is held
// around every handler, so the handlers touch the maps without locking themselves. A WireError
// from a short body drops the request with no reply.
void QaServices::on(uint32_t uri, void (QaServices::*handle)(Session&, uint32_t, WireReader&)) {
  server_.script().on(uri, [this, handle](Session& from, const Arrival& packet) {
    std::optional<uint32_t> uid = server_.uidOf(from.id());
    std::optional<PacketView> view = ReadPacket(packet.bytes);
    if (!uid || !view) return;
    WireReader r(view->body);
    std::lock_guard<std::mutex> guard(lock_);
    try {
      (this->*handle)(from, *uid, r);
    } catch (const WireError&) {
    }
  });
}

QaServices::QaServices(FrontServer& server) : server_(server) {
  on(kUriGetSidGameid, &QaServices::onGetSidGameid);
  on(kUriSetGameid, &QaServices::onSetGameid);
  on(kUriGetMainList, &QaServices::onGetMainList);
  on(kUriGetMyWorld, &QaServices::onGetMyWorld);
  on(kUriGetWorldInfo, &QaServices::onGetWorldInfo);
  on(kUriGetCitizen, &QaServices::onGetCitizen);
  on(kUriListen, &QaServices::onListen);
  on(kUriNotListen, &QaServices::onNotListen);
  on(kUriQuestion, &QaServices::onQuestion);
  on(kUriGetQuestion, &QaServices::onGetQuestion);
  on(kUriGetResult, &QaServices::onGetResult);
  on(kUriLatestByGameid, &QaServices::onLatestByGameid);
  on(kUriLatestByWid, &QaServices::onLatestByWid);
  on(kUriQuestionList, &QaServices::onQuestionList);
  on(kUriAnswer, &QaServices::onAnswer);
  on(kUriGetAnswers, &QaServices::onGetAnswers);
  on(kUriChat, &QaServices::onChat);
  on(kUriGetRecentChat, &QaServices::onGetRecentChat);
  on(kUriInputStatus, &QaServices::onInputStatus);
  on(kUriResult, &QaServices::onResult);
  on(kUriGetMembers, &QaServices::onGetMembers);
  on(kUriGetOfflineAnswers, &QaServices::onGetOfflineAnswers);
  on(kUriGetOfflineResults, &QaServices::onGetOfflineResults);
  on(kUriSessionOperation, &QaServices::onSessionOperation);
}

// Stopping the front server first keeps the handlers bound in the constructor from running on this
// object while it is torn down.
QaServices::~QaServices() { server_.stop(); }

void QaServices::setSidGameids(std::map<uint32_t, std::vector<uint32_t>> sidGameids) {
  std::lock_guard<std::mutex> guard(lock_);
  sidGameids_ = std::move(sidGameids);
}

void QaServices::setMainList(std::map<uint32_t, std::string> mainList) {
  std::lock_guard<std::mutex> guard(lock_);
  mainList_ = std::move(mainList);
}

void QaServices::setWorld(QaWorld world) {
  std::lock_guard<std::mutex> guard(lock_);
  // A world replaces any earlier world with the same wid.
  worlds_[world.wid] = std::move(world);
}

void QaServices::setMyWorlds(uint32_t uid, std::vector<uint32_t> wids) {
  std::lock_guard<std::mutex> guard(lock_);
  myWorlds_[uid] = std::move(wids);
}

void QaServices::setCitizen(uint32_t uid, QaCitizen citizen) {
  std::lock_guard<std::mutex> guard(lock_);
  citizens_[uid] = std::move(citizen);
}

void QaServices::setResultExp(std::map<uint64_t, uint32_t> exps) {
  std::lock_guard<std::mutex> guard(lock_);
  resultExp_ = std::move(exps);
}

void QaServices::setOfflineAnswers(uint32_t uid, std::vector<QaQuestion> questions) {
  std::lock_guard<std::mutex> guard(lock_);
  offlineAnswers_[uid] = std::move(questions);
}

void QaServices::setOfflineResults(uint32_t uid, std::vector<QaQuestion> questions) {
  std::lock_guard<std::mutex> guard(lock_);
  offlineResults_[uid] = std::move(questions);
}

bool QaServices::pushGameidList(uint32_t uid, const std::vector<uint32_t>& gameids) {
  WireWriter w;
  WriteU32s(w, gameids);
  return server_.sendToUser(uid, MakePacket(kUriGameidList, w.bytes()));
}

bool QaServices::pushOnlineStatus(uint32_t uid, uint64_t qid, uint32_t wid, uint64_t cid,
                                  const std::string& nickname, uint8_t online) {
  WireWriter w;
  w.u64(qid).u32(wid).u64(cid).varstr(nickname).u8(online);
  return server_.sendToUser(uid, MakePacket(kUriOnlineStatus, w.bytes()));
}

bool QaServices::pushUpdateCitizen(uint32_t uid, uint32_t addcoins, uint32_t subcoins, uint32_t exp) {
  WireWriter w;
  w.u32(addcoins).u32(subcoins).u32(exp);
  return server_.sendToUser(uid, MakePacket(kUriUpdateCitizen, w.bytes()));
}

// The caller chooses the uri. The body is taskid, the question's gameid, then the question with
// its extra byte.
bool QaServices::pushQuestionNotify(uint32_t uid, uint32_t uri, uint32_t taskid, const QaQuestion& question) {
  WireWriter w;
  w.u32(taskid).u32(question.gameid);
  WriteQuestion(w, question, true);
  return server_.sendToUser(uid, MakePacket(uri, w.bytes()));
}

QaCitizen QaServices::citizen(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = citizens_.find(uid);
  // An unknown uid gives a default citizen and is not added to the map.
  return it == citizens_.end() ? QaCitizen() : it->second;
}

std::set<uint32_t> QaServices::listeners(uint32_t wid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = listeners_.find(wid);
  return it == listeners_.end() ? std::set<uint32_t>() : it->second;
}

std::map<uint32_t, uint32_t> QaServices::gameids() const {
  std::lock_guard<std::mutex> guard(lock_);
  return gameids_;
}

size_t QaServices::sessionOperations() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sessionOperations_;
}

void QaServices::sendTo(uint64_t cid, uint32_t uri, const std::string& body) {
  // A cid that needs more than 32 bits cannot be a uid here, so nothing is sent. For example, cid
  // 5 goes to uid 5, while cid 0x100000005 is dropped.
  if (cid >> 32) return;  // not a user of this server
  server_.sendToUser(static_cast<uint32_t>(cid), MakePacket(uri, body));
}

void QaServices::onGetSidGameid(Session& from, uint32_t, WireReader&) {
  WireWriter w;
  // Body: the number of sids, then for each sid its number followed by its counted gameid list.
  w.u32(static_cast<uint32_t>(sidGameids_.size()));
  for (const auto& [sid, games] : sidGameids_) {
    w.u32(sid);
    WriteU32s(w, games);
  }
  from.reply(kUriSidGameid, w.bytes());
}

// A later gameid for the same user overwrites the earlier one.
void QaServices::onSetGameid(Session&, uint32_t uid, WireReader& r) { gameids_[uid] = r.u32(); }

void QaServices::onGetMainList(Session& from, uint32_t, WireReader&) {
  WireWriter w;
  w.u32(static_cast<uint32_t>(mainList_.size()));
  for (const auto& [id, text] : mainList_) w.u32(id).varstr(text);
  from.reply(kUriMainList, w.bytes());
}

void QaServices::onGetMyWorld(Session& from, uint32_t uid, WireReader&) {
  // operator[] adds an empty list for an unknown uid and a default world for an unknown wid, so
  // the reply still carries one record per listed wid.
  const std::vector<uint32_t>& wids = myWorlds_[uid];
  WireWriter w;
  w.u32(static_cast<uint32_t>(wids.size()));
  for (uint32_t wid : wids) {
    const QaWorld& world = worlds_[wid];
    w.u32(world.gameid).u32(wid).u32(world.worldattr).varstr(world.name).u32(world.linkwid).varstr(world.text);
  }
  from.reply(kUriMyWorld, w.bytes());
}

void QaServices::onGetWorldInfo(Session& from, uint32_t, WireReader& r) {
  const uint32_t wid = r.u32();
  // An unknown wid is answered with default fields plus the asked wid, and a default world is
  // added to the map.
  const QaWorld& world = worlds_[wid];
  WireWriter w;
  w.u32(world.gameid).u32(wid).u32(world.worldattr).varstr(world.name).u32(world.linkwid).varstr(world.text);
  from.reply(kUriWorldInfo, w.bytes());
}

void QaServices::onGetCitizen(Session& from, uint32_t uid, WireReader&) {
  // An unknown uid adds a default citizen. The uid goes out widened to 64 bits.
  const QaCitizen& c = citizens_[uid];
  WireWriter w;
  w.u64(uid).u32(c.coins).u32(c.exp);
  from.reply(kUriCitizen, w.bytes());
}

// Listener sets are keyed by wid. Repeating a listen changes nothing, and unlistening a user who
// is not listening does nothing.
void QaServices::onListen(Session&, uint32_t uid, WireReader& r) { listeners_[r.u32()].insert(uid); }

void QaServices::onNotListen(Session&, uint32_t uid, WireReader& r) { listeners_[r.u32()].erase(uid); }

void QaServices::onQuestion(Session& from, uint32_t uid, WireReader& r) {
  const uint32_t taskid = r.u32();
  const uint32_t gameid = r.u32();
  QaQuestion q = ReadQuestion(r);
  // The two trailing values are not stored. They travel only in the relay to listeners.
  const uint32_t extra1 = r.u32();
  const uint32_t extra2 = r.u32();
  // qid, cid, time and extra are set here, whatever the client sent. Since qids only grow, newer
  // questions sort after older ones in questions_.
  q.gameid = gameid;
  q.qid = nextQid_++;
  q.cid = uid;
  q.time = UnixSeconds();
  q.extra = 0;
  questions_[q.qid] = q;

  WireWriter res;
  // The world name is empty for an unknown wid, and operator[] adds that world.
  res.u32(taskid).varstr(worlds_[q.wid].name);
  WriteQuestion(res, q, true);
  from.reply(kUriQuestionRes, res.bytes());

  WireWriter relay;
  relay.u32(taskid).u32(gameid);
  // The relay carries the question without its extra byte, followed by the two trailing values. It
  // goes to every listener of the world except the asker.
  WriteQuestion(relay, q, false);
  relay.u32(extra1).u32(extra2);
  for (uint32_t listener : listeners_[q.wid]) {
    if (listener != uid) sendTo(listener, kUriQuestion, relay.bytes());
  }
}

void QaServices::onGetQuestion(Session& from, uint32_t, WireReader& r) {
  const uint32_t wid = r.u32();
  const uint64_t qid = r.u64();
  QaQuestion q;
  // An unknown qid is answered with a default question that carries the asked wid and qid.
  auto it = questions_.find(qid);
  if (it != questions_.end()) {
    q = it->second;
  } else {
    q.wid = wid;
    q.qid = qid;
  }
  WireWriter w;
  WriteQuestion(w, q, true);
  from.reply(kUriQuestionInfo, w.bytes());
}

void QaServices::onGetResult(Session& from, uint32_t, WireReader& r) {
  const uint32_t wid = r.u32();
  const uint64_t qid = r.u64();
  // An unknown qid adds an empty result set, so the reply has zero results and the default time.
  const ResultSet& set = results_[qid];
  WireWriter w;
  w.u32(wid).u64(qid).u32(static_cast<uint32_t>(set.results.size()));
  for (const Result& x : set.results) w.u64(x.cid).varstr(x.nickname).u64(x.tag).u32(x.reward).u8(x.flag);
  w.u32(set.time);
  from.reply(kUriResultRes, w.bytes());
}

std::vector<QaQuestion> QaServices::latest(const std::vector<uint32_t>* gameids, const uint32_t* wid,
                                           uint32_t count) const {
  std::vector<QaQuestion> out;
  // Walks from the highest qid down and stops once count questions are collected. A null filter
  // means no filtering. For example, with qids 1 to 5 and wid matching only 2 and 4, count 1
  // yields [4], and count 0 yields nothing.
  for (auto it = questions_.rbegin(); it != questions_.rend() && out.size() < count; ++it) {
    const QaQuestion& q = it->second;
    if (wid && q.wid != *wid) continue;
    if (gameids && std::find(gameids->begin(), gameids->end(), q.gameid) == gameids->end()) continue;
    out.push_back(q);
  }
  return out;
}

void QaServices::onLatestByGameid(Session& from, uint32_t, WireReader& r) {
  const std::vector<uint32_t> gameids = ReadU32s(r);
  const uint32_t reqcnt = r.u32();
  const uint32_t taskid = r.u32();
  const uint8_t reqtype = r.u8();
  WireWriter w;
  WriteQuestions(w, latest(&gameids, nullptr, reqcnt));
  // The two latest replies differ in layout. This one puts the list first, then reqtype and
  // taskid. The wid form puts wid, taskid and reqtype before the list.
  w.u8(reqtype).u32(taskid);
  from.reply(kUriLatestByGameidRes, w.bytes());
}

void QaServices::onLatestByWid(Session& from, uint32_t, WireReader& r) {
  const uint32_t wid = r.u32();
  const uint32_t reqcnt = r.u32();
  const uint32_t taskid = r.u32();
  const uint8_t reqtype = r.u8();
  WireWriter w;
  w.u32(wid).u32(taskid).u8(reqtype);
  WriteQuestions(w, latest(nullptr, &wid, reqcnt));
  from.reply(kUriLatestByWidRes, w.bytes());
}

void QaServices::onQuestionList(Session& from, uint32_t, WireReader& r) {
  // Here reqtype is read as four bytes, unlike the one-byte reqtype of the other two queries.
  const uint32_t reqtype = r.u32();
  const uint32_t reqcnt = r.u32();
  const uint32_t taskid = r.u32();
  const std::vector<uint32_t> gameids = ReadU32s(r);
  WireWriter w;
  w.u32(reqtype).u32(taskid);
  WriteQuestions(w, latest(&gameids, nullptr, reqcnt));
  from.reply(kUriQuestionListRes, w.bytes());
}

void QaServices::onAnswer(Session&, uint32_t uid, WireReader& r) {
  const uint32_t wid = r.u32();
  const uint64_t qid = r.u64();
  const uint64_t questioner = r.u64();
  const uint8_t answerflag = r.u8();
  ChatMsg m;
  // The client's answerer and the following u64 are skipped. The server fills in answerer from the
  // sender's uid and stamps the time itself.
  r.u64();  // the sender's own answerer field
  m.seqid = r.u64();
  r.u64();
  m.text = ReadText(r);
  m.flag = r.u8();
  m.answerer = uid;
  m.timestamp = UnixSeconds();
  answers_[qid].push_back(m);

  auto it = questions_.find(qid);
  // The answer goes to the stored question's asker. For an unknown qid it falls back to the
  // questioner field of the request.
  const uint64_t asker = it == questions_.end() ? questioner : it->second.cid;
  WireWriter w;
  w.u32(wid).u64(qid).u64(questioner).u8(answerflag);
  w.u64(m.answerer).u64(m.seqid).u64(m.timestamp).raw(m.text).u8(m.flag);
  sendTo(asker, kUriAnswer, w.bytes());
}

void QaServices::onGetAnswers(Session& from, uint32_t, WireReader& r) {
  const uint32_t wid = r.u32();
  const uint64_t qid = r.u64();
  const uint64_t startts = r.u64();
  const uint32_t msgcnt = r.u32();
  std::vector<const ChatMsg*> picked;
  // Keeps arrival order and picks messages with timestamp at or after startts, at most msgcnt of
  // them. msgcnt 0 gives an empty list.
  for (const ChatMsg& m : answers_[qid]) {
    if (m.timestamp >= startts && picked.size() < msgcnt) picked.push_back(&m);
  }
  WireWriter w;
  w.u32(wid).u64(qid).u32(static_cast<uint32_t>(picked.size()));
  for (const ChatMsg* m : picked) w.u64(m->answerer).u64(m->seqid).u64(m->timestamp).raw(m->text).u8(m->flag);
  from.reply(kUriAnswerList, w.bytes());
}

void QaServices::onChat(Session&, uint32_t uid, WireReader& r) {
  const uint32_t wid = r.u32();
  ChatMsg m;
  r.u64();
  m.seqid = r.u64();
  r.u64();
  m.text = ReadText(r);
  m.flag = r.u8();
  m.answerer = uid;
  m.timestamp = UnixSeconds();
  chats_[wid].push_back(m);
  WireWriter w;
  w.u32(wid).u64(m.answerer).u64(m.seqid).u64(m.timestamp).raw(m.text).u8(m.flag);
  for (uint32_t listener : listeners_[wid]) {
    if (listener != uid) sendTo(listener, kUriChat, w.bytes());
  }
}

void QaServices::onGetRecentChat(Session& from, uint32_t, WireReader& r) {
  const uint32_t wid = r.u32();
  const uint32_t msgcnt = r.u32();
  const std::vector<ChatMsg>& all = chats_[wid];
  // Takes the last msgcnt messages. For example, 10 stored and msgcnt 3 sends indexes 7 to 9, and
  // a msgcnt of 10 or more sends all of them.
  const size_t first = all.size() > msgcnt ? all.size() - msgcnt : 0;
  WireWriter w;
  w.u32(wid).u32(static_cast<uint32_t>(all.size() - first));
  for (size_t i = first; i < all.size(); ++i) {
    const ChatMsg& m = all[i];
    w.u64(m.answerer).u64(m.seqid).u64(m.timestamp).raw(m.text).u8(m.flag);
  }
  from.reply(kUriChatList, w.bytes());
}

void QaServices::onInputStatus(Session&, uint32_t uid, WireReader& r) {
  const uint32_t wid = r.u32();
  const uint64_t qid = r.u64();
  auto it = questions_.find(qid);
  // Typing status for an unknown question is dropped. Otherwise it goes only to the asker, with a
  // trailing 0 byte.
  if (it == questions_.end()) return;
  WireWriter w;
  w.u32(wid).u64(qid).u64(uid).u8(0);
  sendTo(it->second.cid, kUriInputStatus, w.bytes());
}

void QaServices::onResult(Session&, uint32_t uid, WireReader& r) {
  const uint32_t wid = r.u32();
  const uint64_t qid = r.u64();
  r.u64();  // the sender's own adopter field
  const uint32_t count = r.u32();
  // A count larger than the bytes left cannot fit, so it is refused before the loop rather than
  // read record by record.
  if (count > r.left()) throw WireError("count beyond the body");
  ResultSet set;
  for (uint32_t i = 0; i < count; ++i) {
    Result x;
    x.cid = r.u64();
    x.nickname = r.varstr();
    x.tag = r.u64();
    x.reward = r.u32();
    x.flag = r.u8();
    set.results.push_back(x);
  }
  set.time = UnixSeconds();
  results_[qid] = set;

  WireWriter w;
  // The sender's uid stands as adopter. The body is the results, the server time, a 0 byte, then
  // every configured exp entry, whoever appears in the results.
  w.u32(wid).u64(qid).u64(uid).u32(count);
  for (const Result& x : set.results) w.u64(x.cid).varstr(x.nickname).u64(x.tag).u32(x.reward).u8(x.flag);
  w.u32(set.time).u8(0).u32(static_cast<uint32_t>(resultExp_.size()));
  for (const auto& [cid, exp] : resultExp_) w.u64(cid).u32(exp);
  // Each result with a 32-bit cid credits its reward to coins, plus exp if one is configured for
  // that cid, creating the citizen if needed, and that user is sent the result. A cid listed twice
  // is credited and sent twice.
  for (const Result& x : set.results) {
    if (x.cid >> 32) continue;
    QaCitizen& c = citizens_[static_cast<uint32_t>(x.cid)];
    c.coins += x.reward;
    auto exp = resultExp_.find(x.cid);
    if (exp != resultExp_.end()) c.exp += exp->second;
    sendTo(x.cid, kUriResult, w.bytes());
  }
}

void QaServices::onGetMembers(Session& from, uint32_t, WireReader& r) {
  const uint32_t wid = r.u32();
  // Members are the world's current listeners. Each nickname comes from citizens_, which adds a
  // default citizen when missing, and the online byte is always 1.
  const std::set<uint32_t>& members = listeners_[wid];
  WireWriter w;
  w.u32(wid).u32(static_cast<uint32_t>(members.size()));
  for (uint32_t member : members) w.u64(member).varstr(citizens_[member].nickname).u8(1);
  from.reply(kUriMembers, w.bytes());
}

void QaServices::onGetOfflineAnswers(Session& from, uint32_t uid, WireReader&) {
  WireWriter w;
  // Answered with the list the test set for that uid, or an empty list when none was set.
  WriteQuestions(w, offlineAnswers_[uid]);
  from.reply(kUriOfflineAnswers, w.bytes());
}

void QaServices::onGetOfflineResults(Session& from, uint32_t uid, WireReader&) {
  WireWriter w;
  WriteQuestions(w, offlineResults_[uid]);
  from.reply(kUriOfflineResults, w.bytes());
}

// Only counted. No reply is sent.
void QaServices::onSessionOperation(Session&, uint32_t, WireReader&) { ++sessionOperations_; }

}  // namespace testserver
