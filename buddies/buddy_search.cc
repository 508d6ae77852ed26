/*
 * Turns the host's calls for searching users, asking them to become buddies and asking for their
 * add-buddy policy into requests on the link in link_. It also turns each server answer into a
 * call on every registered watcher; GetFormTable binds each answer's URI to its handler. Add
 * requests first pass the local refusal check and then the waiting list in waitCheck_, and a user
 * found there is accepted through that list instead of being asked. Folder ids are resolved
 * against buddyList_ with a fallback to folder 1, and both policy queries answer at once for users
 * that blackList_ holds as temporary. Only the second search arms a timeout in reqTimeout_, and
 * its answer handler removes it.
 */
#include "buddies/buddy_search.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "buddies/add_buddy_packets.h"
#include "buddies/add_buddy_refusal.h"
#include "buddies/black_list.h"
#include "buddies/buddy_list.h"
#include "buddies/link_send.h"
#include "buddies/uinfo_packets.h"
#include "buddies/wait_check_list.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/perf_scope.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "login/req_timeout.h"

namespace protocol::im {
namespace {

// URIs of the requests sent below, each used by exactly one request method.
constexpr uint32_t kUriSearchBuddy = 19997;             // (78, 29)
constexpr uint32_t kUriReqAddBuddy = 18461;             // (72, 29)
constexpr uint32_t kUriAsnySearchBuddy = 7709;          // (30, 29)
constexpr uint32_t kUriReqAddBuddyByJiFen = 8477;       // (33, 29)
constexpr uint32_t kUriReqAddBuddyQuestion = 9245;      // (36, 29)
constexpr uint32_t kUriGetBuddyCeLue = 8221;            // (32, 29)
constexpr uint32_t kUriReqChannelAddBuddy = 23073;      // (90, 29)
constexpr uint32_t kUriSetAddBuddyInfo = 30749;         // (120, 29)
constexpr uint32_t kUriGetBuddyCeLueVerify = 54813;     // (214, 29)
constexpr uint32_t kUriReqAddBuddyVerify = 55325;       // (216, 29)

// URIs of the answers that GetFormTable binds to handlers.
constexpr uint32_t kUriSearchRes = 14621;               // (57, 29)
constexpr uint32_t kUriReqAddBuddyRes = 18717;          // (73, 29)
constexpr uint32_t kUriPeerResponse = 13341;            // (52, 29)
constexpr uint32_t kUriGetBuddyCeLueRes = 7965;         // (31, 29)
constexpr uint32_t kUriNeedCode = 7453;                 // (29, 29)
constexpr uint32_t kUriReqAddBuddyByJiFenRes = 8733;    // (34, 29)
constexpr uint32_t kUriReqAddBuddyQuestionRes = 9501;   // (37, 29)
constexpr uint32_t kUriReqAddBuddyByOpRes = 24349;      // (95, 29)
constexpr uint32_t kUriVerifyImageRes = 23325;          // (91, 29)
constexpr uint32_t kUriSearchBuddyRes2 = 23837;         // (93, 29)
constexpr uint32_t kUriGetBuddyCeLueVerifyRes = 55069;  // (215, 29)
constexpr uint32_t kUriReqAddBuddyVerifyRes = 55581;    // (217, 29)

// Folder id sent when there is no buddy list or the asked folder is not in it. SetAddBuddyInfo
// also sends nothing for this folder when the remark is empty.
constexpr uint32_t kDefaultFolder = 1;
constexpr uint32_t kOtherPolicy = 200;
// Reported instead of any failure code a policy handler does not pass through, so 400 or 999
// become 5.
constexpr uint32_t kOtherFailure = 5;

// An IM id typed by the user: leading white space and a sign, then digits up
// to the first other character; 0 without a digit. Past 32 bits it stays at
// the largest value.
uint32_t ImIdFromText(const std::u16string& text) {
  // Only code units below 0x80 go to isspace, because the cast to unsigned char keeps the low byte
  // only; without the check U+0120 would be skipped as a space.
  size_t i = 0;
  while (i < text.size() && text[i] < 0x80 && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Kept in 64 bits so the step that passes 0xFFFFFFFF can be seen. The step itself cannot
  // overflow, since before it value is at most 0xFFFFFFFF, and ten times that plus 9 fits.
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    // Saturates and stops reading: "99999999999" reaches 9999999999 at its tenth digit, which is
    // above the limit, so the result is 0xFFFFFFFF and the last digit is never read.
    if (value > std::numeric_limits<uint32_t>::max()) {
      value = std::numeric_limits<uint32_t>::max();
      break;
    }
  }
  const uint32_t id = static_cast<uint32_t>(value);
  // A minus sign wraps modulo 2^32, so "-1" gives 0xFFFFFFFF and "-0" gives 0.
  return negative ? 0u - id : id;
}

// A policy the host knows, or 200 for any other.
uint32_t KnownPolicy(uint32_t celue) { return celue >= 1 && celue <= 4 ? celue : kOtherPolicy; }

// Failure codes that the policy handlers report as they are, instead of as kOtherFailure.
bool IsPolicyFailure(uint32_t code) { return code == 510 || code == 511 || code == 512; }

}  // namespace

// Built once, on the first call, and shared by every instance; the dispatcher calls the member
// bound to a row's URI on the object the table was added with. Rows built with fpt_fun_vcr bind
// handlers that take a second uint32_t argument, and rows built with fpt_fun_vc bind one-argument
// handlers. The tests show that an answer whose header carries another result code reaches no
// handler.
const FormTable<BuddySearch>& BuddySearch::GetFormTable() {
  using T = FormTable<BuddySearch>;
  static const T table{
      T::row<fpt_fun_vcr, &BuddySearch::onSvrRet_SearchRes>(kUriSearchRes),
      T::row<fpt_fun_vcr, &BuddySearch::onSvrRet_ReqAddBuddyRes>(kUriReqAddBuddyRes),
      T::row<fpt_fun_vc, &BuddySearch::onSvrRet_PeerResponse>(kUriPeerResponse),
      T::row<fpt_fun_vcr, &BuddySearch::OnGetBuddyCeLueRes>(kUriGetBuddyCeLueRes),
      T::row<fpt_fun_vc, &BuddySearch::onNeedCode>(kUriNeedCode),
      T::row<fpt_fun_vcr, &BuddySearch::OnReqAddBuddy_ByJiFenRes>(kUriReqAddBuddyByJiFenRes),
      T::row<fpt_fun_vcr, &BuddySearch::OnReqAddBuddy_QuestionRes>(kUriReqAddBuddyQuestionRes),
      T::row<fpt_fun_vcr, &BuddySearch::OnReqAddBuddy_ByOpRes>(kUriReqAddBuddyByOpRes),
      T::row<fpt_fun_vcr, &BuddySearch::OnVerifyImageRes>(kUriVerifyImageRes),
      T::row<fpt_fun_vcr, &BuddySearch::onSearchBuddyRes2>(kUriSearchBuddyRes2),
      T::row<fpt_fun_vcr, &BuddySearch::OnGetBuddyCeLueVerifyTransRes>(kUriGetBuddyCeLueVerifyRes),
      T::row<fpt_fun_vcr, &BuddySearch::OnReqAddBuddyVerifyRes>(kUriReqAddBuddyVerifyRes),
  };
  return table;
}

// Neither pointer is owned. folderOf, ReqAddBuddyVerify and the waiting-list checks test them for
// null before use, and blackList_ stays null until SetBlackList is called.
BuddySearch::BuddySearch(BuddyList* buddyList, WaitCheckList* waitCheck)
    : buddyList_(buddyList), waitCheck_(waitCheck) {}

// Builds a log prefix such as "[BuddySearch::ReqAddBuddy] bid" and passes it to RefuseAddBuddy,
// which reports through errors_. The tests show the self check runs before the buddy check: the
// own uid gives the error pair (8, 10032), a buddy gives (8, 10031), and neither sends anything.
bool BuddySearch::refused(const char* op, uint32_t uid) {
  // Large enough for the longest op name passed here; snprintf would truncate a longer one rather
  // than overrun.
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "[BuddySearch::%s] bid", op);
  return RefuseAddBuddy(buddyList_, errors_, prefix, uid);
}

// With folders 1 and 5 in the list, "5_@F" gives 5 and "9_@F" gives the default folder's id, which
// is 1 in the tests. The key is checked against the list, not parsed blindly.
uint32_t BuddySearch::folderOf(const std::u16string& folderKey) {
  // Without a buddy list there is nothing to check against, so folder 1 is used.
  if (buddyList_ == nullptr) return kDefaultFolder;
  if (buddyList_->isFolder(folderKey)) return UiKeyToId(folderKey);
  return UiKeyToId(buddyList_->getDefaultFolderKey());
}

// False until SetBlackList has been called; after that the black list decides.
bool BuddySearch::isTemporary(uint32_t uid) const { return blackList_ && blackList_->IsInTemporary(uid); }

// Sends whatever ImIdFromText yields, with no check: text without digits sends 0, and "-1" sends
// 0xFFFFFFFF.
void BuddySearch::searchBuddy(const std::u16string& imid) {
  PERF_SCOPE("protocol::im::BuddySearch::searchBuddy");
  const uint32_t id = ImIdFromText(imid);
  SendOnLink(link_, kUriSearchBuddy, Uint32Packet(id));
  ModuleLog::Write(1, "[BuddySearch::searchBuddy] imid:%u,ok", id);
}

// Parses the id the same way as searchBuddy and sends it together with the narrowed text.
void BuddySearch::Asny_searchBuddy(const std::u16string& imid, const std::u16string& text) {
  PERF_SCOPE("protocol::im::BuddySearch::Asny_searchBuddy");
  const uint32_t id = ImIdFromText(imid);
  SendOnLink(link_, kUriAsnySearchBuddy, UintStringPacket(id, WStringToString(text)));
  ModuleLog::Write(1, "[BuddySearch::Asny_searchBuddy] imid:%u,ok", id);
}

// The only request here that is watched for an answer: after sending, it arms a
// kSearchBuddy2Seconds (120 s) timeout on kUriSearchBuddy2. onSearchBuddyRes2 removes that
// timeout, and without an answer the monitor reports the URI to its watchers.
void BuddySearch::Asny_searchBuddy2(const std::u16string& imid, const std::u16string& key,
                                    const std::u16string& value) {
  PERF_SCOPE("protocol::im::BuddySearch::Asny_searchBuddy2");
  PCS_KeyValueRequest req;
  req.uid = ImIdFromText(imid);
  req.key = WStringToString(key);
  req.value = WStringToString(value);
  ModuleLog::Write(1, "[BuddySearch::Asny_searchBuddy2] imid:%u  strKey:%s    strValue:%s start", req.uid,
                   req.key.c_str(), req.value.c_str());
  SendOnLink(link_, kUriSearchBuddy2, req);
  // The monitor is optional; with none set the request is sent but not watched.
  if (imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get()) {
    monitor->AddUriTimeout(kUriSearchBuddy2, kSearchBuddy2Seconds);
  }
}

// The order of steps matters. The refusal comes first, so the user himself or a buddy is never
// looked up in the waiting list. A waiting user is then accepted into the asked folder and no add
// request is sent. Only after both checks does folderOf resolve the folder.
void BuddySearch::ReqAddBuddy(const std::u16string& userKey, const std::u16string& folderKey,
                              const std::u16string& message) {
  PERF_SCOPE("protocol::im::BuddySearch::ReqAddBuddy");
  const uint32_t uid = UiKeyToId(userKey);
  if (refused("ReqAddBuddy", uid)) return;
  if (waitCheck_ && waitCheck_->is_in_wclist(uid)) {
    // The accept path takes the folder id from the key as given, without the folderOf fallback.
    waitCheck_->OpWCBuddyToFolder(uid, UiKeyToId(folderKey));
    ModuleLog::Write(1, "[BuddySearch::ReqAddBuddy] bid:%u,wclist->is_in_wclist", uid);
    return;
  }
  // first is the user, second the folder and text the message. The tests show that a message too
  // long for its field is not sent, and one log line records it.
  UintPairStringPacket req;
  req.first = uid;
  req.second = folderOf(folderKey);
  req.text = WStringToString(message);
  SendOnLink(link_, kUriReqAddBuddy, req);
  ModuleLog::Write(1, "[BuddySearch::ReqAddBuddy] bid:%u,pid:%u ,ok", uid, req.second);
}

// Takes ids rather than keys, so the folder is checked by building its key with MakeFolderKey. An
// id that is not a folder of the list, or having no list at all, sends folder 1; for example,
// folder 9 sends 1 and folder 5 sends 5.
void BuddySearch::ReqAddBuddyVerify(uint32_t uid, uint32_t folderId, const std::u16string& message,
                                    const std::u16string& key, const std::u16string& value) {
  PERF_SCOPE("protocol::im::BuddySearch::ReqAddBuddyVerify");
  if (refused("ReqAddBuddyVerify", uid)) return;
  if (waitCheck_ && waitCheck_->is_in_wclist(uid)) {
    waitCheck_->OpWCBuddyToFolder(uid, folderId);
    ModuleLog::Write(1, "[BuddySearch::ReqAddBuddyVerify] bid:%u,wclist->is_in_wclist", uid);
    return;
  }
  PCS_ReqAddBuddyVerify req;
  req.uid = uid;
  req.folderId = buddyList_ && buddyList_->isFolder(MakeFolderKey(folderId)) ? folderId : kDefaultFolder;
  req.message = WStringToString(message);
  req.key = WStringToString(key);
  req.value = WStringToString(value);
  SendOnLink(link_, kUriReqAddBuddyVerify, req);
  // Logs folderId as passed, so "pid:9" appears even when folder 1 was sent.
  ModuleLog::Write(1, "[BuddySearch::ReqAddBuddyVerify] bid:%u,pid:%u ,ok", uid, folderId);
}

// Passes the refusal check but, unlike ReqAddBuddy, does not consult the waiting list.
void BuddySearch::Asny_ReqAddBuddy_ByJiFen(const std::u16string& userKey, const std::u16string& folderKey) {
  PERF_SCOPE("protocol::im::BuddySearch::Asny_ReqAddBuddy_ByJiFen");
  const uint32_t uid = UiKeyToId(userKey);
  if (refused("Asny_ReqAddBuddy_ByJiFen", uid)) return;
  Uint32PairRecord req;
  req.first = uid;
  req.second = folderOf(folderKey);
  SendOnLink(link_, kUriReqAddBuddyByJiFen, req);
  ModuleLog::Write(1, "[BuddySearch::Asny_ReqAddBuddy_ByJiFen] bid:%u,pid:%u ok", uid, req.second);
}

// Like the points request, it has no waiting-list check. number goes out unchanged and the answer
// is narrowed.
void BuddySearch::Asny_ReqAddBuddy_Question(const std::u16string& userKey, const std::u16string& folderKey,
                                            uint32_t number, const std::u16string& answer) {
  PERF_SCOPE("protocol::im::BuddySearch::Asny_ReqAddBuddy_Question");
  const uint32_t uid = UiKeyToId(userKey);
  if (refused("Asny_ReqAddBuddy_Question", uid)) return;
  PCS_ReqAddBuddyQuestion req;
  req.uid = uid;
  req.folderId = folderOf(folderKey);
  req.number = number;
  req.answer = WStringToString(answer);
  SendOnLink(link_, kUriReqAddBuddyQuestion, req);
  ModuleLog::Write(1, "[BuddySearch::Asny_ReqAddBuddy_Question] bid:%u,pid:%u,ok", uid, req.folderId);
}

// A temporary user gets kTemporaryRefused with value 1 and an empty question at once, through the
// same watcher call as a server answer, and nothing is sent.
void BuddySearch::Asny_GetBuddyCeLue(const std::u16string& userKey) {
  PERF_SCOPE("protocol::im::BuddySearch::Asny_GetBuddyCeLue");
  const uint32_t uid = UiKeyToId(userKey);
  if (isTemporary(uid)) {
    ModuleLog::Write(1, "[BuddySearch::Asny_GetBuddyCeLue] bid:%u,failed in temporary", uid);
    notifyCeLue(userKey, kTemporaryRefused, 1, std::u16string());
    return;
  }
  SendOnLink(link_, kUriGetBuddyCeLue, Uint32Packet(uid));
  ModuleLog::Write(1, "[BuddySearch::Asny_GetBuddyCeLue] bid:%u,ok", uid);
}

// A temporary user gets kTemporaryRefused at once, with an empty question and key and a null image
// pointer of length 0, and nothing is sent.
void BuddySearch::GetBuddyCeLueVerify(uint32_t uid) {
  PERF_SCOPE("protocol::im::BuddySearch::GetBuddyCeLueVerify");
  if (isTemporary(uid)) {
    ModuleLog::Write(1, "[BuddySearch::GetBuddyCeLueVerify] bid:%u,failed in temporary", uid);
    const char* noImage = nullptr;
    forEachWatcher6(watchers_, &IBuddySearchWatcher::OnGetBuddyCeLueVerify, uid, kTemporaryRefused,
                    std::u16string(), std::u16string(), noImage, 0u);
    return;
  }
  SendOnLink(link_, kUriGetBuddyCeLueVerify, Uint32Packet(uid));
  ModuleLog::Write(1, "[BuddySearch::GetBuddyCeLueVerify] bid:%u", uid);
}

// Sent without the refusal or waiting-list checks of the other add requests, and without a
// timeout.
void BuddySearch::Asny_ReqChannelAddBuudy(const std::u16string& userKey, const std::u16string& key,
                                          const std::u16string& value) {
  PERF_SCOPE("protocol::im::BuddySearch::Asny_ReqChannelAddBuudy");
  PCS_KeyValueRequest req;
  req.uid = UiKeyToId(userKey);
  req.key = WStringToString(key);
  req.value = WStringToString(value);
  ModuleLog::Write(1, "[BuddySearch::Asny_ReqChannelAddBuudy] uid:%u  strKey:%s    strValue:%s start", req.uid,
                   req.key.c_str(), req.value.c_str());
  SendOnLink(link_, kUriReqChannelAddBuddy, req);
}

// Folder 1 with an empty remark has nothing to send. Any other folder, or any remark, sends both
// values: (601, 1, "") is skipped, while (602, 2, "") and (603, 1, "pal") are sent. Ids are logged
// as signed ints.
void BuddySearch::SetAddBuddyInfo(uint32_t uid, uint32_t folderId, const std::u16string& remark) {
  PERF_SCOPE("protocol::im::BuddySearch::SetAddBuddyInfo");
  if (folderId == kDefaultFolder && remark.empty()) {
    ModuleLog::Write(1, "[BuddySearch::SetAddBuddyInfo] uBid=%d group and remark not set", static_cast<int>(uid));
    return;
  }
  UintPairStringPacket req;
  req.first = uid;
  req.second = folderId;
  req.text = WStringToString(remark);
  SendOnLink(link_, kUriSetAddBuddyInfo, req);
  ModuleLog::Write(1, "[BuddySearch::SetAddBuddyInfo] uBid=%d uBGid=%d strRemark=%s", static_cast<int>(uid),
                   static_cast<int>(folderId), req.text.c_str());
}

// Not bound to a form row; the waiting list calls it. It only logs and forwards to watchers, with
// the id turned into a user key.
void BuddySearch::ReqAddMe(uint32_t uid, const std::u16string& text, const std::u16string& extra) {
  ModuleLog::Write(1, "[BuddySearch::ReqAddMe] bid:%u", uid);
  forEachWatcher3(watchers_, &IBuddySearchWatcher::OnReqAddMe, MakeBuddyKey(uid), text, extra);
}

// Shared by onSvrRet_PeerResponse and the waiting list. The tests show that peer answers coming
// through the list reach watchers without the handler's log line.
void BuddySearch::ReportPeerResponse(uint32_t uid, uint8_t op, const std::u16string& message) {
  forEachWatcher3(watchers_, &IBuddySearchWatcher::OnPeerResponse, MakeBuddyKey(uid), op, message);
}

// Passes result and flag unchanged; any other fields of the answer, such as its properties, are
// not passed on.
void BuddySearch::onSvrRet_SearchRes(PCS_SearchBuddyRes& res, uint32_t) {
  PERF_SCOPE("protocol::im::BuddySearch::onSvrRet_SearchRes");
  forEachWatcher3(watchers_, &IBuddySearchWatcher::OnSearchRes, MakeBuddyKey(res.uid), res.result, res.flag);
  ModuleLog::Write(1, "[BuddySearch::onSvrRet_SearchRes] bid:%u,resCode:%u,ok", res.uid, res.result);
}

// Only logs; watchers hear nothing of this answer.
void BuddySearch::onSvrRet_ReqAddBuddyRes(Uint32Packet& res, uint32_t) {
  ModuleLog::Write(1, "[BuddySearch::onSvrRet_ReqAddBuddyRes] bid:%u ok", res.value);
}

// The record's attr is reported as the op and its nick as the message.
void BuddySearch::onSvrRet_PeerResponse(UInfoSimpleRecord& res) {
  PERF_SCOPE("protocol::im::BuddySearch::onSvrRet_PeerResponse");
  ReportPeerResponse(res.uid, res.attr, StringToWString(res.nick));
  ModuleLog::Write(1, "[BuddySearch::onSvrRet_PeerResponse] bid:%u,op:%u ok", res.uid, res.attr);
}

void BuddySearch::onNeedCode(StringPacket& res) {
  forEachWatcher1(watchers_, &IBuddySearchWatcher::OnNeedCode, StringToWString(res.text));
  ModuleLog::Write(1, "[BuddySearch::onNeedCode] strCode:%s,ok", res.text.c_str());
}

void BuddySearch::notifyCeLue(const std::u16string& key, uint32_t celue, uint32_t value,
                              const std::u16string& question) {
  forEachWatcher4(watchers_, &IBuddySearchWatcher::OnGetBuddyCeLue, key, celue, value, question);
}

// On success the policy goes through KnownPolicy, so celue 3 stays 3 and 7 becomes 200. On failure
// the result code replaces the policy: 510 to 512 and kTemporaryRefused pass as they are, and any
// other code, such as 400, becomes 5. value and question are passed in both cases.
void BuddySearch::OnGetBuddyCeLueRes(PCS_GetBuddyCeLueRes& res, uint32_t) {
  PERF_SCOPE("protocol::im::BuddySearch::OnGetBuddyCeLueRes");
  const std::u16string key = MakeBuddyKey(res.uid);
  if (IsResSuccess(res.resCode)) {
    notifyCeLue(key, KnownPolicy(res.celue), res.value, StringToWString(res.question));
    ModuleLog::Write(1, "[BuddySearch::OnGetBuddyCeLueRes] bid:%u,celue:%u,ok", res.uid, res.celue);
    return;
  }
  ModuleLog::Write(1, "[BuddySearch::OnGetBuddyCeLueRes] bid:%u,celue:%u,failed!  return code=%d.", res.uid,
                   res.celue, static_cast<int>(res.resCode));
  const bool known = IsPolicyFailure(res.resCode) || res.resCode == kTemporaryRefused;
  notifyCeLue(key, known ? res.resCode : kOtherFailure, res.value, StringToWString(res.question));
}

// first is the result code, second the user and third the points. The points are reported on
// failure as well as on success.
void BuddySearch::OnReqAddBuddy_ByJiFenRes(Uint32TripleRecord& res, uint32_t) {
  const bool success = IsResSuccess(res.first);
  forEachWatcher3(watchers_, &IBuddySearchWatcher::OnReqAddBuddyByJiFen, MakeBuddyKey(res.second), success,
                  res.third);
  ModuleLog::Write(1, success ? "[BuddySearch::OnReqAddBuddy_ByJiFenRes] bid:%u,jifen:%u,ok"
                              : "[BuddySearch::OnReqAddBuddy_ByJiFenRes] bid:%u,jifen:%u,failed",
                   res.second, res.third);
}

// first is the result code and second the user.
void BuddySearch::OnReqAddBuddy_QuestionRes(Uint32PairRecord& res, uint32_t) {
  const bool success = IsResSuccess(res.first);
  forEachWatcher2(watchers_, &IBuddySearchWatcher::OnReqAddBuddyQuestion, MakeBuddyKey(res.second), success);
  ModuleLog::Write(1, success ? "[BuddySearch::OnReqAddBuddy_QuestionRes] bid:%u,ok"
                              : "[BuddySearch::OnReqAddBuddy_QuestionRes] bid:%u,failed",
                   res.second);
}

// third is not given to watchers; it appears only in the log, as gid.
void BuddySearch::OnReqAddBuddy_ByOpRes(Uint32TripleRecord& res, uint32_t) {
  const bool success = IsResSuccess(res.first);
  forEachWatcher2(watchers_, &IBuddySearchWatcher::OnReqAddBuddyByOp, MakeBuddyKey(res.second), success);
  ModuleLog::Write(1, success ? "[BuddySearch::OnReqAddBuddy_ByOpRes] bid:%u,gid:%u,ok"
                              : "[BuddySearch::OnReqAddBuddy_ByOpRes] bid:%u,gid:%u,failed",
                   res.second, res.third);
}

// Forwards the code as received, with no success test, along with the key and the image's data and
// length. The tests show that images beyond the size bound never reach this handler.
void BuddySearch::OnVerifyImageRes(PCS_VerifyImageRes& res, uint32_t) {
  forEachWatcher5(watchers_, &IBuddySearchWatcher::OnAddBuddyVerifyImage, res.code, MakeBuddyKey(res.uid),
                  StringToWString(res.key), res.imageData(), res.imageLength());
}

// Clears the watch armed by Asny_searchBuddy2 before reporting, whatever the code. The watch is
// keyed by URI only, not by the uid that was searched.
void BuddySearch::onSearchBuddyRes2(PCS_SearchBuddyRes2& res, uint32_t) {
  PERF_SCOPE("protocol::im::BuddySearch::onSearchBuddyRes2");
  if (imreqtimeout::CIMReqTimeout* monitor = reqTimeout_.get()) monitor->RemoveUriTimeout(kUriSearchBuddy2);
  ModuleLog::Write(1, "[BuddySearch::onSearchBuddyRes2]: onSearchBuddy ok ! uid:%u  key=%s maxValue:%u", res.uid,
                   res.key.c_str(), res.maxValue);
  forEachWatcher6(watchers_, &IBuddySearchWatcher::OnSearchBuddy2, res.code, MakeBuddyKey(res.uid), res.flag,
                  StringToWString(res.key), res.imageData(), res.imageLength());
}

// Only a success passes the key and image, with the policy mapped through KnownPolicy (9 becomes
// 200). On failure the key is empty and the image is null with length 0. Codes 406, 510 to 512 and
// kTemporaryRefused pass as they are, and any other, such as 999, becomes 5. The log line is
// written after either branch.
void BuddySearch::OnGetBuddyCeLueVerifyTransRes(PCS_GetBuddyCeLueVerifyTransRes& res, uint32_t) {
  PERF_SCOPE("protocol::im::BuddySearch::OnGetBuddyCeLueVerifyTransRes");
  const std::u16string question = StringToWString(res.question);
  const char* noImage = nullptr;
  if (IsResSuccess(res.code)) {
    forEachWatcher6(watchers_, &IBuddySearchWatcher::OnGetBuddyCeLueVerify, res.uid, KnownPolicy(res.celue),
                    question, StringToWString(res.key), res.imageData(), res.imageLength());
  } else {
    const bool known = IsPolicyFailure(res.code) || res.code == 406 || res.code == kTemporaryRefused;
    forEachWatcher6(watchers_, &IBuddySearchWatcher::OnGetBuddyCeLueVerify, res.uid,
                    known ? res.code : kOtherFailure, question, std::u16string(), noImage, 0u);
  }
  ModuleLog::Write(1,
                   "[BuddySearch::OnGetBuddyCeLueVerifyTransRes] rescode:%u bid:%u,celue:%u requestid:%u question:%s "
                   "maxValue:%u",
                   res.code, res.uid, res.celue, res.requestId, res.question.c_str(), res.maxValue);
}

// Passes every field unchanged for any code. The tests show that an empty image arrives as a null
// pointer with length 0.
void BuddySearch::OnReqAddBuddyVerifyRes(PCS_ReqAddBuddyVerifyRes& res, uint32_t) {
  PERF_SCOPE("protocol::im::BuddySearch::OnReqAddBuddyVerifyRes");
  forEachWatcher7(watchers_, &IBuddySearchWatcher::OnReqAddBuddyVerify, res.code, res.uid, res.folderId,
                  StringToWString(res.text), StringToWString(res.key), res.imageData(), res.imageLength());
  ModuleLog::Write(1, "[BuddySearch::OnReqAddBuddyVerifyRes]: bid:%u pid:%u key=%s maxValue:%u", res.uid,
                   res.folderId, res.key.c_str(), res.maxValue);
}

}  // namespace protocol::im
