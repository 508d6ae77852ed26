/*
 * Keeps the wait-check items (uid, nick, left message) and sends answers about them over link_.
 * sync asks for the list. onSync replaces items_, gives watchers the items with message and extra
 * text split apart, and then acknowledges with a done packet. Answers go out through sendAnswer,
 * sendAnswer2 or AddBuddyForce, and onOpWCBuddy removes an item once its uid is confirmed. Add-me
 * requests and peer responses are passed to search_ when it is set, and SplitText separates the
 * two NUL-joined parts of a received text.
 */
#include "buddies/wait_check_list.h"

#include <algorithm>
#include <utility>

#include "buddies/buddy_search.h"
#include "buddies/link_send.h"
#include "buddies/wait_check_packets.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/perf_scope.h"
#include "engine/shared_packets.h"
#include "engine/text_convert.h"
#include "login/login_packets.h"

namespace protocol::im {
namespace {

// These are the uris sent by this file and registered in its form table.
constexpr uint32_t kUriSync = 13597;            // (53, 29)
constexpr uint32_t kUriSyncRes = 13853;         // (54, 29)
constexpr uint32_t kUriSyncDone = 18973;        // (74, 29)
constexpr uint32_t kUriOpWCBuddy = 19741;       // (77, 29)
constexpr uint32_t kUriOpWCBuddyRes = 14109;    // (55, 29)
constexpr uint32_t kUriOpWCBuddy2 = 27421;      // (107, 29)
constexpr uint32_t kUriAddBuddyForce = 30493;   // (119, 29)
constexpr uint32_t kUriReqAddMe = 14365;        // (56, 29)
constexpr uint32_t kUriPeerResponses = 19229;   // (75, 29)

// The folder id that OpWCBuddy sends with every answer.
constexpr uint32_t kDefaultFolder = 1;

// A received text cut at its first NUL: the message and what follows it.
struct SplitText {
  // Only the first NUL splits the text, so later NULs stay in extra. For example, "hi\0there"
  // gives message "hi", extra "there", and whole as the two converted parts with the NUL between
  // them. Without a NUL, extra is empty and whole is just the message.
  explicit SplitText(const std::string& text) {
    const size_t nul = text.find('\0');
    message = text.substr(0, nul);
    if (nul != std::string::npos) extra = text.substr(nul + 1);
    // Each part is converted on its own, so the NUL is kept in whole.
    whole = StringToWString(message);
    if (nul != std::string::npos) {
      whole.push_back(u'\0');
      whole += StringToWString(extra);
    }
  }
  std::string message;
  std::string extra;
  // The whole text, NUL included.
  std::u16string whole;
};

}  // namespace

const FormTable<WaitCheckList>& WaitCheckList::GetFormTable() {
  using T = FormTable<WaitCheckList>;
  static const T table{
      T::row<fpt_fun_vcr, &WaitCheckList::onSync>(kUriSyncRes),
      T::row<fpt_fun_vcr, &WaitCheckList::onOpWCBuddy>(kUriOpWCBuddyRes),
      T::row<fpt_fun_vc, &WaitCheckList::onReqAddMe>(kUriReqAddMe),
      T::row<fpt_fun_vcr, &WaitCheckList::onPeerResponses>(kUriPeerResponses),
  };
  return table;
}

// This is a linear search, and with duplicate uids the first item wins.
const WaitCheckItem* WaitCheckList::find(uint32_t uid) const {
  const auto it = std::find_if(items_.begin(), items_.end(), [uid](const WaitCheckItem& i) { return i.uid == uid; });
  return it == items_.end() ? nullptr : &*it;
}

// The UI key is turned back into an id and cast to 32 bits before the search.
const WaitCheckItem* WaitCheckList::find(const std::u16string& key) const {
  return find(static_cast<uint32_t>(UiKeyToId(key)));
}

TreeItems WaitCheckList::getTreeData() {
  ModuleLog::Write(0, "WaitCheckList::getTreeData()");
  TreeItems items;
  fillTreeData(items);
  return items;
}

// Appends to items rather than replacing them, one buddy key per item in items_ order, each with
// an empty second string.
void WaitCheckList::fillTreeData(TreeItems& items) {
  for (const WaitCheckItem& item : items_) items.emplace_back(MakeBuddyKey(item.uid), std::u16string());
}

// Returns an empty string when no item matches the key; get_Left_Msg below does the same.
std::u16string WaitCheckList::getNick(const std::u16string& key) {
  ModuleLog::Write(0, "WaitCheckList::getNick()");
  const WaitCheckItem* item = find(key);
  return item ? item->nick : std::u16string();
}

std::u16string WaitCheckList::get_Left_Msg(const std::u16string& key) {
  ModuleLog::Write(0, "WaitCheckList::get_Left_Msg()");
  const WaitCheckItem* item = find(key);
  return item ? item->leftMsg : std::u16string();
}

// op is narrowed to 8 bits, so only its low byte is sent.
void WaitCheckList::sendAnswer(uint32_t uid, uint32_t folderId, const std::u16string& text, int op) {
  PCS_OpWCBuddy req;
  req.uid = uid;
  req.folderId = folderId;
  req.text = WStringToString(text);
  req.op = static_cast<uint8_t>(op);
  SendOnLink(link_, kUriOpWCBuddy, req);
}

// The second string argument is not used, and every answer goes to kDefaultFolder.
void WaitCheckList::OpWCBuddy(const std::u16string& key, const std::u16string&, int op, const std::u16string& text) {
  PERF_SCOPE("protocol::im::WaitCheckList::OpWCBuddy");
  ModuleLog::Write(0, "WaitCheckList::OpWCBuddy()");
  sendAnswer(UiKeyToId(key), kDefaultFolder, text, op);
}

// Sends op 0 with empty text, with pid as the folder id.
void WaitCheckList::OpWCBuddyToFolder(uint32_t bid, uint32_t pid) { sendAnswer(bid, pid, std::u16string(), 0); }

// first is sent as given, second is converted from UTF-16, and op is narrowed to 8 bits.
void WaitCheckList::sendAnswer2(uint32_t bid, uint32_t bgid, std::string first, const std::u16string& second,
                                int op) {
  PCS_OpWCBuddy2 req;
  req.bid = bid;
  req.bgid = bgid;
  req.first = std::move(first);
  req.second = WStringToString(second);
  req.op = static_cast<uint8_t>(op);
  SendOnLink(link_, kUriOpWCBuddy2, req);
}

void WaitCheckList::OpWCBuddy2(uint32_t bid, uint32_t bgid, const std::u16string& text1, int op,
                               const std::u16string& text2) {
  PERF_SCOPE("protocol::im::WaitCheckList::OpWCBuddy2");
  ModuleLog::Write(0, "[WaitCheckList::OpWCBuddy2] bid:%u,bgid:%u start", bid, bgid);
  // text2 fills the first field and text1 the second, the reverse of the argument order.
  sendAnswer2(bid, bgid, WStringToString(text2), text1, op);
  ModuleLog::Write(1, "[WaitCheckList::OpWCBuddy2] bid:%u,bgid:%u ok", bid, bgid);
}

void WaitCheckList::OpWCBuddyEx(uint32_t bid, uint32_t bgid, const std::u16string& text1, int op,
                                const std::u16string& text2, const std::u16string& text3) {
  PERF_SCOPE("protocol::im::WaitCheckList::OpWCBuddyEx");
  ModuleLog::Write(1, "[WaitCheckList::OpWCBuddyEx] bid:%u,bgid:%u", bid, bgid);
  // text2 and text3 are joined by one NUL into the first field, and text1 goes into the second.
  std::string joined = WStringToString(text2);
  joined.push_back('\0');
  joined += WStringToString(text3);
  sendAnswer2(bid, bgid, std::move(joined), text1, op);
}

void WaitCheckList::AddBuddyForce(uint32_t bid, uint32_t bgid, const std::u16string& text1,
                                  const std::u16string& text2, const std::u16string& text3) {
  PERF_SCOPE("protocol::im::WaitCheckList::AddBuddyForce");
  ModuleLog::Write(0, "[WaitCheckList::AddBuddyForce] bid:%u,bgid:%u start", bid, bgid);
  PCS_AddBuddyForce req;
  req.bid = bid;
  req.bgid = bgid;
  req.text1 = WStringToString(text1);
  req.text2 = WStringToString(text2);
  req.text3 = WStringToString(text3);
  SendOnLink(link_, kUriAddBuddyForce, req);
  ModuleLog::Write(1, "[WaitCheckList::AddBuddyForce] bid:%u,bgid:%u ok", bid, bgid);
}

void WaitCheckList::sync() {
  PERF_SCOPE("protocol::im::WaitCheckList::sync");
  ModuleLog::Write(0, "WaitCheckList::sync()");
  SendOnLink(link_, kUriSync, EmptyPacket());
}

void WaitCheckList::onSync(PCS_WaitCheckListRes& res, uint32_t) {
  PERF_SCOPE("protocol::im::WaitCheckList::onSync");
  ModuleLog::Write(1, "WaitCheckList::onSync()");
  // The old items are dropped even when the answer is empty. items_ keeps the nick and the whole
  // left message with its NUL, while each fresh item carries the split message and extra text in
  // its second and third fields.
  items_.clear();
  std::vector<WaitCheckItem> fresh;
  for (const WaitCheckRecord& record : res.records) {
    const SplitText left(record.leftMsg);
    items_.push_back({record.uid, StringToWString(record.nick), left.whole});
    fresh.push_back({record.uid, StringToWString(left.message), StringToWString(left.extra)});
  }
  // Watchers hear only when there are records, but the done packet is sent for every answer.
  if (!fresh.empty()) forEachWatcherRef1(watchers_, &TreeDataWatcher::onWaitCheckItems, fresh);
  SendOnLink(link_, kUriSyncDone, EmptyPacket());
}

// Removes the first item whose uid equals the confirmed value; an unknown uid changes nothing.
void WaitCheckList::onOpWCBuddy(Uint32Packet& res, uint32_t) {
  ModuleLog::Write(0, "WaitCheckList::onOpWCBuddy()");
  const auto it =
      std::find_if(items_.begin(), items_.end(), [&res](const WaitCheckItem& i) { return i.uid == res.value; });
  if (it != items_.end()) items_.erase(it);
}

void WaitCheckList::onReqAddMe(UintStringPacket& res) {
  PERF_SCOPE("protocol::im::WaitCheckList::onReqAddMe");
  ModuleLog::Write(1, "WaitCheckList::onReqAddMe()");
  // The whole text, NUL included, goes as the message, and extra is also passed on its own.
  // Without search_ the request is dropped.
  const SplitText text(res.text);
  if (search_) search_->ReqAddMe(res.value, text.whole, StringToWString(text.extra));
}

void WaitCheckList::onPeerResponses(PCS_PeerResponseList& res, uint32_t) {
  // A failed result or a missing search_ drops the whole list. Otherwise each response is reported
  // in order.
  if (!IsResSuccess(res.result) || search_ == nullptr) return;
  for (const UInfoSimpleRecord& r : res.responses) search_->ReportPeerResponse(r.uid, r.attr, StringToWString(r.nick));
}

}  // namespace protocol::im
