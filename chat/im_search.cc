/*
 * Sends chat-history search and message-delete requests and turns their answers into observer
 * calls. GetImChatMsgs sends through the retry manager and arms a time-out keyed by the request
 * id. OnGetImChatMsgsRes disarms that time-out before decoding the page. DelFriendMsg goes
 * straight on the link with no time-out. Handlers are reached through the form table, and nothing
 * is stored between request and answer.
 */
#include "chat/im_search.h"

#include "buddies/link_send.h"
#include "chat/chat_records.h"
#include "chat/log_stream.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/text_convert.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"

namespace protocol::im {
namespace {

// The log names a verify code only by whether there is one.
const char* HiddenCode(const std::string& code) { return code == "NULL" ? "NULL" : "***"; }

}  // namespace

// Maps each incoming URI to its handler. The compressed-answer row names PCS_ChatMsgSearchZipRes
// as the decode type but reuses the plain handler, since the zipped packet derives from the plain
// one.
const FormTable<IMSearch>& IMSearch::GetFormTable() {
  using T = FormTable<IMSearch>;
  static const T table{
      T::row<fpt_fun_vc, &IMSearch::OnDelFriendMsgRes>(PSS_DelMsgRes::kUri),
      T::row<fpt_fun_vc, &IMSearch::OnGetImChatMsgsRes>(PCS_ChatMsgSearchRes::kUri),
      T::row<fpt_fun_vc, &IMSearch::OnGetImChatMsgsRes, PCS_ChatMsgSearchZipRes>(PCS_ChatMsgSearchZipRes::kUri),
      T::row<fpt_fun_vc, &IMSearch::OnCmdXml>(kCmdXmlUri),
  };
  return table;
}

void IMSearch::GetImChatMsgs(const std::u16string& userKey, const std::u16string& buddyKey, uint32_t pageId,
                             uint32_t pageLen, uint32_t reqId, const std::string& verifyCode) {
  PCS_ChatMsgSearchReq req;
  req.uid = ParseNodeKey(userKey);
  // A buddy key that is not an id key searches with bid 0, as with u"no key" in the tests.
  req.bid = IsIdKey(buddyKey) ? ParseNodeKey(buddyKey) : 0;
  req.pageId = pageId;
  req.pageLen = pageLen;
  req.reqId = reqId;
  // An empty code travels as the text "NULL", which HiddenCode also logs as NULL.
  req.verifyCode = verifyCode.empty() ? "NULL" : verifyCode;
  // Without an installed retry manager the request is not sent at all, yet the time-out below is
  // still armed.
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchAuto(PCS_ChatMsgSearchReq::kUri, req, req.uid, kStoreService);
  }
  if (imreqtimeout::CIMReqTimeout* monitor = monitor_.get()) {
    // The time-out key is the request id in decimal, so reqId 9 becomes "9". The answer's reqId
    // must match for the time-out to be disarmed.
    monitor->SetTimeout(kTimeoutKind, std::to_string(reqId), kTimeoutMs);
  }
  ModuleLog::Write(1, "[IMSearch::GetImChatMsgs]: request uid(%d)-bid(%d)-pageid(%u)-pagelen(%d)-verifycode(%s)",
                   static_cast<int>(req.uid), static_cast<int>(req.bid), pageId, static_cast<int>(pageLen),
                   HiddenCode(req.verifyCode));
  LogStream(__FILE__, __LINE__, "protocol::im::IMSearch::GetImChatMsgs")
      << u"[IMSearch::GetImChatMsgs]: send PCS_ChatMsgSearchReq ok ! bid=[" << req.bid << u"]";
}

void IMSearch::OnGetImChatMsgsRes(const PCS_ChatMsgSearchRes& res) {
  if (imreqtimeout::CIMReqTimeout* monitor = monitor_.get()) {
    // Disarmed before any flag check, so even a verify-only answer cancels the time-out.
    monitor->UnSetTimeout(kTimeoutKind, std::to_string(res.reqId), 1);
  }
  ModuleLog::Write(1, "[IMSearch::OnGetImChatMsgsRes]: receive msgcnt(%d)-msgsum(%d)-need verify(%d)-need config(%d)",
                   static_cast<int>(res.records.size()), static_cast<int>(res.msgSum), res.needVerify ? 1 : 0,
                   res.needConfig ? 1 : 0);
  // A verify demand ends the handling: no config call is made and no records reach the observers.
  if (res.needVerify) {
    forEachWatcher1(watchers_, &IMSearchWatcher::onImChatMsgsNeedVerify, res.reqId);
    return;
  }
  if (res.needConfig) forEachWatcher1(watchers_, &IMSearchWatcher::onImChatMsgsNeedConfig, res.reqId);
  std::vector<ChatHistoryItem> items;
  items.reserve(res.records.size());
  for (const ChatMsgSearchRecord& record : res.records) {
    TextChat4Im text;
    // Records whose body does not decode as TextChat4Im are dropped silently. The page still
    // reports the server's msgSum, not the number of records delivered.
    if (!sox::StringToPacket(record.body, text)) continue;
    ChatHistoryItem item;
    item.value1 = record.value1;
    item.userA = MakeBuddyKey(record.userA);
    item.userB = MakeBuddyKey(record.userB);
    item.text = std::move(text.chat);
    item.value2 = record.value2;
    item.value3 = record.value3;
    item.imid = text.imId;
    item.value4 = record.value4;
    item.value5 = record.value5;
    items.push_back(std::move(item));
  }
  // Called even when no record survives, with an empty list.
  forEachWatcherRef3(watchers_, &IMSearchWatcher::onImChatMsgs, res.msgSum, items, res.reqId);
  ModuleLog::Write(1, "[IMSearch::OnGetImChatMsgsRes] msg records size: [%d] ok!", static_cast<int>(res.msgSum));
  LogStream(__FILE__, __LINE__, "protocol::im::IMSearch::OnGetImChatMsgsRes")
      << u"[IMSearch::OnGetImChatMsgsRes] msg records size: [" << res.msgSum << u"] ok!";
}

void IMSearch::DelFriendMsg(const std::u16string& userKey, const std::u16string& buddyKey,
                            const std::vector<std::u16string>& msgIds, uint32_t reqValue) {
  PSS_DelMsg req;
  req.uid = ParseNodeKey(userKey);
  req.bid = ParseNodeKey(buddyKey);
  req.reqValue = reqValue;
  req.msgIds.reserve(msgIds.size());
  for (const std::u16string& id : msgIds) req.msgIds.push_back(WStringToString(id));
  // Deletes go directly on the link, bypassing both the retry manager and the time-out monitor.
  SendOnLink(link_, PSS_DelMsg::kUri, req);
  ModuleLog::Write(1, "[IMSearch::DelFriendMsg]: send PSS_DelMsg bid=[%d] ok!", static_cast<int>(req.bid));
}

void IMSearch::OnDelFriendMsgRes(const PSS_DelMsgRes& res) {
  // Only result 0 counts as success; any other code, such as 5, reports failure.
  const bool success = res.result == 0;
  forEachWatcher2(watchers_, &IMSearchWatcher::onDelFriendMsg, res.reqValue, success);
  ModuleLog::Write(1, "[IMSearch::OnDelFriendMsgRes] bid=[%d], resCode=%d ok", static_cast<int>(res.bid),
                   static_cast<int>(res.result));
}

void IMSearch::OnCmdXml(const StringPacket& packet) {
  // Logged at level 0 with the full text, unlike the level-1 lines elsewhere.
  ModuleLog::Write(0, "cmdxml:%s", packet.text.c_str());
  forEachWatcherRef1(watchers_, &IMSearchWatcher::onCmdXml, packet.text);
}

}  // namespace protocol::im
