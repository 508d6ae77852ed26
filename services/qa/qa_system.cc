/*
 * Client side of a question-and-answer protocol over one link. Request methods build packets and
 * pass them to Send. The static form table routes each incoming URI to an On* handler, which
 * converts wire records into Info structs and fans them out to every watcher. The handlers share
 * cached state: the world map, the listened-world set, and the citizen's coins and experience,
 * which GetMyWorld and GetCitizenInfo serve locally once loaded. OnGameidList calls Reset, which
 * empties those caches so the next queries go back to the server.
 */
#include "services/qa/qa_system.h"

#include <cinttypes>

#include "buddies/link_send.h"
#include "engine/module_log.h"
#include "login/login_packets.h"

namespace protocol::qa {
namespace {

// Levels passed to ModuleLog::Write. kInfo tags each request and receipt; kError is used only when
// a listened world has no cached info.
constexpr int kInfo = 1;
constexpr int kError = 3;

// Narrows a container size to int so it matches the %d specifiers in the log format strings.
int Count(size_t n) { return static_cast<int>(n); }

// Copies the fields shared by both question record kinds. extra is not assigned here, so callers
// using this overload get QAQuestionInfo's own initial value for it.
QAQuestionInfo ToInfo(const QuestionRecord& r) {
  QAQuestionInfo q;
  q.wid = r.wid;
  q.qid = r.qid;
  q.cid = r.cid;
  q.time = r.time;
  q.reward = r.reward;
  q.attr1 = r.attr1;
  q.attr2 = r.attr2;
  q.nickname = r.nickname;
  q.content = r.content;
  q.flag = r.flag;
  return q;
}

// The cast to the base reference selects the QuestionRecord overload; calling ToInfo(r)
// unqualified would pick this overload again and recurse forever.
QAQuestionInfo ToInfo(const QuestionRecord2& r) {
  QAQuestionInfo q = ToInfo(static_cast<const QuestionRecord&>(r));
  q.extra = r.extra;
  return q;
}

// Converts a batch of extended records, keeping their order; used by the latest-question,
// question-list and offline replies.
std::vector<QAQuestionInfo> ToInfos(const std::vector<QuestionRecord2>& records) {
  std::vector<QAQuestionInfo> out;
  out.reserve(records.size());
  for (const QuestionRecord2& r : records) out.push_back(ToInfo(r));
  return out;
}

// Aggregate initialisation, so the argument order must follow QAWorldInfo's member order.
QAWorldInfo ToInfo(const WorldRecord& r) {
  return QAWorldInfo{r.gameid, r.wid, r.worldattr, r.worldname, r.linkwid, r.worldtext};
}

// Stamps one packet-level adopttime onto every entry, because the individual records carry no time
// of their own.
std::vector<QAResultInfo> ToInfos(const std::vector<ResultRecord>& records, uint32_t adopttime) {
  std::vector<QAResultInfo> out;
  out.reserve(records.size());
  for (const ResultRecord& r : records) out.push_back({r.cid, r.nickname, r.tag, r.reward, r.flag, adopttime});
  return out;
}

// Positional initialisation in QAChatMsgInfo's member order; the record's answerer becomes the
// info's first field.
QAChatMsgInfo ToInfo(const ChatMsgRecord& r) { return QAChatMsgInfo{r.answerer, r.seqid, r.timestamp, r.text, r.flag}; }

std::vector<QAChatMsgInfo> ToInfos(const std::vector<ChatMsgRecord>& records) {
  std::vector<QAChatMsgInfo> out;
  out.reserve(records.size());
  for (const ChatMsgRecord& r : records) out.push_back(ToInfo(r));
  return out;
}

}  // namespace

// Binds each URI to the handler that decodes its body. Some body types appear under two URIs:
// PCS_QAQuestionVector serves both offline answers and offline results, and PCS_QAQuestionNotify
// serves both count and plugin notices, so the URI alone picks the handler. The table is a
// function-local static, built once on first call.
const FormTable<CQASystem>& CQASystem::GetFormTable() {
  using T = FormTable<CQASystem>;
  static const T table{
      T::row<fpt_fun_vc, &CQASystem::OnGameidList>(kUriGameidList),
      T::row<fpt_fun_vc, &CQASystem::OnSidGameid>(PCS_QASidGameid::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnMyWorld>(PCS_QAWorldList::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnWorldInfo>(PCS_QAWorldInfo::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnLatestQuestionByGameid>(PCS_QALatestByGameidRes::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnLatestQuestionByWid>(PCS_QALatestByWidRes::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnResult>(PCS_QAResultRes::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnQuestion>(PCS_QAQuestionInfo::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnMainList>(kUriMainList),
      T::row<fpt_fun_vc, &CQASystem::OnQuestionList>(PCS_QAQuestionListRes::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnCitizenInfo>(PCS_QACitizenInfo::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnRecentChatMsg>(PCS_QAChatMsgList::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnAnswerMsgList>(PCS_QAAnswerMsgList::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnOfflineAnswer>(PCS_QAQuestionVector::kOfflineAnswerUri),
      T::row<fpt_fun_vc, &CQASystem::OnOfflineResult>(PCS_QAQuestionVector::kOfflineResultUri),
      T::row<fpt_fun_vc, &CQASystem::OnQuestionRes>(PCS_QAQuestionRes::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnQuestionArrive>(PCS_QAQuestion::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnQuestionCountArrive>(PCS_QAQuestionNotify::kCountUri),
      T::row<fpt_fun_vc, &CQASystem::OnQuestionPluginArrive>(PCS_QAQuestionNotify::kPluginUri),
      T::row<fpt_fun_vc, &CQASystem::OnResultArrive>(PCS_QAResult::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnUpdateCitizen>(PCS_QAUpdateCitizen::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnAnswerMsgArrive>(PCS_QAAnswerMsg::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnChatMsgArrive>(PCS_QAChatMsg::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnInputStatusArrive>(PCS_QAInputStatus::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnMemberOnline>(PCS_QAMemberList::kUri),
      T::row<fpt_fun_vc, &CQASystem::OnOnlineStatusArrive>(PCS_QAOnlineStatus::kUri),
  };
  return table;
}

// Every outgoing request goes through here. The request methods discard the bool, so none of them
// tells its caller whether the send succeeded.
bool CQASystem::Send(uint32_t uri, const sox::Marshallable& body) { return im::SendOnLink(link_, uri, body); }

// Widens myUid_ to 64 bits so it compares with the wire's 64-bit cids.
bool CQASystem::IsMine(uint64_t cid) const { return cid == static_cast<uint64_t>(myUid_); }

// Suppresses server echoes of the local user's own actions. An event is dropped only when both
// hold: cid 42 equals myUid_ 42 with flag 0 is dropped, while the same cid with flag 1 is still
// delivered.
bool CQASystem::DropOwn(uint64_t cid, uint32_t flag) const { return flag == 0 && IsMine(cid); }

// Clears the world and citizen caches and their loaded flags. After this, GetMyWorld and
// GetCitizenInfo query the server again instead of answering locally. questionCache_ is left
// untouched.
void CQASystem::Reset() {
  ModuleLog::Write(kInfo, "CQASystem reset");
  worldsLoaded_ = false;
  worlds_.clear();
  listenedWorlds_.clear();
  coins_ = 0;
  exp_ = 0;
  citizenLoaded_ = false;
}

// Requests.

void CQASystem::GetSidGameid() {
  ModuleLog::Write(kInfo, "CQASystem get sid-gameid");
  Send(kUriGetSidGameid, EmptyPacket());
}

// Until OnMyWorld has run once, this sends a request, and the reply reaches watchers through
// OnMyWorld. After that it answers synchronously from listenedWorlds_ and worlds_, and the wid
// argument is not used.
void CQASystem::GetMyWorld(uint32_t wid) {
  ModuleLog::Write(kInfo, "CQASystem get myworld");
  if (!worldsLoaded_) {
    Send(kUriGetMyWorld, Uint32Packet(wid));
    return;
  }
  std::vector<QAWorldInfo> worlds;
  // The listened set also holds worlds added by ListenWorld and lacks those removed by
  // NotListenWorld, so the cached answer tracks local listen changes.
  for (uint32_t listened : listenedWorlds_) {
    auto it = worlds_.find(listened);
    if (it == worlds_.end()) {
      // This is reached, for example, when a linked world was added by ListenWorld but its
      // GetWorldInfo reply has not yet arrived.
      ModuleLog::Write(kError, "CQASystem wid:%d has no world info", listened);
      continue;
    }
    worlds.push_back(it->second);
  }
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnMyWorld, worlds);
}

void CQASystem::GetWorldInfo(uint32_t wid) {
  ModuleLog::Write(kInfo, "CQASystem get worldinfo, wid:%d", wid);
  Send(kUriGetWorldInfo, Uint32Packet(wid));
}

void CQASystem::GetLatestQuestionByGameid(uint32_t reqcnt, const std::vector<uint32_t>& gameids, uint32_t reqtype,
                                          uint32_t taskid) {
  ModuleLog::Write(kInfo, "CQASystem get latest question by gameid, reqcnt:%d gameidcnt:%d reqtype:%d taskid:%d",
                   reqcnt, Count(gameids.size()), reqtype, taskid);
  PCS_QAGetLatestByGameid req;
  req.gameids = gameids;
  req.reqcnt = reqcnt;
  req.taskid = taskid;
  // Narrowed to 8 bits, so a reqtype of 256 goes out as 0.
  req.reqtype = static_cast<uint8_t>(reqtype);
  Send(PCS_QAGetLatestByGameid::kUri, req);
}

void CQASystem::GetLatestQuestionByWid(uint32_t wid, uint32_t reqcnt, uint32_t reqtype, uint32_t taskid) {
  ModuleLog::Write(kInfo, "CQASystem get latest question by wid, reqcnt:%d wid:%d reqtype:%d", reqcnt, wid, reqtype);
  PCS_QAGetLatestByWid req;
  req.wid = wid;
  req.reqcnt = reqcnt;
  req.taskid = taskid;
  req.reqtype = static_cast<uint8_t>(reqtype);
  Send(PCS_QAGetLatestByWid::kUri, req);
}

// Result and question queries share the PCS_QAWidQid body; only the URI tells the server which one
// is meant.
void CQASystem::GetResult(uint32_t wid, uint64_t qid) {
  ModuleLog::Write(kInfo, "CQASystem get result, wid:%d qid:%" PRIu64, wid, qid);
  PCS_QAWidQid req;
  req.wid = wid;
  req.qid = qid;
  Send(kUriGetResult, req);
}

void CQASystem::GetQuestion(uint32_t wid, uint64_t qid) {
  ModuleLog::Write(kInfo, "CQASystem get question, wid:%d qid:%" PRIu64, wid, qid);
  PCS_QAWidQid req;
  req.wid = wid;
  req.qid = qid;
  Send(kUriGetQuestion, req);
}

void CQASystem::GetMainList() {
  ModuleLog::Write(kInfo, "CQASystem get mainlist");
  Send(kUriGetMainList, EmptyPacket());
}

void CQASystem::GetQuestionList(uint32_t reqtype, uint32_t reqcnt, const std::vector<uint32_t>& gameids,
                                uint32_t taskid) {
  ModuleLog::Write(kInfo, "CQASystem get question list, reqtype:%d reqcnt:%d, gameidcnt:%d, taskid:%d", reqtype,
                   reqcnt, Count(gameids.size()), taskid);
  PCS_QAGetQuestionList req;
  req.reqtype = reqtype;
  req.reqcnt = reqcnt;
  req.taskid = taskid;
  req.gameids = gameids;
  Send(PCS_QAGetQuestionList::kUri, req);
}

// Once OnCitizenInfo has loaded the citizen, this answers locally. coins_ and exp_ then include
// every increment applied by OnResultArrive and OnUpdateCitizen since that load.
void CQASystem::GetCitizenInfo() {
  ModuleLog::Write(kInfo, "CQASystem get citizen info");
  if (!citizenLoaded_) {
    Send(kUriGetCitizenInfo, EmptyPacket());
    return;
  }
  // The cached reply uses myUid_ as cid, because OnCitizenInfo does not store the cid it received.
  const QACitizenInfo citizen{myUid_, coins_, exp_};
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnCitizenInfo, citizen);
}

void CQASystem::GetAnswerMsg(uint32_t wid, uint64_t qid, uint64_t startts, uint32_t msgcnt) {
  ModuleLog::Write(kInfo, "CQASystem get answer msg, wid:%d qid:%" PRIu64 " startts:%" PRIu64 " msgcnt:%d", wid, qid,
                   startts, msgcnt);
  PCS_QAGetAnswerMsg req;
  req.wid = wid;
  req.qid = qid;
  req.startts = startts;
  req.msgcnt = msgcnt;
  Send(PCS_QAGetAnswerMsg::kUri, req);
}

void CQASystem::GetRecentChatMsg(uint32_t wid, uint32_t msgcnt) {
  ModuleLog::Write(kInfo, "CQASystem get recent chatmsg, wid:%d msgcnt:%d", wid, msgcnt);
  PCS_QAGetRecentChatMsg req;
  req.wid = wid;
  req.msgcnt = msgcnt;
  Send(PCS_QAGetRecentChatMsg::kUri, req);
}

void CQASystem::GetMemberOnline(uint32_t wid) {
  ModuleLog::Write(kInfo, "CQASystem get member&online, wid:%d", wid);
  Send(kUriGetMemberOnline, Uint32Packet(wid));
}

void CQASystem::GetOfflineAnswer() {
  ModuleLog::Write(kInfo, "CQASystem get offline answer");
  Send(kUriGetOfflineAnswer, EmptyPacket());
}

void CQASystem::GetOfflineResult() {
  ModuleLog::Write(kInfo, "CQASystem get offline result");
  Send(kUriGetOfflineResult, EmptyPacket());
}

// Only wid, reward, nickname and content are filled into the nested question; its other fields
// keep whatever PCS_QAQuestion gives them on construction.
void CQASystem::SendQuestion(const std::string& content, const std::string& nickname, uint32_t taskid,
                             uint32_t gameid, uint32_t reward, uint32_t wid) {
  ModuleLog::Write(kInfo, "CQASystem send question, gameid:%d taskid:%d nickname:%s wid:%d reward:%d", gameid,
                   taskid, nickname.c_str(), wid, reward);
  PCS_QAQuestion req;
  req.taskid = taskid;
  req.gameid = gameid;
  req.question.wid = wid;
  req.question.reward = reward;
  req.question.nickname = nickname;
  req.question.content = content;
  Send(PCS_QAQuestion::kUri, req);
}

// Copies each QAResultInfo into a wire record. adopttime is not carried over, and flag is narrowed
// to 8 bits.
void CQASystem::SendResult(uint32_t wid, uint64_t qid, const std::vector<QAResultInfo>& results) {
  ModuleLog::Write(kInfo, "CQASystem send result, wid:%d qid:%" PRIu64 " result cnt:%d", wid, qid,
                   Count(results.size()));
  PCS_QAResult req;
  req.wid = wid;
  req.qid = qid;
  req.results.reserve(results.size());
  for (const QAResultInfo& r : results) {
    ResultRecord record;
    record.cid = r.cid;
    record.nickname = r.nickname;
    record.tag = r.tag;
    record.reward = r.reward;
    record.flag = static_cast<uint8_t>(r.flag);
    req.results.push_back(std::move(record));
  }
  Send(PCS_QAResult::kUri, req);
}

// answerflag is narrowed to 8 bits. Only seqid and text of the nested message are set here.
void CQASystem::SendAnswerMsg(uint32_t wid, uint64_t qid, uint64_t seqid, uint64_t questioner,
                              const MsgTextRecord& text, uint32_t answerflag) {
  ModuleLog::Write(kInfo,
                   "CQASystem send answer msg, wid:%d qid:%" PRIu64 " seqid:%" PRIu64 " questioner:%" PRIu64, wid,
                   qid, seqid, questioner);
  PCS_QAAnswerMsg req;
  req.wid = wid;
  req.qid = qid;
  req.questioner = questioner;
  req.answerflag = static_cast<uint8_t>(answerflag);
  req.msg.seqid = seqid;
  req.msg.text = text;
  Send(PCS_QAAnswerMsg::kUri, req);
}

void CQASystem::SendChatMsg(uint32_t wid, uint64_t seqid, const MsgTextRecord& text) {
  ModuleLog::Write(kInfo, "CQASystem send chat msg, wid:%d seqid:%" PRIu64, wid, seqid);
  PCS_QAChatMsg req;
  req.wid = wid;
  req.msg.seqid = seqid;
  req.msg.text = text;
  Send(PCS_QAChatMsg::kUri, req);
}

void CQASystem::SendInputStatus(uint32_t wid, uint64_t qid) {
  ModuleLog::Write(kInfo, "CQASystem send input status, wid:%d qid:%" PRIu64, wid, qid);
  PCS_QAInputStatus req;
  req.wid = wid;
  req.qid = qid;
  Send(PCS_QAInputStatus::kUri, req);
}

// opworld and opquestion are each narrowed to 8 bits, so values above 255 lose their high bits.
void CQASystem::SendOperation(uint32_t wid, uint64_t qid, const std::string& nickname, uint32_t opworld,
                              uint32_t opquestion) {
  ModuleLog::Write(kInfo, "CQASystem send operation, wid:%d qid:%" PRIu64 " nickname:%s opworld:%d opquestion:%d",
                   wid, qid, nickname.c_str(), opworld, opquestion);
  PCS_QAOperation req;
  req.qid = qid;
  req.wid = wid;
  req.nickname = nickname;
  req.opworld = static_cast<uint8_t>(opworld);
  req.opquestion = static_cast<uint8_t>(opquestion);
  Send(PCS_QAOperation::kUri, req);
}

void CQASystem::SendSessionOperation(uint32_t opsession, const std::vector<uint32_t>& gameids) {
  ModuleLog::Write(kInfo, "CQASystem send session operation, gameid cnt:%d opsession:%d", Count(gameids.size()),
                   opsession);
  PCS_QASessionOperation req;
  req.opsession = static_cast<uint8_t>(opsession);
  req.gameids = gameids;
  Send(PCS_QASessionOperation::kUri, req);
}

// If wid is newly listened and its cached world has a nonzero linkwid, the linked world is
// listened locally too. Example: wid 5 is cached with linkwid 9, and 9 is not yet listened; this
// calls GetWorldInfo(9), inserts 9, notifies OnListenWorld(9), then sends the listen request for
// 5. If 5 was already listened, or is not in worlds_, only the request is sent.
void CQASystem::ListenWorld(uint32_t wid) {
  ModuleLog::Write(kInfo, "CQASystem listen world, wid:%d", wid);
  if (listenedWorlds_.insert(wid).second) {
    auto it = worlds_.find(wid);
    const uint32_t linked = it == worlds_.end() ? 0 : it->second.linkwid;
    if (linked != 0) {
      // The check runs before the insert so that info for a world that is already listened is not
      // requested again. Watchers are notified either way.
      if (!listenedWorlds_.count(linked)) GetWorldInfo(linked);
      listenedWorlds_.insert(linked);
      forEachWatcher1(watchers_, &IQASystemWatcher::OnListenWorld, linked);
    }
  }
  // Only wid is sent to the server. The linked world gets no listen request of its own, and the
  // request goes out even when wid was already in the set.
  PCS_QAWidQid req;
  req.wid = wid;
  Send(kUriListenWorld, req);
}

// Erases only wid. A linked world that ListenWorld added stays in listenedWorlds_. Erasing an
// absent wid does nothing, but the request is still sent.
void CQASystem::NotListenWorld(uint32_t wid) {
  ModuleLog::Write(kInfo, "CQASystem not listen world, wid:%d", wid);
  listenedWorlds_.erase(wid);
  PCS_QAWidQid req;
  req.wid = wid;
  Send(kUriNotListenWorld, req);
}

void CQASystem::SetGameid(uint32_t gameid) {
  ModuleLog::Write(kInfo, "CQASystem set gameid, gameid:%d", gameid);
  Send(kUriSetGameid, Uint32Packet(gameid));
}

// Handlers.

void CQASystem::OnGameidList(UidListPacket& res) {
  ModuleLog::Write(kInfo, "CQASystem receive gameid, gameid cnt:%d", Count(res.uids.size()));
  // Reset runs before watchers hear of the new list, so a watcher that calls GetMyWorld or
  // GetCitizenInfo from its callback reaches the server rather than stale caches.
  Reset();
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnGameidList, res.uids);
}

void CQASystem::OnSidGameid(PCS_QASidGameid& res) {
  ModuleLog::Write(kInfo, "CQASystem receive sid-gameid, cnt:%d", Count(res.sidGameids.size()));
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnSidGameid, res.sidGameids);
}

void CQASystem::OnMyWorld(PCS_QAWorldList& res) {
  ModuleLog::Write(kInfo, "CQASystem receive myworld, world cnt:%d", Count(res.worlds.size()));
  std::vector<QAWorldInfo> worlds;
  worlds.reserve(res.worlds.size());
  // Each returned world is cached and marked listened. Worlds cached earlier but absent from this
  // reply are not removed.
  for (const WorldRecord& r : res.worlds) {
    worlds.push_back(ToInfo(r));
    worlds_[r.wid] = worlds.back();
    listenedWorlds_.insert(r.wid);
  }
  // Set even for an empty reply, so later GetMyWorld calls answer from the cache.
  worldsLoaded_ = true;
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnMyWorld, worlds);
}

void CQASystem::OnWorldInfo(PCS_QAWorldInfo& res) {
  const WorldRecord& r = res.world;
  ModuleLog::Write(kInfo, "CQASystem receive worldinfo, gameid:%d wid:%d worldname:%s", r.gameid, r.wid,
                   r.worldname.c_str());
  const QAWorldInfo world = ToInfo(r);
  // Overwrites any cached entry for this wid. It does not mark the world listened or set
  // worldsLoaded_.
  worlds_[r.wid] = world;
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnWorldInfo, world);
}

void CQASystem::OnLatestQuestionByGameid(PCS_QALatestByGameidRes& res) {
  ModuleLog::Write(kInfo, "CQASystem receive latest question by gameid, question cnt:%d reqtype:%d",
                   Count(res.questions.size()), res.reqtype);
  // The packet's reqtype is copied into a uint32_t local so the watcher receives it at that width.
  const uint32_t reqtype = res.reqtype;
  const std::vector<QAQuestionInfo> questions = ToInfos(res.questions);
  forEachWatcherRef3(watchers_, &IQASystemWatcher::OnLatestQuestionByGameid, reqtype, res.taskid, questions);
}

void CQASystem::OnLatestQuestionByWid(PCS_QALatestByWidRes& res) {
  ModuleLog::Write(kInfo, "CQASystem receive latest question by wid, wid:%d question cnt:%d reqtype:%d", res.wid,
                   Count(res.questions.size()), res.reqtype);
  const uint32_t reqtype = res.reqtype;
  forEachWatcher4(watchers_, &IQASystemWatcher::OnLatestQuestionByWid, res.wid, reqtype, res.taskid,
                  ToInfos(res.questions));
}

void CQASystem::OnResult(PCS_QAResultRes& res) {
  ModuleLog::Write(kInfo, "CQASystem receive result, wid:%d qid:%" PRIu64 " time:%d result cnt:%d", res.wid, res.qid,
                   res.time, Count(res.results.size()));
  // The packet's time becomes each entry's adopttime.
  const std::vector<QAResultInfo> results = ToInfos(res.results, res.time);
  forEachWatcherRef3(watchers_, &IQASystemWatcher::OnResult, res.wid, res.qid, results);
}

void CQASystem::OnQuestion(PCS_QAQuestionInfo& res) {
  ModuleLog::Write(kInfo, "CQASystem receive question, wid:%d qid:%" PRIu64 " ", res.question.wid,
                   res.question.qid);
  const QAQuestionInfo question = ToInfo(res.question);
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnQuestion, question);
}

void CQASystem::OnMainList(IdSetPacket& res) {
  ModuleLog::Write(kInfo, "CQASystem receive main list, list size:%d", Count(res.ids.size()));
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnMainList, res.ids);
}

void CQASystem::OnQuestionList(PCS_QAQuestionListRes& res) {
  ModuleLog::Write(kInfo, "CQASystem receive question list, reqtype:%d, question cnt:%d, taskid:%d", res.reqtype,
                   Count(res.questions.size()), res.taskid);
  const std::vector<QAQuestionInfo> questions = ToInfos(res.questions);
  // Argument order here is reqtype, questions, taskid, unlike the latest-question callback, which
  // takes taskid before questions.
  forEachWatcherRef3(watchers_, &IQASystemWatcher::OnQuestionList, res.reqtype, questions, res.taskid);
}

void CQASystem::OnCitizenInfo(PCS_QACitizenInfo& res) {
  ModuleLog::Write(kInfo, "CQASystem receive citizeninfo, cid:%" PRIu64 " coins:%d exp:%d", res.cid, res.coins,
                   res.exp);
  // Marks the citizen loaded so that later OnResultArrive and OnUpdateCitizen increments are
  // applied, and replaces any earlier totals outright.
  citizenLoaded_ = true;
  coins_ = res.coins;
  exp_ = res.exp;
  const QACitizenInfo citizen{res.cid, res.coins, res.exp};
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnCitizenInfo, citizen);
}

void CQASystem::OnRecentChatMsg(PCS_QAChatMsgList& res) {
  ModuleLog::Write(kInfo, "CQASystem receive recent chatmsg, wid:%d msgcnt:%d", res.wid, Count(res.msgs.size()));
  const std::vector<QAChatMsgInfo> msgs = ToInfos(res.msgs);
  forEachWatcherRef2(watchers_, &IQASystemWatcher::OnRecentChatMsg, res.wid, msgs);
}

void CQASystem::OnAnswerMsgList(PCS_QAAnswerMsgList& res) {
  ModuleLog::Write(kInfo, "CQASystem receive answermsg, wid:%d qid:%" PRIu64 " msgcnt:%d", res.wid, res.qid,
                   Count(res.msgs.size()));
  const std::vector<QAChatMsgInfo> msgs = ToInfos(res.msgs);
  forEachWatcherRef3(watchers_, &IQASystemWatcher::OnAnswerMsgList, res.wid, res.qid, msgs);
}

// Offline answers and offline results share one body type and differ only in the watcher slot they
// reach.
void CQASystem::OnOfflineAnswer(PCS_QAQuestionVector& res) {
  ModuleLog::Write(kInfo, "CQASystem receive offline answer, question cnt:%d", Count(res.questions.size()));
  const std::vector<QAQuestionInfo> questions = ToInfos(res.questions);
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnOfflineAnswer, questions);
}

void CQASystem::OnOfflineResult(PCS_QAQuestionVector& res) {
  ModuleLog::Write(kInfo, "CQASystem receive offline result, question cnt:%d", Count(res.questions.size()));
  const std::vector<QAQuestionInfo> questions = ToInfos(res.questions);
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnOfflineResult, questions);
}

void CQASystem::OnQuestionRes(PCS_QAQuestionRes& res) {
  const QuestionRecord2& r = res.question;
  ModuleLog::Write(kInfo,
                   "CQASystem receive question res, wid:%d qid:%" PRIu64 " cid:%" PRIu64
                   " time:%d reward:%d worldname:%s",
                   r.wid, r.qid, r.cid, r.time, r.reward, res.worldname.c_str());
  QAQuestionInfo question = ToInfo(r);
  // Cleared after conversion, so the extra value carried by the QuestionRecord2 never reaches
  // watchers on this path.
  question.extra = 0;
  forEachWatcherRef3(watchers_, &IQASystemWatcher::OnQuestionRes, res.taskid, res.worldname, question);
}

void CQASystem::OnQuestionArrive(PCS_QAQuestion& res) {
  const QuestionRecord& r = res.question;
  ModuleLog::Write(kInfo,
                   "CQASystem question arrive, gameid:%d wid:%d qid:%" PRIu64 " cid:%" PRIu64
                   " time:%d reward:%d nickname:%s",
                   res.gameid, r.wid, r.qid, r.cid, r.time, r.reward, r.nickname.c_str());
  // Own questions with flag 0 are dropped before the cache is consulted.
  if (DropOwn(r.cid, r.flag)) return;
  const QAQuestionInfo question = ToInfo(r);
  // Delivery stops whenever Offer returns false; only questions it accepts reach watchers.
  if (!questionCache_.Offer(question)) return;
  forEachWatcherRef1(watchers_, &IQASystemWatcher::OnQuestionArrive, question);
}

void CQASystem::OnQuestionCountArrive(PCS_QAQuestionNotify& res) {
  QuestionNotice("question count arrive", res, &IQASystemWatcher::OnQuestionCountArrive);
}

void CQASystem::OnQuestionPluginArrive(PCS_QAQuestionNotify& res) {
  QuestionNotice("question plugin arrive", res, &IQASystemWatcher::OnQuestionPluginArrive);
}

// Shared by the count and plugin notices; slot selects which watcher callback fires. Unlike
// OnQuestionArrive, it skips questionCache_ and keeps extra, since it converts the extended
// record.
void CQASystem::QuestionNotice(const char* what, const PCS_QAQuestionNotify& res,
                               void (IQASystemWatcher::*slot)(const QAQuestionInfo&)) {
  const QuestionRecord2& r = res.question;
  ModuleLog::Write(kInfo,
                   "CQASystem %s, gameid:%d wid:%d qid:%" PRIu64 " cid:%" PRIu64 " time:%d reward:%d nickname:%s",
                   what, res.gameid, r.wid, r.qid, r.cid, r.time, r.reward, r.nickname.c_str());
  if (DropOwn(r.cid, r.flag)) return;
  const QAQuestionInfo question = ToInfo(r);
  forEachWatcherRef1(watchers_, slot, question);
}

void CQASystem::OnResultArrive(PCS_QAResult& res) {
  ModuleLog::Write(kInfo,
                   "CQASystem result arrive, wid:%d qid:%" PRIu64 " adopter:%" PRIu64 " adopttime:%d resultcnt:%d",
                   res.wid, res.qid, res.adopter, res.adopttime, Count(res.results.size()));
  // The own-echo test uses the adopter, not the individual result cids.
  if (DropOwn(res.adopter, res.flag)) return;
  uint32_t ownReward = 0;
  // The last matching entry wins: two entries for the local user with rewards 5 and 8 leave
  // ownReward at 8.
  for (const ResultRecord& r : res.results) {
    if (IsMine(r.cid)) ownReward = r.reward;
  }
  const std::vector<QAResultInfo> results = ToInfos(res.results, res.adopttime);
  // Totals change only after OnCitizenInfo and only when exps holds the local uid. If the uid is
  // in exps but not in results, coins stay the same and watchers are told 0 coins with the exp
  // gain.
  if (citizenLoaded_) {
    auto it = res.exps.find(static_cast<uint64_t>(myUid_));
    if (it != res.exps.end()) {
      coins_ += ownReward;
      exp_ += it->second;
      // Subtracted coins are reported as 0, because adoption only adds.
      forEachWatcher3(watchers_, &IQASystemWatcher::OnUpdateCitizen, ownReward, uint32_t{0}, it->second);
    }
  }
  // Results go to watchers whether or not the citizen totals changed.
  forEachWatcherRef3(watchers_, &IQASystemWatcher::OnResultArrive, res.wid, res.qid, results);
}

void CQASystem::OnUpdateCitizen(PCS_QAUpdateCitizen& res) {
  ModuleLog::Write(kInfo, "CQASystem update citizen arrive, addcoins:%d subcoinds:%d exp:%d", res.addcoins,
                   res.subcoins, res.exp);
  // Before the citizen is loaded, updates are ignored entirely and watchers are not told, because
  // the next OnCitizenInfo reply supplies full totals.
  if (!citizenLoaded_) return;
  coins_ += res.addcoins;  // wraps
  // Subtraction floors at zero. With coins 10, add 5 and subtract 20, 15 is less than 20, so the
  // result is 0. With add 5 and subtract 3, the result is 12. exp_ has no such floor.
  coins_ = coins_ < res.subcoins ? 0 : coins_ - res.subcoins;
  exp_ += res.exp;
  forEachWatcherRef3(watchers_, &IQASystemWatcher::OnUpdateCitizen, res.addcoins, res.subcoins, res.exp);
}

void CQASystem::OnAnswerMsgArrive(PCS_QAAnswerMsg& res) {
  const ChatMsgRecord& m = res.msg;
  ModuleLog::Write(kInfo,
                   "CQASystem answermsg arrive, wid:%d qid:%" PRIu64 " questioner:%" PRIu64 " answerer:%" PRIu64
                   " seqid:%" PRIu64 " timestamp:%" PRIu64,
                   res.wid, res.qid, res.questioner, m.answerer, m.seqid, m.timestamp);
  // The answerer's cid decides whether this is an own echo.
  if (DropOwn(m.answerer, m.flag)) return;
  forEachWatcher4(watchers_, &IQASystemWatcher::OnAnswerMsgArrive, res.wid, res.qid, res.questioner, ToInfo(m));
}

void CQASystem::OnChatMsgArrive(PCS_QAChatMsg& res) {
  const ChatMsgRecord& m = res.msg;
  ModuleLog::Write(kInfo,
                   "CQASystem chatmsg arrive, wid:%d answerer:%" PRIu64 " seqid:%" PRIu64 " timestamp:%" PRIu64,
                   res.wid, m.answerer, m.seqid, m.timestamp);
  // Same own-echo filter as answer messages, applied to world chat.
  if (DropOwn(m.answerer, m.flag)) return;
  const QAChatMsgInfo msg = ToInfo(m);
  forEachWatcherRef2(watchers_, &IQASystemWatcher::OnChatMsgArrive, res.wid, msg);
}

void CQASystem::OnInputStatusArrive(PCS_QAInputStatus& res) {
  ModuleLog::Write(kInfo, "CQASystem input status arrive, wid:%d qid:%" PRIu64 " cid:%" PRIu64, res.wid, res.qid,
                   res.cid);
  // Own typing notices with flag 0 are dropped, so the local user never sees their own input
  // status.
  if (DropOwn(res.cid, res.flag)) return;
  forEachWatcherRef3(watchers_, &IQASystemWatcher::OnInputStatusArrive, res.wid, res.qid, res.cid);
}

void CQASystem::OnMemberOnline(PCS_QAMemberList& res) {
  ModuleLog::Write(kInfo, "CQASystem receive member&online, wid:%d membercnt:%d", res.wid, Count(res.members.size()));
  std::vector<QAMemberInfo> members;
  members.reserve(res.members.size());
  // Member entries are delivered unfiltered, including the local user.
  for (const MemberRecord& r : res.members) members.push_back({r.cid, r.online, r.nickname});
  forEachWatcherRef2(watchers_, &IQASystemWatcher::OnMemberOnline, res.wid, members);
}

void CQASystem::OnOnlineStatusArrive(PCS_QAOnlineStatus& res) {
  ModuleLog::Write(kInfo, "CQASystem online status arrive, wid:%d qid:%" PRIu64 " cid:%" PRIu64
                   " online:%d nickname:%s",
                   res.wid, res.qid, res.cid, res.online, res.nickname.c_str());
  // Online status changes skip the own-echo filter, so the local user's own changes reach watchers
  // too.
  const QAMemberInfo member{res.cid, res.online, res.nickname};
  forEachWatcherRef2(watchers_, &IQASystemWatcher::OnOnlineStatusArrive, res.wid, member);
}

}  // namespace protocol::qa
