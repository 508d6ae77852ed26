/*
 * Sends group and folder chat messages and handles what the group servers send back. SendChatMsg
 * puts each message on TCP and the best UDP link, then hands it to timer_, which later calls
 * SendChatMsgRetry and finally ReportTimeout; it also arms the request time-out monitor. The
 * answer handlers clear that monitor through answered and drop the message from timer_. Incoming
 * messages pass manager_'s duplicate check before reaching the watchers, and statistics probes are
 * only acknowledged. History, latest and activity queries go out through routes_ and return
 * through the form table. OnOnline resends the group subscriptions after each reconnection of UDP
 * link 3, and Reset returns the duplicate, retry and first-online state to their start.
 */
#include "groups/gchat_msg_cache.h"

#include <cinttypes>
#include <map>
#include <set>
#include <vector>

#include "buddies/recent_conn_list.h"
#include "chat/chat_records.h"
#include "engine/module_log.h"
#include "groups/ginfo_store.h"
#include "groups/group_list.h"
#include "groups/group_subscription.h"
#include "login/req_timeout.h"
#include "platform/strand/strand.h"

namespace protocol::gmsgcache {
namespace {

// Function names written into the log lines.
constexpr const char* kSend = "protocol::gmsgcache::CGChatMsgCache::SendChatMsg";
constexpr const char* kRetry = "protocol::gmsgcache::CGChatMsgCache::SendChatMsgRetry";
constexpr const char* kRes = "protocol::gmsgcache::CGChatMsgCache::OnGChatMsgRes";
constexpr const char* kAuth = "protocol::gmsgcache::CGChatMsgCache::OnGChatMsgAuthRes";
constexpr const char* kBan = "protocol::gmsgcache::CGChatMsgCache::OnGChatMsgBanRes";
constexpr const char* kMsg = "protocol::gmsgcache::CGChatMsgCache::OnGChatMsg";
constexpr const char* kOnline = "protocol::gmsgcache::CGChatMsgCache::OnOnline";
// A retry whose send count is a multiple of this also goes over TCP.
constexpr uint32_t kResendOnTcpEvery = 3;

// Key of a latest-list time-out, one per group and folder: gid 7 and fid 9 give "gid(7)-fid(9)".
std::string LatestKey(uint32_t gid, uint32_t fid) {
  return "gid(" + std::to_string(gid) + ")-fid(" + std::to_string(fid) + ")";
}

}  // namespace

// Extends the latest-list key with the sequence number, so gid 7, fid 9, seqId 3 give
// "gid(7)-fid(9)-seqid(3)", one key per message.
std::string GChatMsgKey(uint32_t gid, uint32_t fid, uint32_t seqId) {
  return LatestKey(gid, fid) + "-seqid(" + std::to_string(seqId) + ")";
}

CGChatMsgCache::CGChatMsgCache() = default;
CGChatMsgCache::~CGChatMsgCache() = default;

const FormTable<CGChatMsgCache>& CGChatMsgCache::GetFormTable() {
  using T = FormTable<CGChatMsgCache>;
  // Both latest-list URIs reach OnGetLatestChatMsgRes; the zip row names GChatLatestZipRes as the
  // packet to unpack.
  static const T table{
      T::row<fpt_fun_vc, &CGChatMsgCache::OnGChatMsgRes>(kUriGChatMsgRes),
      T::row<fpt_fun_vc, &CGChatMsgCache::OnGChatMsgAuthRes>(kUriGChatMsgAuthRes),
      T::row<fpt_fun_vc, &CGChatMsgCache::OnGChatMsgBanRes>(kUriGChatMsgBanRes),
      T::row<fpt_fun_vc, &CGChatMsgCache::OnGChatMsg>(kUriGChatMsgNotify),
      T::row<fpt_fun_vc, &CGChatMsgCache::onGetGChatPopInfoRes>(kUriGChatPopInfoRes),
      T::row<fpt_fun_vc, &CGChatMsgCache::OnGetGChatMsgRecentRes>(kUriGChatRecentRes),
      T::row<fpt_fun_vc, &CGChatMsgCache::OnGetLatestChatMsgRes>(kUriGChatLatestRes),
      T::row<fpt_fun_vc, &CGChatMsgCache::OnGetLatestChatMsgRes, GChatLatestZipRes>(kUriGChatLatestZipRes),
      T::row<fpt_fun_vc, &CGChatMsgCache::OnGetGrpFldActivityListRes>(kUriGrpFldActivityRes),
  };
  return table;
}

void CGChatMsgCache::sendOn(GChatMsgReq& msg, uint32_t channel) {
  // The tag is written even when no routes are set, and each call overwrites the previous one, so
  // after SendChatMsg the message carries the UDP tag.
  im::SetChatChannelTag(msg.channelTag, channel);
  if (routes_ == nullptr) return;
  if (channel == im::kChannelTcp) {
    routes_->SendByTcp(kUriGChatMsg, msg);
  } else {
    routes_->SendByBestUdpLink(kUriGChatMsg, msg);
  }
}

void CGChatMsgCache::SendChatMsg(uint32_t gid, uint32_t fid, uint32_t seqId, const MsgTextRecord& body) {
  // The folder joins the recent list before anything is sent, even with no routes.
  if (recent_ != nullptr) recent_->addRecentFolder(gid, fid);
  GChatMsgReq msg;
  msg.gid = gid;
  msg.fid = fid;
  msg.seqId = seqId;
  msg.body = body;
  // A send count of 0 marks the first send; SendChatMsgRetry picks its channels from this count.
  msg.setSendCount(0);
  sendOn(msg, im::kChannelTcp);
  sendOn(msg, im::kChannelBestUdp);
  ModuleLog::Write(1, "[%s] using TCP and MulUDP. gid=%u,fid=%u,seqid=%u", kSend, gid, fid, seqId);
  timer_.Add(msg);
  // The monitor is optional: without one, no countdown or keyed time-out is set, and answered does
  // nothing either.
  if (imreqtimeout::CIMReqTimeout* m = monitor()) {
    m->AddUriTimeout(kUriGChatMsgNotify, kUriCountdownSeconds);
    m->SetTimeout(kMsgTimeoutKind, GChatMsgKey(gid, fid, seqId), kMsgTimeoutMs);
  }
}

void CGChatMsgCache::SendChatMsgRetry(GChatMsgReq& msg) {
  // With kResendOnTcpEvery at 3, counts 3 and 6 resend on TCP and UDP, while 1, 2, 4 and 5 use UDP
  // only; 0 would also pick TCP.
  const bool withTcp = msg.sendCount() % kResendOnTcpEvery == 0;
  if (withTcp) sendOn(msg, im::kChannelTcp);
  sendOn(msg, im::kChannelBestUdp);
  ModuleLog::Write(1, withTcp ? "[%s] use TCP and MulUDP. gid=%u,fid=%u,seqid=%u,num=%u"
                              : "[%s] use MulUDP. gid=%u,fid=%u,seqid=%u,num=%u",
                   kRetry, msg.gid, msg.fid, msg.seqId, static_cast<uint32_t>(msg.sendCount()));
}

// Tells the server over TCP which UDP link address the lost message used, then hands the message
// to the watchers as timed out.
void CGChatMsgCache::ReportTimeout(const GChatMsgReq& msg) {
  GChatTimeoutReport report;
  report.gid = msg.gid;
  report.fid = msg.fid;
  // No link 3 gives an empty text, which reads as INADDR_NONE.
  report.linkIp = strand::TextToIp(routes_ != nullptr ? routes_->GetLinkIp(kUdpRoute) : std::string());
  report.seqId = msg.seqId;
  if (routes_ != nullptr) routes_->SendByTcp(kUriGChatTimeoutReport, report);
  uint32_t gid = msg.gid, fid = msg.fid, seqId = msg.seqId;
  MsgTextRecord body = msg.body;
  watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGChatMsgTimeout, gid, fid, seqId, body);
}

// Undoes both time-outs that SendChatMsg arms: the URI countdown and the keyed time-out of this
// message.
void CGChatMsgCache::answered(uint32_t gid, uint32_t fid, uint32_t seqId) {
  if (imreqtimeout::CIMReqTimeout* m = monitor()) {
    m->RemoveUriTimeout(kUriGChatMsgNotify);
    m->UnSetTimeout(kMsgTimeoutKind, GChatMsgKey(gid, fid, seqId), 1);
  }
}

void CGChatMsgCache::OnGChatMsgRes(const GChatMsgRes& res) {
  // The monitor and timer are cleared before the duplicate check, so a repeated answer still stops
  // retries for that fid and seqId.
  answered(res.gid, res.fid, res.seqId);
  timer_.DelFromManager(res.fid, res.seqId);
  // The channel tag packs the channel type into its low byte and a count into the next byte:
  // 0x0203 gives type 3 and num 2.
  const uint32_t type = res.channelTag & 0xFF;
  const uint32_t num = (res.channelTag >> 8) & 0xFF;
  // manager_ lets through only the first answer for a fid and seqId; later ones are only logged.
  if (!manager_.IsNewSendRes(res.fid, res.seqId)) {
    ModuleLog::Write(1,
                     "[%s] duplicate resp. gid=%d,fid=%d,seq=%d,sendTime=%d,timestamp=%" PRIu64 ",type=%u,num=%u.",
                     kRes, static_cast<int>(res.gid), static_cast<int>(res.fid), static_cast<int>(res.seqId),
                     static_cast<int>(res.sendTime), res.timestamp, type, num);
    return;
  }
  ModuleLog::Write(1, "[%s] gid=%u,fid=%u,seq=%u,sendTime=%u,timestamp=%" PRIu64 ",type=%u,num=%u.", kRes, res.gid,
                   res.fid, res.seqId, res.sendTime, res.timestamp, type, num);
  uint32_t gid = res.gid, fid = res.fid, seqId = res.seqId, sendTime = res.sendTime;
  uint64_t timestamp = res.timestamp;
  watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGChatMsgRes, gid, fid, seqId, sendTime, timestamp);
}

void CGChatMsgCache::OnGChatMsgAuthRes(const GChatMsgAuthRes& res) {
  answered(res.gid, res.fid, res.seqId);
  // Only the three known verdicts stop retries; each still clears the monitor through answered
  // above.
  uint32_t gid = res.gid, fid = res.fid;
  switch (res.result) {
    case GChatMsgAuthRes::kBanned:
      timer_.DelFromManager(res.fid, res.seqId);
      watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGChatBanned, gid, fid);
      ModuleLog::Write(1, "[%s] Banned to post. gid=%u,fid=%u,seqId=%u", kAuth, res.gid, res.fid, res.seqId);
      return;
    case GChatMsgAuthRes::kAd:
      timer_.DelFromManager(res.fid, res.seqId);
      ModuleLog::Write(1, "[%s] AD. gid=%u,fid=%u,seqId=%u", kAuth, res.gid, res.fid, res.seqId);
      return;
    case GChatMsgAuthRes::kAdminMode:
      timer_.DelFromManager(res.fid, res.seqId);
      watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGChatAdminMode, gid, fid);
      ModuleLog::Write(1, "[%s] ENUM_ADMIN_MODE. gid=%u,fid=%u,seqId=%u", kAuth, res.gid, res.fid, res.seqId);
      return;
    default:
      return;  // an unknown verdict leaves the message pending
  }
}

void CGChatMsgCache::OnGChatMsgBanRes(const GChatMsgBanRes& res) {
  answered(res.gid, res.fid, res.seqId);
  timer_.DelFromManager(res.fid, res.seqId);
  uint32_t gid = res.gid, fid = res.fid, banValue = res.banValue;
  watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGChatTempBanned, gid, fid, banValue);
  ModuleLog::Write(1, "[%s] Temporary banned to post. gid=%u,fid=%u,seqId=%u", kBan, res.gid, res.fid, res.seqId);
}

void CGChatMsgCache::OnGChatMsg(const GChatMsgNotify& msg) {
  // A nonzero statTs marks a statistics probe: it is acknowledged, never forwarded to the watchers
  // and never checked for duplicates.
  if (msg.statTs != 0) {
    ModuleLog::Write(1, "[%s] Stat pkt,ts=%" PRIu64 ". gid=%u,fid=%u,f:%u", kMsg, msg.statTs, msg.gid, msg.fid,
                     static_cast<uint32_t>(msg.statRoute));
    GChatStatAck ack;
    ack.gid = msg.gid;
    ack.fid = msg.fid;
    ack.seqId = msg.seqId;
    ack.sendTime = msg.sendTime;
    ack.statTs = msg.statTs;
    if (routes_ == nullptr) return;
    // statRoute 1 sends the ack to kStatService by group; any other value uses the best UDP link.
    if (msg.statRoute == 1) {
      routes_->SendToServices({msg.gid}, {kStatService}, kUriGChatStatAck, ack);
    } else {
      routes_->SendByBestUdpLink(kUriGChatStatAck, ack);
    }
    return;
  }
  // The user's own messages coming back from the group are dropped before the duplicate check, so
  // they never enter manager_.
  if (msg.senderId == myUid_) return;
  // Duplicates are keyed by folder, sender and sequence number.
  if (!manager_.IsNewGroupMsg(msg.fid, msg.senderId, msg.seqId)) {
    ModuleLog::Write(1, "[%s] Duplicated msg. SenderId=%u,sendTime=%u,ts=%" PRIu64 ",gid=%u,fid=%u", kMsg,
                     msg.senderId, msg.sendTime, msg.timestamp, msg.gid, msg.fid);
    return;
  }
  uint32_t senderId = msg.senderId, sendTime = msg.sendTime, gid = msg.gid, fid = msg.fid;
  uint64_t timestamp = msg.timestamp;
  MsgTextRecord body = msg.body;
  watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGChatMsg, senderId, sendTime, timestamp, gid, fid,
                          body);
  ModuleLog::Write(1, "[%s] SenderId=%u,sendTime=%u,ts=%" PRIu64 ",gid=%u,fid=%u", kMsg, msg.senderId, msg.sendTime,
                   msg.timestamp, msg.gid, msg.fid);
}

void CGChatMsgCache::GetGChatPopInfo(uint32_t gid, uint32_t fid) {
  GChatIdPair req;
  req.gid = gid;
  req.fid = fid;
  // Only this query and the latest list arm a countdown; the recent and activity queries have no
  // time-out.
  if (routes_ != nullptr) routes_->SlotDispatchAuto(kUriGChatPopInfoReq, req, gid, kHistoryService);
  if (imreqtimeout::CIMReqTimeout* m = monitor()) m->AddUriTimeout(kUriGChatPopInfoReq, kUriCountdownSeconds);
  ModuleLog::Write(1, "[%s] gid=%u,fid=%u", "protocol::gmsgcache::CGChatMsgCache::GetGChatPopInfo", gid, fid);
}

void CGChatMsgCache::onGetGChatPopInfoRes(const GChatPopInfoRes& res) {
  // The countdown is cleared by URI only, with no gid or fid.
  if (imreqtimeout::CIMReqTimeout* m = monitor()) m->RemoveUriTimeout(kUriGChatPopInfoReq);
  uint32_t gid = res.gid, fid = res.fid;
  GChatPopInfo info{res.sum, res.updateTime};
  watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGChatPopInfo, gid, fid, info);
  ModuleLog::Write(1, "[%s] gid=%u,fid=%u,sum=%u,updatetime=%u",
                   "protocol::gmsgcache::CGChatMsgCache::onGetGChatPopInfoRes", res.gid, res.fid, res.sum,
                   res.updateTime);
}

void CGChatMsgCache::GetGChatMsgRecent(uint32_t gid, uint32_t fid, const GChatRecentQuery& query) {
  GChatRecentReq req;
  req.gid = gid;
  req.fid = fid;
  req.query = query;
  if (routes_ != nullptr) routes_->SlotDispatchAuto(kUriGChatRecentReq, req, gid, kHistoryService);
  ModuleLog::Write(1, "[%s] gid=%u,fid=%u", "protocol::gmsgcache::CGChatMsgCache::GetGChatMsgRecent", gid, fid);
}

void CGChatMsgCache::OnGetGChatMsgRecentRes(const GChatRecentRes& res) {
  GChatRecentResult result;
  result.gid = res.gid;
  result.fid = res.fid;
  result.resultValue = res.resultValue;
  result.records.reserve(res.records.size());
  for (const GChatHistoryRecord& r : res.records) {
    result.records.push_back({r.flag, r.senderId, r.sendTime, r.timestamp, r.body});
  }
  // The first and last timestamps follow the records' order as received; an empty list leaves them
  // at their defaults.
  if (!res.records.empty()) {
    result.lastTs = res.records.back().timestamp;
    result.firstTs = res.records.front().timestamp;
  }
  watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGChatMsgRecent, result);
  ModuleLog::Write(1, "[%s] gid=%u,fid=%u,#=%u", "protocol::gmsgcache::CGChatMsgCache::OnGetGChatMsgRecentRes",
                   res.gid, res.fid, static_cast<uint32_t>(res.records.size()));
}

void CGChatMsgCache::GetLatestChatMsgList(uint32_t gid, uint32_t fid, uint32_t count) {
  GChatLatestReq req;
  req.gid = gid;
  req.fid = fid;
  req.count = count;
  if (routes_ != nullptr) routes_->SlotDispatchAuto(kUriGChatLatestReq, req, gid, kHistoryService);
  if (imreqtimeout::CIMReqTimeout* m = monitor()) {
    // The countdown goes by 4148, not by the request's own URI.
    m->AddUriTimeout(kUriGChatLatestTimeout, kUriCountdownSeconds);
    // Keyed by group and folder without a sequence number, so a second request for the same pair
    // uses the same key.
    m->SetTimeout(kLatestTimeoutKind, LatestKey(gid, fid), kLatestTimeoutMs);
  }
  ModuleLog::Write(1, "[%s] gid=%u,fid=%u,#=%u", "protocol::gmsgcache::CGChatMsgCache::GetLatestChatMsgList", gid,
                   fid, count);
}

void CGChatMsgCache::OnGetLatestChatMsgRes(const GChatLatestRes& res) {
  // Runs for the plain and the zip answer alike, clearing the countdown and the keyed time-out
  // that GetLatestChatMsgList set.
  if (imreqtimeout::CIMReqTimeout* m = monitor()) {
    m->RemoveUriTimeout(kUriGChatLatestTimeout);
    m->UnSetTimeout(kLatestTimeoutKind, LatestKey(res.gid, res.fid), 1);
  }
  GChatLatestResult result;
  result.gid = res.gid;
  result.fid = res.fid;
  result.records.reserve(res.records.size());
  for (const GChatHistoryRecord& r : res.records) {
    result.records.push_back({r.senderId, r.sendTime, r.timestamp, r.body});
  }
  watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGChatMsgLatest, result);
  ModuleLog::Write(1, "[%s] gid=%u,fid=%u,#=%u", "protocol::gmsgcache::CGChatMsgCache::OnGetLatestChatMsgRes",
                   res.gid, res.fid, static_cast<uint32_t>(res.records.size()));
}

void CGChatMsgCache::GetGrpFldActivityList(uint32_t gid, uint32_t fid) {
  GChatIdPair req;
  req.gid = gid;
  req.fid = fid;
  // Unlike the history queries, this goes to kActivityService by group through SendToServices.
  if (routes_ != nullptr) routes_->SendToServices({gid}, {kActivityService}, kUriGrpFldActivityReq, req);
  ModuleLog::Write(1, "[%s]: gid=%u,fid=%u", "protocol::gmsgcache::CGChatMsgCache::GetGrpFldActivityList", gid,
                   fid);
}

void CGChatMsgCache::OnGetGrpFldActivityListRes(const GrpFldActivityRes& res) {
  uint32_t gid = res.gid, fid = res.fid;
  std::map<uint32_t, uint32_t> activity = res.activity;
  watcher_detail::Forward(watchers_, &IGChatMsgCacheWatcher::onGrpFldActivityList, gid, fid, activity);
  ModuleLog::Write(1, "[%s] gid=%u,fid=%u, active member num=%u",
                   "protocol::gmsgcache::CGChatMsgCache::OnGetGrpFldActivityListRes", res.gid, res.fid,
                   static_cast<uint32_t>(res.activity.size()));
}

void CGChatMsgCache::OnOnline(const uint32_t& linkId) {
  // Only UDP link 3 counts; the first online after construction or Reset is the first connection
  // and sends nothing.
  if (linkId != kUdpRoute) return;
  if (firstUdpOnline_) {
    ModuleLog::Write(1, "[%s] udp conn.", kOnline);
    firstUdpOnline_ = false;
    return;
  }
  ModuleLog::Write(1, "[%s] udp reconn.", kOnline);
  std::map<uint32_t, std::set<uint32_t>> subscriptions;
  // Each joined group subscribes to itself and to those of its folders the store marks as joined:
  // group 7 with folders 8 and 9, where only 9 is joined, gives ids {7, 9}. Without a store only
  // the group id is sent.
  if (groupList_ != nullptr) {
    for (uint32_t gid : groupList_->joinedGroups()) {
      std::set<uint32_t>& ids = subscriptions[gid];
      ids.insert(gid);
      if (store_ == nullptr) continue;
      if (const ginfo::CGInfoStore::FolderSet* folders = store_->GetFolderSet(gid)) {
        for (uint32_t fid : *folders) {
          if (store_->IsJoined(fid)) ids.insert(fid);
        }
      }
    }
  }
  // The sets are built even without routes, but nothing is then sent; otherwise one add packet per
  // group goes out in ascending gid order.
  if (routes_ == nullptr) return;
  for (const auto& [gid, ids] : subscriptions) {
    ginfo::GroupSubscription sub;
    sub.gid = gid;
    sub.op = ginfo::GroupSubscription::kAdd;
    sub.ids = ids;
    sub.channelKind = ginfo::GroupSubscription::kUdpChannel;
    routes_->SendByBestUdpLink(ginfo::GroupSubscription::uri, sub);
  }
}

void CGChatMsgCache::Reset() {
  manager_.Reset();
  timer_.Reset();
  // Makes the next online of link 3 count as a first connection again, so no subscriptions are
  // resent for it.
  firstUdpOnline_ = true;
}

}  // namespace protocol::gmsgcache
