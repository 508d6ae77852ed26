/*
 * Wire forms of the store-service search packets, and the request and answer paths of
 * CSearchAction. Each Do method copies its arguments into a request packet and sends it over the
 * TCP link (ToTcp), in a service envelope to one group (ToGroups), or, for a history page, through
 * SlotDispatchAuto while arming the request monitor. Each On handler copies the answer and
 * forwards its fields to every watcher in the slot's argument order, which for some answers is not
 * field order. A successful lookup by id, or by name in the second form, is followed by a
 * member-count request. With no routes set, sends are dropped silently; with no monitor set, page
 * requests are not watched.
 */
#include "groups/search_action.h"

#include "engine/containers.h"
#include "engine/module_log.h"
#include "engine/zip.h"
#include "login/req_timeout.h"

namespace protocol {

// Fields are written and read in the same order; that order is the wire layout the tests check
// byte for byte.
sox::Pack& operator<<(sox::Pack& pk, const StoreMsgItem& r) { return pk << r.senderId << r.sendTime << r.ts << r.body; }
const sox::Unpack& operator>>(const sox::Unpack& up, StoreMsgItem& r) {
  return up >> r.senderId >> r.sendTime >> r.ts >> r.body;
}
sox::Pack& operator<<(sox::Pack& pk, const StoreGroupRecord& r) {
  return pk << r.gid << r.value1 << r.value2 << r.value3 << r.text;
}
const sox::Unpack& operator>>(const sox::Unpack& up, StoreGroupRecord& r) {
  return up >> r.gid >> r.value1 >> r.value2 >> r.value3 >> r.text;
}
sox::Pack& operator<<(sox::Pack& pk, const StoreGroupRecord2& r) {
  return pk << r.gid << r.value1 << r.value2 << r.value3 << r.text << r.value4 << r.value5;
}
const sox::Unpack& operator>>(const sox::Unpack& up, StoreGroupRecord2& r) {
  return up >> r.gid >> r.value1 >> r.value2 >> r.value3 >> r.text >> r.value4 >> r.value5;
}
sox::Pack& operator<<(sox::Pack& pk, const Uint32Triple& r) { return pk << r.first << r.second << r.third; }
const sox::Unpack& operator>>(const sox::Unpack& up, Uint32Triple& r) { return up >> r.first >> r.second >> r.third; }

namespace search {

// The map is written as a u32 count, then each key with its vector as a u32 count plus items; the
// text is written as a u16 length plus bytes, e.g. "ab" becomes 0200 6162.
void GTopicSearchReq::marshal(sox::Pack& pk) const { pk << lists << p1 << text << p2 << p3 << p4 << p5 << p6 << p7; }
void GTopicSearchReq::unmarshal(const sox::Unpack& up) { up >> lists >> p1 >> text >> p2 >> p3 >> p4 >> p5 >> p6 >> p7; }

void GTopicMsgListReq::marshal(sox::Pack& pk) const { pk << p1 << p2 << gid << p3 << p4 << p5; }
void GTopicMsgListReq::unmarshal(const sox::Unpack& up) { up >> p1 >> p2 >> gid >> p3 >> p4 >> p5; }

void GChatMsgListReq::marshal(sox::Pack& pk) const { pk << p1 << gid << p2 << p3 << p4; }
void GChatMsgListReq::unmarshal(const sox::Unpack& up) { up >> p1 >> gid >> p2 >> p3 >> p4; }

void GTopicListReq::marshal(sox::Pack& pk) const { pk << p1 << gid << p2 << p3 << p4; }
void GTopicListReq::unmarshal(const sox::Unpack& up) { up >> p1 >> gid >> p2 >> p3 >> p4; }

void GTopicMsgCountReq::marshal(sox::Pack& pk) const { pk << p1 << p2 << gid << p3 << p4 << p5 << p6; }
void GTopicMsgCountReq::unmarshal(const sox::Unpack& up) { up >> p1 >> p2 >> gid >> p3 >> p4 >> p5 >> p6; }

void GroupByNameReq::marshal(sox::Pack& pk) const { pk << name << p1 << p2; }
void GroupByNameReq::unmarshal(const sox::Unpack& up) { up >> name >> p1 >> p2; }

void GroupByNameReq2::marshal(sox::Pack& pk) const { pk << name << p1 << p2 << p3 << p4; }
void GroupByNameReq2::unmarshal(const sox::Unpack& up) { up >> name >> p1 >> p2 >> p3 >> p4; }

void GMemberSumReq::marshal(sox::Pack& pk) const { pk << context << gids; }
void GMemberSumReq::unmarshal(const sox::Unpack& up) { up >> context >> gids; }

void GTopicSearchRes::marshal(sox::Pack& pk) const { pk << a1 << records; }
void GTopicSearchRes::unmarshal(const sox::Unpack& up) { up >> a1 >> records; }

void GTopicMsgListRes::marshal(sox::Pack& pk) const { pk << a1 << a2 << a3 << a4 << a5 << items; }
void GTopicMsgListRes::unmarshal(const sox::Unpack& up) { up >> a1 >> a2 >> a3 >> a4 >> a5 >> items; }

void GChatMsgListRes::marshal(sox::Pack& pk) const { pk << a1 << a2 << a3 << a4 << items; }
void GChatMsgListRes::unmarshal(const sox::Unpack& up) { up >> a1 >> a2 >> a3 >> a4 >> items; }

void GChatMsgGetRes::marshal(sox::Pack& pk) const { pk << a1 << page << fid << gid << items; }
void GChatMsgGetRes::unmarshal(const sox::Unpack& up) { up >> a1 >> page >> fid >> gid >> items; }

void GTopicListRes::marshal(sox::Pack& pk) const { pk << a1 << a2 << ids; }
void GTopicListRes::unmarshal(const sox::Unpack& up) { up >> a1 >> a2 >> ids; }

void GTopicMsgCountRes::marshal(sox::Pack& pk) const { pk << a1 << a2 << a3 << a4 << a5; }
void GTopicMsgCountRes::unmarshal(const sox::Unpack& up) { up >> a1 >> a2 >> a3 >> a4 >> a5; }

void GroupByIdRes::marshal(sox::Pack& pk) const { pk << result << record; }
void GroupByIdRes::unmarshal(const sox::Unpack& up) { up >> result >> record; }

void GroupByNameRes::marshal(sox::Pack& pk) const { pk << result << records; }
void GroupByNameRes::unmarshal(const sox::Unpack& up) { up >> result >> records; }

void GroupByNameRes2::marshal(sox::Pack& pk) const { pk << result << a1 << context << records; }
void GroupByNameRes2::unmarshal(const sox::Unpack& up) { up >> result >> a1 >> context >> records; }
void GChatMsgGetReq::marshal(sox::Pack& pk) const { pk << fid << gid << page << p1 << p2 << p3; }
// The sixth field is read only when at least 4 bytes remain; an answer without it leaves p3 at 0.
// marshal always writes it.
void GChatMsgGetReq::unmarshal(const sox::Unpack& up) {
  up >> fid >> gid >> page >> p1 >> p2;
  p3 = 0;
  if (up.size() >= 4) up >> p3;
}

void GChatMsgGetZipRes::marshal(sox::Pack& pk) const {
  // The plain fields are sliced out of this object and serialized on their own, so the zipped body
  // carries exactly a GChatMsgGetRes.
  const GChatMsgGetRes& plain = *this;
  PushZippedBody(pk, sox::PacketToString(GChatMsgGetRes(plain)), 1);
}

void GChatMsgGetZipRes::unmarshal(const sox::Unpack& up) {
  // The base fields are read from the inflated bytes, not from `up`, so inside the compression
  // their layout is the plain page's.
  const std::string plain = PopZippedBody(up);
  sox::Unpack inner(plain.data(), plain.size());
  GChatMsgGetRes::unmarshal(inner);
}

// gid 5, fid 6, page 2 give "gid(5)-fid(6)-page(2)". DoGChatMsgGet and OnGChatMsgGetRes must build
// the same key, or the watch is never cleared.
std::string PageKey(uint32_t gid, uint32_t fid, uint32_t page) {
  return "gid(" + std::to_string(gid) + ")-fid(" + std::to_string(fid) + ")-page(" + std::to_string(page) + ")";
}

const FormTable<CSearchAction>& CSearchAction::GetFormTable() {
  using T = FormTable<CSearchAction>;
  // Built once on first call. It maps each answer URI to its handler; the plain page (8503) and
  // the compressed page (32823) both end in OnGChatMsgGetRes. The member-count request URI is only
  // sent, never registered.
  static const T table{
      T::row<fpt_fun_vc, &CSearchAction::OnGTopicSearchRes>(kUriGTopicSearch),
      T::row<fpt_fun_vc, &CSearchAction::OnGTopicMsgListRes>(kUriGTopicMsgList),
      T::row<fpt_fun_vc, &CSearchAction::OnGChatMsgListRes>(kUriGChatMsgList),
      T::row<fpt_fun_vc, &CSearchAction::OnGChatMsgGetRes>(kUriGChatMsgGet),
      T::row<fpt_fun_vc, &CSearchAction::OnGChatMsgGetZipRes>(kUriGChatMsgGetZip),
      T::row<fpt_fun_vc, &CSearchAction::OnGTopicListRes>(kUriGTopicList),
      T::row<fpt_fun_vc, &CSearchAction::OnGTopicMsgCountRes>(kUriGTopicMsgCount),
      T::row<fpt_fun_vc, &CSearchAction::OnGetGrpByIdRes>(kUriGrpById),
      T::row<fpt_fun_vc, &CSearchAction::OnGetGrpByNameRes>(kUriGrpByName),
      T::row<fpt_fun_vc, &CSearchAction::OnGetGrpByIdRes2>(kUriGrpById2),
      T::row<fpt_fun_vc, &CSearchAction::OnGetGrpByNameRes2>(kUriGrpByName2),
      T::row<fpt_fun_vc, &CSearchAction::OnGetGMemberSumDBDRes>(kUriGMemberSumRes),
  };
  return table;
}

void CSearchAction::ToGroups(uint32_t uri, const sox::Marshallable& packet, uint32_t gid) {
  // The envelope targets one gid and service 55 only.
  if (routes_ != nullptr) routes_->SendToServices({gid}, {kStoreService}, uri, packet);
}

void CSearchAction::ToTcp(uint32_t uri, const sox::Marshallable& packet) {
  if (routes_ != nullptr) routes_->SendByTcp(uri, packet);
}

// Unlike the list requests, the search is not tied to one group and goes over the TCP link.
void CSearchAction::DoGTopicSearch(const GTopicSearchQuery& q) {
  ModuleLog::Write(1, "[CSearchAction::DoGTopicSearch] ");
  GTopicSearchReq req;
  req.lists = q.lists;
  req.p1 = q.p1;
  req.text = q.text;
  req.p2 = q.p2;
  req.p3 = q.p3;
  req.p4 = q.p4;
  req.p5 = q.p5;
  req.p6 = q.p6;
  req.p7 = q.p7;
  ToTcp(kUriGTopicSearch, req);
}

void CSearchAction::DoGTopicMsgList(uint32_t p1, uint32_t p2, uint32_t gid, uint64_t p3, uint64_t p4, uint32_t p5) {
  ModuleLog::Write(1, "[CSearchAction::DoGTopicMsgList] ");
  GTopicMsgListReq req;
  req.p1 = p1;
  req.p2 = p2;
  req.gid = gid;
  req.p3 = p3;
  req.p4 = p4;
  req.p5 = p5;
  ToGroups(kUriGTopicMsgList, req, gid);
}

void CSearchAction::DoGChatMsgList(uint32_t p1, uint32_t gid, uint64_t p2, uint64_t p3, uint32_t p4) {
  ModuleLog::Write(1, "[CSearchAction::DoGChatMsgList] ");
  GChatMsgListReq req;
  req.p1 = p1;
  req.gid = gid;
  req.p2 = p2;
  req.p3 = p3;
  req.p4 = p4;
  ToGroups(kUriGChatMsgList, req, gid);
}

void CSearchAction::DoGChatMsgGet(uint32_t fid, uint32_t gid, uint32_t page, uint32_t p1, uint32_t p2) {
  ModuleLog::Write(1, "[CSearchAction::DoGChatMsgGet] ");
  GChatMsgGetReq req;
  req.fid = fid;
  req.gid = gid;
  req.page = page;
  req.p1 = p1;
  req.p2 = p2;
  // Requests always go out with 1 in the sixth field, whatever the caller passes.
  req.p3 = 1;
  // The monitor is armed after sending even when routes_ is null and nothing was sent.
  if (routes_ != nullptr) routes_->SlotDispatchAuto(kUriGChatMsgGet, req, gid, kStoreService);
  // Two watches per page: a 60 s countdown on the URI, and a 5000 ms entry of kind 8 under the
  // page key.
  if (imreqtimeout::CIMReqTimeout* m = monitor_.get()) {
    m->AddUriTimeout(kUriGChatMsgGet, kPageUriSeconds);
    m->SetTimeout(kPageTimeoutKind, PageKey(gid, fid, page), kPageTimeoutMs);
  }
}

void CSearchAction::DoGTopicList(uint32_t p1, uint32_t gid, uint32_t p2, uint32_t p3, uint32_t p4) {
  ModuleLog::Write(1, "[CSearchAction::DoGTopicList] ");
  GTopicListReq req;
  req.p1 = p1;
  req.gid = gid;
  req.p2 = p2;
  req.p3 = p3;
  req.p4 = p4;
  ToGroups(kUriGTopicList, req, gid);
}

void CSearchAction::DoGTopicMsgCount(uint32_t p1, uint32_t p2, uint32_t gid, uint64_t p3, uint64_t p4, uint32_t p5,
                                     uint32_t p6) {
  ModuleLog::Write(1, "[CSearchAction::DoGTopicMsgCount] ");
  GTopicMsgCountReq req;
  req.p1 = p1;
  req.p2 = p2;
  req.gid = gid;
  req.p3 = p3;
  req.p4 = p4;
  req.p5 = p5;
  req.p6 = p6;
  ToGroups(kUriGTopicMsgCount, req, gid);
}

void CSearchAction::DoGetGrpById(uint32_t id) {
  ModuleLog::Write(1, "[CSearchAction::DoGetGrpById] ");
  // The id travels as a single u32, e.g. 1000 as E8030000.
  ToTcp(kUriGrpById, Uint32Packet(id));
}

void CSearchAction::DoGetGrpByName(const std::string& name, uint32_t p1, uint32_t p2) {
  ModuleLog::Write(1, "[CSearchAction::DoGetGrpByName] ");
  GroupByNameReq req;
  req.name = name;
  req.p1 = p1;
  req.p2 = p2;
  ToTcp(kUriGrpByName, req);
}

void CSearchAction::DoGetGrpById2(uint32_t id) {
  ModuleLog::Write(1, "[CSearchAction::DoGetGrpById2] ");
  ToTcp(kUriGrpById2, Uint32Packet(id));
}

void CSearchAction::DoGetGrpByName2(const std::string& name, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) {
  ModuleLog::Write(1, "[CSearchAction::DoGetGrpByName2] ");
  GroupByNameReq2 req;
  req.name = name;
  req.p1 = p1;
  req.p2 = p2;
  req.p3 = p3;
  req.p4 = p4;
  ToTcp(kUriGrpByName2, req);
}

void CSearchAction::OnGTopicSearchRes(const GTopicSearchRes& res) {
  // The answer is copied because watcher slots take non-const references; a watcher that changes
  // its arguments cannot alter `res`.
  GTopicSearchRes r = res;
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGTopicSearch, r.a1, r.records);
}

void CSearchAction::OnGTopicMsgListRes(const GTopicMsgListRes& res) {
  GTopicMsgListRes r = res;
  // The slot receives the scalars in reverse field order: a1, a5, a4, a3, a2.
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGTopicMsgList, r.a1, r.a5, r.a4, r.a3, r.a2, r.items);
}

void CSearchAction::OnGChatMsgListRes(const GChatMsgListRes& res) {
  GChatMsgListRes r = res;
  // As with the topic list, after a1 the scalars go in reverse order: a4, a3, a2.
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGChatMsgList, r.a1, r.a4, r.a3, r.a2, r.items);
}

void CSearchAction::OnGChatMsgGetRes(const GChatMsgGetRes& res) {
  // The URI countdown is removed on any page answer, but only the key built from the answer's own
  // gid, fid and page is unset; an answer for another page leaves the requested key armed.
  if (imreqtimeout::CIMReqTimeout* m = monitor_.get()) {
    m->RemoveUriTimeout(kUriGChatMsgGet);
    m->UnSetTimeout(kPageTimeoutKind, PageKey(res.gid, res.fid, res.page), 1);
  }
  GChatMsgGetRes r = res;
  // The slot takes gid before fid, the reverse of their field order.
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGChatMsgGet, r.a1, r.page, r.gid, r.fid, r.items);
}

void CSearchAction::OnGTopicListRes(const GTopicListRes& res) {
  GTopicListRes r = res;
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGTopicList, r.a1, r.a2, r.ids);
}

void CSearchAction::OnGTopicMsgCountRes(const GTopicMsgCountRes& res) {
  GTopicMsgCountRes r = res;
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGTopicMsgCount, r.a1, r.a2, r.a3, r.a4, r.a5);
}

void CSearchAction::OnGetGrpByIdRes(const GroupByIdRes& res) {
  GroupByIdRes r = res;
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGetGrpById, r.result, r.record);
  // Watchers hear every answer first; the member count is asked only for result 200 with a nonzero
  // gid.
  if (res.result != 200 || res.record.gid == 0) return;
  ModuleLog::Write(1, "[CSearchAction::OnGetGrpByIdRes] Require member num of gid(%u)!", res.record.gid);
  GMemberSumReq req;
  // Context is fixed at 1 here; for gid 77 the body is 01000000 01000000 4D000000 (context, count,
  // gid).
  req.context = 1;
  req.gids.insert(res.record.gid);
  ToTcp(kUriGMemberSumReq, req);
}

void CSearchAction::OnGetGrpByNameRes(const GroupByNameRes& res) {
  GroupByNameRes r = res;
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGetGrpByName, r.result, r.records);
}

void CSearchAction::OnGetGrpByIdRes2(const GroupByIdRes& res) {
  // The second by-id form only forwards its answer and never asks for member counts.
  GroupByIdRes r = res;
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGetGrpById2, r.result, r.record);
}

void CSearchAction::OnGetGrpByNameRes2(const GroupByNameRes2& res) {
  GroupByNameRes2 r = res;
  // Watchers hear the answer even when it is empty or not 200; the follow-up comes after.
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGetGrpByName2, r.result, r.a1, r.context, r.records);
  if (res.result != 200 || res.records.empty()) return;
  ModuleLog::Write(1, "[CSearchAction::OnGetGrpByNameRes2] Require member num of (%u) groups!",
                   static_cast<uint32_t>(res.records.size()));
  GMemberSumReq req;
  req.context = res.context;
  // The set sorts the ids and drops repeats: records 9, 9, 3 give gids {3, 9}, a count of 2.
  for (const StoreGroupRecord2& g : res.records) req.gids.insert(g.gid);
  ToTcp(kUriGMemberSumReq, req);
}

void CSearchAction::OnGetGMemberSumDBDRes(const Uint32WithMapPacket& res) {
  Uint32WithMapPacket r = res;
  watcher_detail::Forward(watchers_, &CSearchActionWatcher::onGMemberSum, r.value, r.values);
  // A single entry logs its gid and count; any other size, zero included, logs only the number of
  // groups.
  if (res.values.size() == 1) {
    ModuleLog::Write(1, "[CSearchAction::OnGetGMemberSumDBDRes] gid(%u) has (%u) members!", res.values.begin()->first,
                     res.values.begin()->second);
  } else {
    ModuleLog::Write(1, "[CSearchAction::OnGetGMemberSumDBDRes] get member num of (%u) groups!",
                     static_cast<uint32_t>(res.values.size()));
  }
}

}  // namespace search
}  // namespace protocol
