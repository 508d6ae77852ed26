/*
 * Routes the app services of the IM link: handler requests go out over the link or through the
 * peer forwarder. Server answers arrive through the form table and are handed to every handler
 * registered for the packet's app id. Handlers are keyed by their own appId, so a handler must
 * return the same id from registering until unregistering, or remove finds nothing. Each request
 * that takes a handler refuses a null one through Known. Offline messages and offline actions are
 * acknowledged to the server after delivery.
 */
#include "services/app/im_app_chat.h"

#include <set>

#include "buddies/link_send.h"
#include "chat/chat_records.h"
#include "chat/im_search_packets.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "engine/packet_header.h"
#include "engine/text_convert.h"
#include "login/forward_to_peer.h"

namespace protocol::app {
namespace {

// What ParseNodeKey gives for a key that names nobody.
constexpr uint32_t kNoNodeId = 0xFFFFFFFF;

}  // namespace

// Maps each incoming URI to its method; the static table is built once, on the first call.
const FormTable<CIMAppChat>& CIMAppChat::GetFormTable() {
  using T = FormTable<CIMAppChat>;
  static const T table{
      T::row<fpt_fun_vc, &CIMAppChat::OnOfflineMsgRes>(uri::kOfflineMsgRes),
      T::row<fpt_fun_vc, &CIMAppChat::OnOfflineMsgCountRes>(uri::kOfflineMsgCountRes),
      T::row<fpt_fun_vc, &CIMAppChat::OnRecvBin>(uri::kAppBin),
      T::row<fpt_fun_vc, &CIMAppChat::OnOfflineActionCountRes>(uri::kOfflineActionCountRes),
      T::row<fpt_fun_vc, &CIMAppChat::OnOfflineActionCountNotify>(uri::kOfflineActionCountNotify),
      T::row<fpt_fun_vc, &CIMAppChat::OnOfflineActionRes>(uri::kOfflineActionRes),
  };
  return table;
}

// Logs the refused operation by name; callers return at once on false, so a null handler never
// reaches appId().
bool CIMAppChat::Known(const IAppHandler* handler, const char* operation) {
  if (handler != nullptr) return true;
  ModuleLog::Write(2, "[CIMAppChat::%s] no app handler, refused", operation);
  return false;
}

// Sends a request that carries only the app id; the offline count and offline message requests
// ignore its result.
bool CIMAppChat::SendAppId(uint32_t uri, uint32_t appId) { return im::SendOnLink(link_, uri, Uint32Packet(appId)); }

void CIMAppChat::RegisterHandler(IAppHandler* handler) {
  if (!Known(handler, "RegisterHandler")) return;
  handlers_.add(handler->appId(), handler);
}

void CIMAppChat::UnregisterHandler(IAppHandler* handler) {
  if (!Known(handler, "UnregisterHandler")) return;
  handlers_.remove(handler->appId(), handler);
}

// Returns 0 for every refusal and otherwise the text service's own result; only app ids from
// kFirstTextAppId to kLastTextAppId may travel as chat text.
uint32_t CIMAppChat::SayToPeer(IAppHandler* handler, uint32_t peer, const TextChat& text) {
  if (!Known(handler, "SayToPeer")) return 0;
  const uint32_t appId = handler->appId();
  ModuleLog::Write(1, "[CIMAppChat::SayToPeer]: peerid=%u,appid=%u begin", peer, appId);
  if (appId < kFirstTextAppId || appId > kLastTextAppId) {
    ModuleLog::Write(2, "[CIMAppChat::SayToPeer]: appid=%u cannot travel as chat, not sent", appId);
    return 0;
  }
  if (text_ == nullptr) {
    ModuleLog::Write(2, "[CIMAppChat::SayToPeer]: appid=%u no text service, not sent", appId);
    return 0;
  }
  return text_->AppSayToPeer(static_cast<uint8_t>(appId), peer, text);
}

// The first argument is ignored. Nothing is sent without a request value, or when either key
// parses to kNoNodeId.
void CIMAppChat::DelFriendMsg(uint32_t, const std::u16string& userKey, const std::u16string& buddyKey,
                              const std::vector<std::u16string>& msgIds, const uint32_t* value) {
  if (value == nullptr) {
    ModuleLog::Write(2, "[CIMAppChat::DelFriendMsg] no request value, refused");
    return;
  }
  im::PSS_DelMsg req;
  req.uid = ParseNodeKey(userKey);
  req.bid = ParseNodeKey(buddyKey);
  if (req.uid == kNoNodeId || req.bid == kNoNodeId) {
    ModuleLog::Write(2, "[CIMAppChat::DelFriendMsg] a key names no user, not sent");
    return;
  }
  req.reqValue = *value;
  req.msgIds.reserve(msgIds.size());
  // Message ids are converted to narrow strings one by one, keeping their order.
  for (const std::u16string& id : msgIds) req.msgIds.push_back(WStringToString(id));
  if (!im::SendOnLink(link_, im::PSS_DelMsg::kUri, req)) return;
  ModuleLog::Write(1, "[IMSearch::DelFriendMsg]: send PSS_DelMsg bid=[%d] ok!", static_cast<int>(req.bid));
}

void CIMAppChat::GetOfflineMsgCount(IAppHandler* handler) {
  if (!Known(handler, "GetOfflineMsgCount")) return;
  ModuleLog::Write(1, "App: require get offline msg count appid:%u", handler->appId());
  SendAppId(uri::kGetOfflineMsgCount, handler->appId());
}

void CIMAppChat::GetOfflineMsg(IAppHandler* handler) {
  if (!Known(handler, "GetOfflineMsg")) return;
  ModuleLog::Write(1, "App: require get offline msg appid:%u.", handler->appId());
  SendAppId(uri::kGetOfflineMsg, handler->appId());
}

void CIMAppChat::SayBinToPeer(IAppHandler* handler, const uint32_t* peer, uint32_t value, const std::string& body) {
  if (!Known(handler, "SayBinToPeer")) return;
  if (peer == nullptr) {
    ModuleLog::Write(2, "[CIMAppChat::SayBinToPeer] no peer, refused");
    return;
  }
  ModuleLog::Write(1, "SayBinToPeer: appid=%d, peerId=%d, bin.size()=%d", static_cast<int>(handler->appId()),
                   static_cast<int>(*peer), static_cast<int>(body.size()));
  if (forwarder_ == nullptr) {
    ModuleLog::Write(2, "[CIMAppChat::SayBinToPeer] no forwarder, not sent");
    return;
  }
  AppChatBinPacket bin;
  bin.first = value;
  bin.appId = handler->appId();
  bin.body = body;
  bin.sender = myUid_;
  bin.peer = *peer;
  // A false result from the forwarder is logged as a body that does not fit; the caller gets no
  // result either way.
  if (!forwarder_->DispatchPacket(uri::kAppBin, bin, kPeerService, *peer, 1)) {
    ModuleLog::Write(2, "[CIMAppChat::SayBinToPeer] appid=%u body of %zu bytes does not fit, not sent", bin.appId,
                     body.size());
  }
}

bool CIMAppChat::AppAction(IAppHandler* handler, uint32_t peer, uint32_t uri, const std::string& message,
                           uint8_t save) {
  if (!Known(handler, "AppAction")) return false;
  AppChatBinPacket bin;
  bin.first = uri;
  bin.appId = handler->appId();
  bin.body = message;
  bin.sender = myUid_;
  bin.peer = peer;
  // Any nonzero save sets kFlagSave so the server keeps the action. The action always travels with
  // URI kAppBin, and the given uri rides inside as the first field.
  bin.flags = save != 0 ? AppChatBinPacket::kFlagSave : 0;
  ModuleLog::Write(1, "AppAction: appid:%u peer:%u uri:%u|%u save:%u send ok.", bin.appId, peer, UriCommand(uri),
                   UriService(uri), static_cast<unsigned>(save));
  return im::SendOnLink(link_, uri::kAppBin, bin);
}

void CIMAppChat::GetOfflineActionCount(IAppHandler* handler) {
  if (!Known(handler, "GetOfflineActionCount")) return;
  ModuleLog::Write(1, "AppAction: require offline action count. appid:%u", handler->appId());
  SendAppId(uri::kGetOfflineActionCount, handler->appId());
}

void CIMAppChat::GetOfflineAction(IAppHandler* handler, const std::vector<uint32_t>& ids) {
  if (!Known(handler, "GetOfflineAction")) return;
  ModuleLog::Write(1, "AppAction: require offline action. appid:%u num:%u", handler->appId(),
                   static_cast<uint32_t>(ids.size()));
  im::SendOnLink(link_, uri::kGetOfflineAction, UintAndListPacket(handler->appId(), ids));
}

void CIMAppChat::OnAppMessageArrive(uint32_t appId, uint32_t sender, const TextChat& text, uint32_t sendTime,
                                    uint32_t seqId, uint32_t imId) {
  ModuleLog::Write(1, "[CIMAppChat::OnAppMessageArrive]: peerid=%u,appid=%u begin", sender, appId);
  // Walks the handlers of this app id as they stood on arrival; a handler that an earlier one
  // unregistered during the same walk is skipped.
  handlers_.forEach(appId, [&](IAppHandler& h) { h.onAppMessage(sender, text, sendTime, seqId, imId); });
}

void CIMAppChat::OnOfflineMsgRes(const AppOfflineMsgList& res) {
  for (const AppOfflineRecord& record : res.records) {
    im::TextChat4Im text;
    // Each record gets its own walk. A record that does not parse ends the whole response: later
    // records are not delivered and no ack is sent.
    if (!sox::StringToPacket(record.text, text)) return;
    handlers_.forEach(res.appId, [&](IAppHandler& h) {
      h.onOfflineMsg(record.sender, res.appId, record.third, record.second, text.chat);
    });
  }
  // One ack per response, naming only the app id, and only when records came.
  if (!res.records.empty()) SendAppId(uri::kAckOfflineMsg, res.appId);
  ModuleLog::Write(1, "App: offline msg res. appid:%u num:%u", res.appId, static_cast<uint32_t>(res.records.size()));
}

// res.value is the app id that picks the handlers; each one receives the count map unchanged.
void CIMAppChat::OnOfflineMsgCountRes(const Uint32WithMapPacket& res) {
  handlers_.forEach(res.value, [&](IAppHandler& h) { h.onOfflineMsgCount(res.values); });
  ModuleLog::Write(1, "App: offlie msg count res. appid:%u num:%u", res.value,
                   static_cast<uint32_t>(res.values.size()));
}

void CIMAppChat::OnRecvBin(const AppChatBinPacket& bin) {
  // Forwarded by another user: only he can be its sender. From the server
  // (an action handed on or kept) it is taken as it is.
  const uint32_t forwardedBy = forwarder_ != nullptr ? forwarder_->CurrentPeerUid() : CImForwardToPeer::kNoPeer;
  // For example, a packet forwarded by user 7 that names sender 9 is dropped; one that names 7
  // goes on.
  if (forwardedBy != CImForwardToPeer::kNoPeer && forwardedBy != bin.sender) {
    ModuleLog::Write(2, "OnRecvBin: appid=%u names sender %u but came from user %u, dropped", bin.appId, bin.sender,
                     forwardedBy);
    return;
  }
  ModuleLog::Write(1, "OnRecvBin: appid=%d, peerId=%d, bin.size()=%d", static_cast<int>(bin.appId),
                   static_cast<int>(bin.sender), static_cast<int>(bin.body.size()));
  handlers_.forEach(bin.appId, [&](IAppHandler& h) { h.onAppBin(bin.sender, bin.first, bin.body); });
}

void CIMAppChat::OnOfflineActionCountRes(const Uint32WithMapPacket& res) {
  ModuleLog::Write(1, "AppAction: get offline action count ok. appid:%u num:%u", res.value,
                   static_cast<uint32_t>(res.values.size()));
  handlers_.forEach(res.value, [&](IAppHandler& h) { h.onOfflineActionCount(res.values); });
}

void CIMAppChat::OnOfflineActionCountNotify(const Uint32WithMapPacket& res) {
  ModuleLog::Write(1, "AppAction: notify offline action count. appid:%u num:%u", res.value,
                   static_cast<uint32_t>(res.values.size()));
  handlers_.forEach(res.value, [&](IAppHandler& h) { h.onOfflineActionCountNotify(res.values); });
}

void CIMAppChat::OnOfflineActionRes(const AppOfflineActionList& res) {
  // Collects the distinct first values of the delivered actions in sorted order: actions with
  // first 5, 2 and 5 are acked as [2, 5].
  std::set<uint32_t> firsts;
  for (const AppChatBinPacket& action : res.actions) {
    handlers_.forEach(res.appId, [&](IAppHandler& h) { h.onAppBin(action.sender, action.first, action.body); });
    firsts.insert(action.first);
  }
  // As with offline messages, an empty list is not acked.
  if (!firsts.empty()) {
    im::SendOnLink(link_, uri::kAckOfflineAction,
                   UintAndListPacket(res.appId, std::vector<uint32_t>(firsts.begin(), firsts.end())));
  }
  ModuleLog::Write(1, "AppAction: offline msg res. appid:%u num:%u", res.appId,
                   static_cast<uint32_t>(res.actions.size()));
}

}  // namespace protocol::app
