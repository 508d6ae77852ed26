/*
 * Declares the store-service request and answer packets, the wire operators of their shared
 * records, the URI and timing constants, and CSearchAction, the object that serves
 * ISearchActionHost. Each packet is a struct from one macro, whose marshal and unmarshal in
 * search_action.cc follow the field order listed here. GetFormTable ties the answer URIs to the On
 * handlers for a dispatcher. Until SetRoutes is called the Do methods send nothing, and until a
 * monitor is set through reqTimeout() page requests go unwatched.
 */
#pragma once
// CSearchAction: the store service's searches and lists (service 55) and the
// member counts of groups found (service 70). Each request goes at once by
// its route (TCP request link, service envelope to [gid]/[55], or the retry
// manager for a history page); each answer goes to the observers field by
// field. A history page is watched by the request monitor under kind 8 and
// by the 60 s countdown of 8503. No other state. Host thread only.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chatcore/search_action.h"
#include "engine/form_table.h"
#include "engine/packet.h"
#include "engine/req_timeout_holder.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"
#include "groups/gchat_routes.h"

namespace protocol {

// Wire forms of the shared records, in field order.
sox::Pack& operator<<(sox::Pack& pk, const StoreMsgItem& r);
const sox::Unpack& operator>>(const sox::Unpack& up, StoreMsgItem& r);
sox::Pack& operator<<(sox::Pack& pk, const StoreGroupRecord& r);
const sox::Unpack& operator>>(const sox::Unpack& up, StoreGroupRecord& r);
sox::Pack& operator<<(sox::Pack& pk, const StoreGroupRecord2& r);
const sox::Unpack& operator>>(const sox::Unpack& up, StoreGroupRecord2& r);
sox::Pack& operator<<(sox::Pack& pk, const Uint32Triple& r);
const sox::Unpack& operator>>(const sox::Unpack& up, Uint32Triple& r);

namespace search {

// Each URI is (number << 8) | service: 20 * 256 + 55 = 5175, and 212 * 256 + 70 = 54342.
inline constexpr uint32_t kUriGTopicSearch = 5175;    // (20, 55)
inline constexpr uint32_t kUriGTopicMsgList = 5687;   // (22, 55)
inline constexpr uint32_t kUriGChatMsgList = 7735;    // (30, 55)
inline constexpr uint32_t kUriGChatMsgGet = 8503;     // (33, 55)
inline constexpr uint32_t kUriGChatMsgGetZip = 32823; // (128, 55)
inline constexpr uint32_t kUriGTopicList = 5943;      // (23, 55)
inline constexpr uint32_t kUriGTopicMsgCount = 6967;  // (27, 55)
inline constexpr uint32_t kUriGrpById = 7223;         // (28, 55)
inline constexpr uint32_t kUriGrpByName = 7479;       // (29, 55)
inline constexpr uint32_t kUriGrpById2 = 7991;        // (31, 55)
inline constexpr uint32_t kUriGrpByName2 = 8247;      // (32, 55)
inline constexpr uint32_t kUriGMemberSumReq = 54342;  // (212, 70)
inline constexpr uint32_t kUriGMemberSumRes = 54598;  // (213, 70)
inline constexpr uint32_t kStoreService = 55;
// Kind 8 holds the page keys with a 5000 ms timeout each; kPageUriSeconds is the 60 s countdown on
// the page URI.
inline constexpr uint32_t kPageTimeoutKind = 8;
inline constexpr uint32_t kPageTimeoutMs = 5000;
inline constexpr uint32_t kPageUriSeconds = 60;

// A packet of fields marshalled by one function pair; keeps the ten request
// and answer forms short.
#define CHATCORE_PACKET(Name, ...)                                       \
  struct Name : sox::Marshallable {                                      \
    void marshal(sox::Pack& pk) const override;                          \
    void unmarshal(const sox::Unpack& up) override;                      \
    __VA_ARGS__                                                          \
  }

// Fields are written in declaration order, so reordering them here changes the wire bytes.
CHATCORE_PACKET(GTopicSearchReq, std::map<uint32_t, std::vector<uint32_t>> lists; uint32_t p1 = 0;
                std::string text; uint32_t p2 = 0; uint32_t p3 = 0; uint32_t p4 = 0; uint32_t p5 = 0;
                uint32_t p6 = 0; uint32_t p7 = 0;);
CHATCORE_PACKET(GTopicMsgListReq, uint32_t p1 = 0; uint32_t p2 = 0; uint32_t gid = 0; uint64_t p3 = 0;
                uint64_t p4 = 0; uint32_t p5 = 0;);
CHATCORE_PACKET(GChatMsgListReq, uint32_t p1 = 0; uint32_t gid = 0; uint64_t p2 = 0; uint64_t p3 = 0;
                uint32_t p4 = 0;);
// The sixth field is always 1 on the way out and optional on the way in.
CHATCORE_PACKET(GChatMsgGetReq, uint32_t fid = 0; uint32_t gid = 0; uint32_t page = 0; uint32_t p1 = 0;
                uint32_t p2 = 0; uint32_t p3 = 1;);
CHATCORE_PACKET(GTopicListReq, uint32_t p1 = 0; uint32_t gid = 0; uint32_t p2 = 0; uint32_t p3 = 0;
                uint32_t p4 = 0;);
CHATCORE_PACKET(GTopicMsgCountReq, uint32_t p1 = 0; uint32_t p2 = 0; uint32_t gid = 0; uint64_t p3 = 0;
                uint64_t p4 = 0; uint32_t p5 = 0; uint32_t p6 = 0;);
CHATCORE_PACKET(GroupByNameReq, std::string name; uint32_t p1 = 0; uint32_t p2 = 0;);
CHATCORE_PACKET(GroupByNameReq2, std::string name; uint32_t p1 = 0; uint32_t p2 = 0; uint32_t p3 = 0;
                uint32_t p4 = 0;);
// Kept as a set, so the ids go on the wire ascending and without repeats.
CHATCORE_PACKET(GMemberSumReq, uint32_t context = 0; std::set<uint32_t> gids;);

CHATCORE_PACKET(GTopicSearchRes, uint32_t a1 = 0; std::vector<Uint32Triple> records;);
CHATCORE_PACKET(GTopicMsgListRes, uint32_t a1 = 0; uint64_t a2 = 0; uint32_t a3 = 0; uint32_t a4 = 0;
                uint32_t a5 = 0; std::vector<StoreMsgItem> items;);
CHATCORE_PACKET(GChatMsgListRes, uint32_t a1 = 0; uint64_t a2 = 0; uint32_t a3 = 0; uint32_t a4 = 0;
                std::vector<StoreMsgItem> items;);
// Watchers get these scalars as a1, page, gid, fid, which swaps gid and fid relative to this field
// order.
CHATCORE_PACKET(GChatMsgGetRes, uint32_t a1 = 0; uint32_t page = 0; uint32_t fid = 0; uint32_t gid = 0;
                std::vector<StoreMsgItem> items;);
CHATCORE_PACKET(GTopicListRes, uint32_t a1 = 0; uint32_t a2 = 0; std::vector<uint32_t> ids;);
CHATCORE_PACKET(GTopicMsgCountRes, uint32_t a1 = 0; uint32_t a2 = 0; uint32_t a3 = 0; uint64_t a4 = 0;
                uint64_t a5 = 0;);
// Serves both the first and the second by-id answers.
CHATCORE_PACKET(GroupByIdRes, uint32_t result = 0; StoreGroupRecord record;);
CHATCORE_PACKET(GroupByNameRes, uint32_t result = 0; std::vector<StoreGroupRecord> records;);
CHATCORE_PACKET(GroupByNameRes2, uint32_t result = 0; uint32_t a1 = 0; uint32_t context = 0;
                std::vector<StoreGroupRecord2> records;);

#undef CHATCORE_PACKET

// The compressed history page: u32 plain length, varstr32 zlib data of a
// GChatMsgGetRes body. Reading inflates within engine/zip.h's bounds.
struct GChatMsgGetZipRes : GChatMsgGetRes {
  // Inherits the plain page's fields, so once inflated it can be handed to OnGChatMsgGetRes
  // unchanged.
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// "gid(5)-fid(6)-page(2)": the page request's key with the request monitor.
std::string PageKey(uint32_t gid, uint32_t fid, uint32_t page);

class CSearchAction final : public ISearchActionHost {
 public:
  CSearchAction() = default;
  // Copying is deleted, so each instance alone holds its watcher list and monitor holder.
  CSearchAction(const CSearchAction&) = delete;
  CSearchAction& operator=(const CSearchAction&) = delete;

  static const FormTable<CSearchAction>& GetFormTable();
  // Not owned; null is allowed and makes every send a no-op.
  void SetRoutes(IGChatRoutes* routes) { routes_ = routes; }
  // The holder may be empty; each use checks get() for null before touching the monitor.
  ReqTimeoutHolder& reqTimeout() { return monitor_; }

  // ISearchActionHost.
  void addWatcher(CSearchActionWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(CSearchActionWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void DoGTopicSearch(const GTopicSearchQuery& query) override;
  void DoGTopicMsgList(uint32_t p1, uint32_t p2, uint32_t gid, uint64_t p3, uint64_t p4, uint32_t p5) override;
  void DoGChatMsgList(uint32_t p1, uint32_t gid, uint64_t p2, uint64_t p3, uint32_t p4) override;
  void DoGChatMsgGet(uint32_t fid, uint32_t gid, uint32_t page, uint32_t p1, uint32_t p2) override;
  void DoGTopicList(uint32_t p1, uint32_t gid, uint32_t p2, uint32_t p3, uint32_t p4) override;
  void DoGTopicMsgCount(uint32_t p1, uint32_t p2, uint32_t gid, uint64_t p3, uint64_t p4, uint32_t p5,
                        uint32_t p6) override;
  void DoGetGrpById(uint32_t id) override;
  void DoGetGrpByName(const std::string& name, uint32_t p1, uint32_t p2) override;
  void DoGetGrpById2(uint32_t id) override;
  void DoGetGrpByName2(const std::string& name, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) override;

  void OnGTopicSearchRes(const GTopicSearchRes& res);
  void OnGTopicMsgListRes(const GTopicMsgListRes& res);
  void OnGChatMsgListRes(const GChatMsgListRes& res);
  void OnGChatMsgGetRes(const GChatMsgGetRes& res);
  // The compressed page takes the plain path, so it clears the same key and reaches the same slot.
  void OnGChatMsgGetZipRes(const GChatMsgGetZipRes& res) { OnGChatMsgGetRes(res); }
  void OnGTopicListRes(const GTopicListRes& res);
  void OnGTopicMsgCountRes(const GTopicMsgCountRes& res);
  void OnGetGrpByIdRes(const GroupByIdRes& res);
  void OnGetGrpByNameRes(const GroupByNameRes& res);
  void OnGetGrpByIdRes2(const GroupByIdRes& res);
  void OnGetGrpByNameRes2(const GroupByNameRes2& res);
  void OnGetGMemberSumDBDRes(const Uint32WithMapPacket& res);

 private:
  void ToGroups(uint32_t uri, const sox::Marshallable& packet, uint32_t gid);
  void ToTcp(uint32_t uri, const sox::Marshallable& packet);

  // Every On handler forwards to each watcher here.
  WatcherList<CSearchActionWatcher> watchers_;
  IGChatRoutes* routes_ = nullptr;
  // Empty unless a monitor is set through reqTimeout(); only the page request and its answer use
  // it.
  ReqTimeoutHolder monitor_;
};

}  // namespace search
}  // namespace protocol
