/*
 * Packs and unpacks the store-topic request and answer records field by field, sends requests, and
 * hands decoded answers to every registered watcher. Count and read-report requests go out through
 * SendToServices to the store service with the own uid. The token and count-all requests go
 * through SlotDispatchAuto to the backend service and also arm a URI timeout. GetFormTable binds
 * the three answer URIs to their On* handlers; each handler logs, clears the matching timeout
 * where one was armed, and forwards copies of the answer fields to the watchers. Until SetRoutes
 * is given a non-null routes object, no request leaves.
 */
#include "groups/store_gtopic.h"

#include "engine/module_log.h"
#include "login/req_timeout.h"

namespace protocol::store {

// Field order here is the wire order. The vector goes out with its 32-bit count first, so (5, 6,
// {7, 8}) packs as five little-endian words.
void UserGTopicCountReq::marshal(sox::Pack& pk) const { pk << gid << fid << topicIds; }
void UserGTopicCountReq::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> topicIds; }

void UserGTopicCountRes::marshal(sox::Pack& pk) const { pk << gid << fid << counts; }
void UserGTopicCountRes::unmarshal(const sox::Unpack& up) { up >> gid >> fid >> counts; }

// head packs its three fields first, so each record is five consecutive 32-bit values on the wire.
void TopicReadRecord::marshal(sox::Pack& pk) const { pk << head << value4 << value5; }
void TopicReadRecord::unmarshal(const sox::Unpack& up) { up >> head >> value4 >> value5; }

void TopicsReadInfoReq::marshal(sox::Pack& pk) const { pk << records; }
void TopicsReadInfoReq::unmarshal(const sox::Unpack& up) { up >> records; }

void GTopicCountAllRes::marshal(sox::Pack& pk) const { pk << counts; }
void GTopicCountAllRes::unmarshal(const sox::Unpack& up) { up >> counts; }

// The table is built once on the first call and shared by every instance. Each row binds an answer
// URI to the handler the dispatcher calls with the decoded body. kUriTopicsRead has no row, so
// read reports get no answer handling here.
const FormTable<CStoreGTopic>& CStoreGTopic::GetFormTable() {
  using T = FormTable<CStoreGTopic>;
  static const T table{
      T::row<fpt_fun_vc, &CStoreGTopic::OnUserGTopicCountRes>(kUriTopicCount),
      T::row<fpt_fun_vc, &CStoreGTopic::OnGetTokenRes>(kUriToken),
      T::row<fpt_fun_vc, &CStoreGTopic::OnGTopicCountAllRes>(kUriCountAll),
  };
  return table;
}

void CStoreGTopic::DoUserGTopicCountReq(uint32_t gid, uint32_t fid, const std::vector<uint32_t>& topicIds) {
  ModuleLog::Write(1, "[CStoreGTopic::DoUserGTopicCountReq] Gid[%d]-Fid[%d]-Topic cnt[%d]", static_cast<int>(gid),
                   static_cast<int>(fid), static_cast<int>(topicIds.size()));
  UserGTopicCountReq req;
  req.gid = gid;
  req.fid = fid;
  req.topicIds = topicIds;
  // Without routes, the request is built and logged but dropped.
  if (routes_ != nullptr) routes_->SendToServices({myUid_}, {kStoreService}, kUriTopicCount, req);
}

void CStoreGTopic::DoSendTopicsReadInfo(const std::vector<TopicReadItem>& items) {
  ModuleLog::Write(1, "[CStoreGTopic::DoSendTopicsReadInfo] Uid[%d]-Topics read cnts[%d]", static_cast<int>(myUid_),
                   static_cast<int>(items.size()));
  TopicsReadInfoReq req;
  // Each item's first three values become the record head, so this copy must stay in step with
  // TopicReadRecord::marshal.
  req.records.reserve(items.size());
  for (const TopicReadItem& i : items) {
    TopicReadRecord r;
    r.head.first = i.value1;
    r.head.second = i.value2;
    r.head.third = i.value3;
    r.value4 = i.value4;
    r.value5 = i.value5;
    req.records.push_back(r);
  }
  if (routes_ != nullptr) routes_->SendToServices({myUid_}, {kStoreService}, kUriTopicsRead, req);
}

void CStoreGTopic::DoGetToken(uint32_t token) {
  // The token is a credential: the log keeps its place, not its value.
  ModuleLog::Write(1, "[CStoreGTopic::DoGetToken] uid=%u,token=%s", myUid_, "***");
  if (routes_ != nullptr) routes_->SlotDispatchAuto(kUriToken, Uint32Packet(token), myUid_, kBackendService);
  // The timeout is armed after dispatch and is cleared only by OnGetTokenRes.
  if (imreqtimeout::CIMReqTimeout* m = monitor_.get()) m->AddUriTimeout(kUriToken, kUriTimeoutSeconds);
}

void CStoreGTopic::DoGetGTopicCountAll(uint32_t lastTime, uint32_t version) {
  ModuleLog::Write(1, "[CStoreGTopic::DoGetGTopicCountAll] uid=%u,uLastTime=%u,uVersion=%u", myUid_, lastTime,
                   version);
  Uint32PairRecord req;
  req.first = lastTime;
  req.second = version;
  if (routes_ != nullptr) routes_->SlotDispatchAuto(kUriCountAll, req, myUid_, kBackendService);
  if (imreqtimeout::CIMReqTimeout* m = monitor_.get()) m->AddUriTimeout(kUriCountAll, kUriTimeoutSeconds);
}

void CStoreGTopic::OnUserGTopicCountRes(const UserGTopicCountRes& res) {
  ModuleLog::Write(1, "[CStoreGTopic::OnUserGTopicCountRes] Gid[%d]-Fid[%d]-Topic cnt[%d]", static_cast<int>(res.gid),
                   static_cast<int>(res.fid), static_cast<int>(res.counts.size()));
  uint32_t gid = res.gid;
  uint32_t fid = res.fid;
  // Copies are taken because the watcher callbacks receive non-const references, so a watcher can
  // change them without touching res.
  std::map<uint32_t, uint32_t> counts = res.counts;
  watcher_detail::Forward(watchers_, &CStoreGTopicWatcher::onUserGTopicCount, gid, fid, counts);
}

void CStoreGTopic::OnGetTokenRes(const Uint32Packet& res) {
  ModuleLog::Write(1, "[CStoreGTopic::OnGetTokenRes] bChecked:(%u)", res.value);
  if (imreqtimeout::CIMReqTimeout* m = monitor_.get()) m->RemoveUriTimeout(kUriToken);
  uint32_t checked = res.value;
  watcher_detail::Forward(watchers_, &CStoreGTopicWatcher::onGetToken, checked);
}

std::string CStoreGTopic::CountSummary(const std::map<uint32_t, Uint32PairRecord>& counts) {
  // The limit is tested before an entry is written, so exactly 50 entries print without the
  // ellipsis. ",..." appears only when a 51st entry exists, and the map yields entries in
  // ascending key order.
  constexpr size_t kMaxShown = 50;
  std::string text;
  size_t written = 0;
  for (const auto& [key, pair] : counts) {
    if (written == kMaxShown) {
      text += ",...";
      break;
    }
    if (written != 0) text += ",";
    // Key 0x10000001 with pair (2, 3) gives "1/2/3/": the mask keeps the low 28 bits, and every
    // entry ends in '/'.
    text += std::to_string(key & 0x0FFFFFFF) + "/" + std::to_string(pair.first) + "/" + std::to_string(pair.second) +
            "/";
    ++written;
  }
  return text;
}

void CStoreGTopic::OnGTopicCountAllRes(const GTopicCountAllRes& res) {
  // The summary serves only the log; watchers still receive the full, unmasked keys.
  const std::string summary = CountSummary(res.counts);
  ModuleLog::Write(1, "[CStoreGTopic::OnGTopicCountAllRes] mapTopicCount size:(%u) %s",
                   static_cast<uint32_t>(res.counts.size()), summary.c_str());
  if (imreqtimeout::CIMReqTimeout* m = monitor_.get()) m->RemoveUriTimeout(kUriCountAll);
  // Converted to std::pair because that is the type the watcher callback takes, by non-const
  // reference.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> counts;
  for (const auto& [key, pair] : res.counts) counts.emplace(key, std::make_pair(pair.first, pair.second));
  watcher_detail::Forward(watchers_, &CStoreGTopicWatcher::onGTopicCountAll, counts);
}

}  // namespace protocol::store
