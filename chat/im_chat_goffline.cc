// imChat's side of the group offline store: asking for the stored group
// messages, handing the usable ones to the host and deleting them all.

#include <vector>

#include "chat/chat_records.h"
#include "chat/im_chat.h"
#include "engine/module_log.h"
#include "login/login_packets.h"

namespace protocol::im {

// The answer comes back through OnGetGOfflineMsgRes; unlike GetOfflineMsg, no request time-out is
// armed for this fetch.
void imChat::GetGOfflineMsg() {
  ModuleLog::Write(1, "[imChat::GetGOfflineMsg] req group offline msg.");
  sendTcp(kUriGetGOfflineMsg, EmptyPacket());
}

void imChat::DelGOfflineMsg() {
  ModuleLog::Write(1, "[CGofflineMsg::DelGOfflineMsg] req del group offline msg start.");
  sendTcp(kUriDelGOfflineMsg, EmptyPacket());
}

void imChat::OnGetGOfflineMsgRes(uint32_t /*uid*/, const GOfflineMsgList& list, uint16_t resCode) {
  // Both the transport code and the list's own result must be 200; on any other value nothing is
  // deleted, so the stored messages stay on the server for a later fetch.
  if (resCode != 200 || list.result != 200) {
    ModuleLog::Write(1, "[imChat::OnGetGOfflineMsgRes] failed");
    return;
  }
  std::vector<GOfflineMsgItem> items;
  for (const GOfflineMsgRecord& record : list.records) {
    if (inBlackList(record.senderUid)) {
      ModuleLog::Write(1, "[imChat::OnGetGOfflineMsgRes] source uid in my blacklist!");
      continue;
    }
    if (inBlockList(record.senderUid)) {
      ModuleLog::Write(1, "[imChat::OnGetGOfflineMsgRes] source uid in my blocklist!");
      continue;
    }
    // Each record is decoded twice, first the stored string into an envelope and then the
    // envelope's body into the text; if either step fails, only this record is skipped.
    GChatMsgEnvelope envelope;
    ImTextChat text;
    if (!sox::StringToPacket(record.stored, envelope) || !sox::StringToPacket(envelope.body, text)) {
      ModuleLog::Write(4, "[imChat::OnGetGOfflineMsgRes] StringToPacket Error! uri:%04X", kUriGOfflineMsgList);
      continue;
    }
    GOfflineMsgItem item;
    item.senderUid = record.senderUid;
    item.time = record.time;
    item.text.font = text.font;
    // The context id and both times come from the server record; the decoded text supplies only
    // font, text and imId.
    item.text.contextId = record.contextId;
    item.text.text = text.text;
    item.text.time = record.time;
    item.text.imId = text.imId;
    items.push_back(std::move(item));
  }
  // The whole list goes, the dropped records with it.
  if (!list.records.empty()) DelGOfflineMsg();
  // Watchers are called once with the whole batch, and not at all when every record was dropped or
  // none came.
  if (!items.empty()) forEachWatcherRef1(watchers_, &IChatWatcher::onArriveGOfflineMsg, items);
  ModuleLog::Write(1, "[imChat::OnGetGOfflineMsgRes] ok");
}

}  // namespace protocol::im
