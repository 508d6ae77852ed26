/*
 * Sends small group chat texts and typing notices, and reports texts that get no answer.
 * SendMessage records each text in pending_ by msgId before packing and routing it. The timer
 * started in the constructor calls TimeArrive every kPeriodMs; TimeArrive ages every entry and
 * hands those reaching kTimeoutTicks to the watchers. Incoming typing notices arrive through the
 * form table at OnInputStatus.
 */
#include "groups/gchat.h"

#include <vector>

#include "chat/chat_records.h"
#include "engine/module_log.h"

namespace protocol::gchat {

CGChat::CGChat() : timer_(this, &CGChat::TimeArrive) { timer_.restart(kPeriodMs); }

CGChat::~CGChat() { timer_.stopTimer(); }

const FormTable<CGChat>& CGChat::GetFormTable() {
  using T = FormTable<CGChat>;
  static const T table{
      T::row<fpt_fun_vc, &CGChat::OnInputStatus>(kUriInputStatus),
  };
  return table;
}

void CGChat::SendMessage(uint32_t gid, uint32_t receiverId, uint32_t msgId, const GChatText& text) {
  // A repeated msgId replaces the earlier entry and restarts its count. The entry stays even when
  // packing fails below, so such a text is still reported as timed out later.
  pending_[msgId] = PendingGChatMsg{0, gid, receiverId, msgId, text};
  im::ImTextChat body;
  body.text = text.text;
  body.extraText = text.extraText;
  body.extraValue = text.extraValue;
  body.font = text.font;
  body.imId = text.imId;
  im::GChatMsgEnvelope envelope;
  envelope.groupId = gid;
  envelope.receiverId = receiverId;
  envelope.msgId = msgId;
  envelope.extra = 0;
  try {
    envelope.body = sox::PacketToString(body);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(3, "[CGChat::SendMessage] not sent: %s", e.what());
    return;
  }
  // With no routes set the text is only logged, yet it stays pending.
  if (routes_ != nullptr) routes_->SendToServices({gid}, {kService}, kUriMessage, envelope);
  ModuleLog::Write(1, "[CGChat::SendMessage] ok. GroupId[%d] RecverId[%d]", static_cast<int>(gid),
                   static_cast<int>(receiverId));
}

void CGChat::SendInputStatus(uint32_t receiverId) {
  if (routes_ != nullptr) routes_->SendByTcp(kUriInputStatus, Uint32Packet(receiverId));
  ModuleLog::Write(1, "[CGChat::SendInputStatus] ok. RecverId[%d]", static_cast<int>(receiverId));
}

void CGChat::TimeArrive() {
  std::vector<PendingGChatMsg> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // The count rises before the test, so with 18 ticks an entry expires on its 18th tick, 170 to
    // 180 s after it was sent.
    if (++it->second.ticks < kTimeoutTicks) {
      ++it;
      continue;
    }
    expired.push_back(std::move(it->second));
    it = pending_.erase(it);
  }
  // Reported after the walk: an observer may send or reset.
  for (PendingGChatMsg& msg : expired) {
    ModuleLog::Write(1, "[CGChat::TimeArrive] gchat msg timeout: Gid(%d)-ReceiverId(%d)-MsgId(%d)",
                     static_cast<int>(msg.gid), static_cast<int>(msg.receiverId), static_cast<int>(msg.msgId));
    watcher_detail::Forward(watchers_, &IGChatWatcher::onGChatSendTimeout, msg.gid, msg.receiverId, msg.msgId,
                            msg.text);
  }
}

void CGChat::OnInputStatus(const Uint32Packet& status) {
  uint32_t id = status.value;
  watcher_detail::Forward(watchers_, &IGChatWatcher::onGChatInputStatus, id);
  ModuleLog::Write(1, "[CGChat::OnInputStatus] ok. RecverId[%d]", static_cast<int>(status.value));
}

}  // namespace protocol::gchat
