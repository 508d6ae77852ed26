// imChat's offline messages: the upload and its answer, the normal and the
// forced fetch with their acknowledgements, the forced push and the counts.

#include "buddies/black_list.h"
#include "buddies/block_list.h"
#include "chat/im_chat.h"
#include "chat/scope_trace.h"
#include "engine/module_log.h"
#include "engine/node_key.h"
#include "login/login_packets.h"
#include "login/req_timeout.h"
#include "login/retry_manager.h"

namespace protocol::im {

// The text is wrapped with the imId and sent over TCP only; the outcome comes back to
// onOfflineMsgUploadRes, keyed by peer and seqId.
void imChat::AnsySayOfflineMessage(const std::u16string& key, uint32_t seqId, const TextChat& text, uint32_t imId) {
  OfflineMsgPacket packet;
  packet.peerUid = ParseNodeKey(key);
  packet.seqId = seqId;
  packet.body = sox::PacketToString(TextChat4Im(text, imId));
  sendTcp(OfflineMsgPacket::kUri, packet);
  ModuleLog::Write(1, "[ imChat::AnsySayOfflineMessage]: send offline msg! bid:%u seqid:%u ", packet.peerUid, seqId);
}

void imChat::onOfflineMsgUploadRes(const OfflineUploadRes& res) {
  // A result of 200 counts as delivery: watchers hear the same onArriveMsgRes as for a live
  // acknowledgement, and the resend timer entry and both ack time-outs for this seqId are dropped.
  // Any other result is reported with its code, and the timer and time-outs are left as they are.
  if (res.result == 200) {
    forEachWatcher2(watchers_, &IChatWatcher::onArriveMsgRes, MakeBuddyKey(res.peerUid), res.seqId);
    timer_.DelFromManager(res.seqId);
    clearAckTimeouts(res.peerUid, res.seqId);
  } else {
    forEachWatcher3(watchers_, &IChatWatcher::onOfflineMsgUploadFail, MakeBuddyKey(res.peerUid), res.seqId, res.result);
  }
  ModuleLog::Write(1, "[imChat::onOfflineMsgUploadRes] bid:%u,ok", res.peerUid);
}

// The request goes through the retry manager when one exists. The fetch time-out is armed either
// way, so with no retry manager nothing is sent but the time-out still runs out.
void imChat::GetOfflineMsg() {
  ModuleLog::Write(1, "get normal offlinemsg");
  if (CImRetryManager* retry = CImRetryManager::Instance()) {
    retry->SlotDispatchAuto(kGetOfflineUri, EmptyPacket(), uid_, kOfflineService);
  }
  if (imreqtimeout::CIMReqTimeout* monitor = monitor_.get()) {
    monitor->SetTimeout(kOfflineFetchKind, kOfflineFetchKey, kOfflineFetchMs);
  }
}

// The forced fetch goes straight over TCP and has no time-out; its answer is
// OnGetOfflineMsgForceRes.
void imChat::GetOfflineMsgForce() {
  ModuleLog::Write(1, "get force offlinemsg");
  sendTcp(kGetOfflineForceUri, EmptyPacket());
}

void imChat::OnGetOfflineMsgRes(const StoredOfflineMsgList& res) {
  ModuleLog::Write(1, "normal offlinemsg res, buddycnt=%d", static_cast<int>(res.senders.size()));
  // The fetch time-out is cleared before any other work, so even an empty answer counts as a
  // reply.
  if (imreqtimeout::CIMReqTimeout* monitor = monitor_.get())
    monitor->UnSetTimeout(kOfflineFetchKind, kOfflineFetchKey, 1);
  const std::vector<OfflineMsgBatch> batches = __offlineMsgPreProc(res);
  // Watchers are told even when no batch is left; the trailing 0 marks the normal fetch, while the
  // forced one passes 1.
  forEachWatcher2(watchers_, &IChatWatcher::onArriveOfflineMsg, batches, uint32_t{0});
  // Sent whenever the server listed a sender, including senders the list checks dropped, so their
  // messages are acknowledged as well.
  if (!res.senders.empty()) sendTcp(kAckOfflineUri, EmptyPacket());
}

void imChat::OnGetOfflineMsgForceRes(const StoredOfflineMsgList& res) {
  ModuleLog::Write(1, "force offlinemsg res, buddycnt=%d", static_cast<int>(res.senders.size()));
  const std::vector<OfflineMsgBatch> batches = __offlineMsgPreProc(res);
  forEachWatcher2(watchers_, &IChatWatcher::onArriveOfflineMsg, batches, uint32_t{1});
  if (!res.senders.empty()) sendTcp(kAckOfflineForceUri, EmptyPacket());
}

// Messages are grouped per sender. Black- or block-listed senders are skipped whole, and every
// other sender is added to recent contacts and gets one batch. num is copied from the server and
// can exceed the item count, because records that fail to decode are dropped one at a time.
std::vector<OfflineMsgBatch> imChat::__offlineMsgPreProc(const StoredOfflineMsgList& list) {
  std::vector<OfflineMsgBatch> batches;
  for (const auto& [sender, stored] : list.senders) {
    ModuleLog::Write(1, "[imChat::__offlineMsgPreProc] offline msg has come. fromid:%u num:%u", sender, stored.num);
    if (inBlackList(sender)) {
      ModuleLog::Write(3, "[imChat::OnOfflineMsgRequestForceRes]: uid(%d) in my blacklist!", static_cast<int>(sender));
      continue;
    }
    if (inBlockList(sender)) {
      ModuleLog::Write(3, "[imChat::OnOfflineMsgRequestForceRes]: uid(%d) in my blocklist!", static_cast<int>(sender));
      continue;
    }
    addRecent(sender);
    OfflineMsgBatch batch;
    batch.senderUid = sender;
    batch.num = stored.num;
    for (const StoredOfflineMsg& record : stored.msgs) {
      OfflineMsgItem item;
      // A nonzero grpFlag means the body is a group text packet carrying its own imId and
      // contextId; otherwise it is a one-to-one text, and contextId keeps its default.
      if (record.grpFlag != 0) {
        TextChat4GrpPacket text;
        if (!sox::StringToPacket(record.body, text)) continue;
        item.text = ToTextChat(text.chat);
        item.imId = text.chat.imId;
        item.contextId = text.chat.contextId;
      } else {
        TextChat4Im text;
        if (!sox::StringToPacket(record.body, text)) continue;
        item.text = text.chat;
        item.imId = text.imId;
      }
      item.seqId = record.seqId;
      batch.items.push_back(std::move(item));
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

// Each pushed record goes to the watchers by kind, and only kinds 1 and 2 are delivered. A record
// of any other kind that decodes and passes the lists still adds its peer to recent contacts.
void imChat::OnOfflineMsgForceRes(const ForcedOfflineMsgList& res) {
  ScopeTrace trace("imChat::OnOfflineMsgForceRes");
  for (const ForcedOfflineMsg& record : res.msgs) {
    // The text itself stays out of the log, which the server may fetch.
    ModuleLog::Write(1, "[imChat::OnOfflineMsgForceRes] offlinemsg.text = [%u bytes]",
                     static_cast<unsigned>(record.body.size()));
    if (inBlackList(record.peerUid)) {
      trace.Warn("[imChat::OnOfflineMsgForceRes]: source uid in my blacklist!");
      continue;
    }
    if (inBlockList(record.peerUid)) {
      trace.Warn("[imChat::OnOfflineMsgForceRes]: source uid in my blocklist!");
      continue;
    }
    TextChat4Im text;
    if (!sox::StringToPacket(record.body, text)) continue;
    const std::u16string key = MakeBuddyKey(record.peerUid);
    if (record.kind == 1) {
      forEachWatcher5(watchers_, &IChatWatcher::onForceOfflineMsgKind1, key, text.chat, record.seqId,
                      record.offlineStamp, text.imId);
    } else if (record.kind == 2) {
      forEachWatcher5(watchers_, &IChatWatcher::onForceOfflineMsgKind2, key, text.chat, record.seqId,
                      record.offlineStamp, text.imId);
    }
    addRecent(record.peerUid);
  }
  // One acknowledgement covers the whole push and is sent whenever it held a record, dropped or
  // not.
  if (!res.msgs.empty()) sendTcp(kAckForcedPushUri, EmptyPacket());
}

// Counts are keyed by buddy key, and listed senders are left out. The watchers get the map even
// when it is empty.
void imChat::OnOfflineMsgCountRes(const Uint32MapPacket& res) {
  ModuleLog::Write(1, "[imChat::OnOfflineMsgCountRes] nomal offline msg has come. size(%u)",
                   static_cast<unsigned>(res.values.size()));
  std::map<std::u16string, uint32_t> counts;
  for (const auto& [sender, count] : res.values) {
    if (inBlackList(sender)) {
      ModuleLog::Write(3, "[imChat::OnOfflineMsgCountRes]: uid(%d) in my blacklist!", static_cast<int>(sender));
      continue;
    }
    if (inBlockList(sender)) {
      ModuleLog::Write(3, "[imChat::OnOfflineMsgCountRes]: uid(%d) in my blocklist!", static_cast<int>(sender));
      continue;
    }
    addRecent(sender);
    counts[MakeBuddyKey(sender)] = count;
    ModuleLog::Write(1, "[imChat::OnOfflineMsgCountRes] nomal offline msg bid(%u)-count(%u)", sender, count);
  }
  forEachWatcherRef1(watchers_, &IChatWatcher::onOfflineMsgCount, counts);
  // Acknowledged whenever the server sent a count, dropped ones included.
  if (!res.values.empty()) sendTcp(kAckOfflineCountUri, EmptyPacket());
}

}  // namespace protocol::im
