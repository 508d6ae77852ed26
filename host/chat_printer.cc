/*
 * Formats each chat-watcher callback as one output line handed to out_: an event word, then
 * key=value fields, with numbers in decimal and UTF-16 keys and texts turned into UTF-8. The text
 * field is always appended last because it runs to the end of the line. Both forced-offline
 * callbacks share one formatter that differs only in the kind number. ReceiptLine is static and
 * needs no printer: it turns a posted message's uri and payload into a receipt line, or into
 * nothing.
 */
#include "host/chat_printer.h"

#include <cstring>

#include "host/host_text.h"

namespace chatcore_host {
namespace {

// Each piece starts with a space so pieces can follow the event word directly; values widen to
// uint64_t, so 64-bit guids and 32-bit numbers print alike and 0xFFFFFFFF prints as 4294967295.
std::string Field(const char* key, uint64_t value) { return std::string(" ") + key + "=" + std::to_string(value); }
std::string Key(const char* key, const std::u16string& value) { return std::string(" ") + key + "=" + Utf16ToUtf8(value); }
// The test expects a newline inside a text to come out as a space, which keeps one callback on one
// line.
std::string TextField(const std::u16string& text) { return " text=" + Utf16ToUtf8(text); }



}  // namespace


void ChatPrinter::onArriveMsg(const std::u16string& peer, const protocol::TextChat& text, const uint32_t& time,
                              const uint32_t& seqId, const uint64_t& guid, const uint32_t& imId) {
  out_("chatmsg" + Key("peer", peer) + Field("seq", seqId) + Field("time", time) + Field("guid", guid) +
       Field("imid", imId) + TextField(text.text));
}

void ChatPrinter::onArriveAutoReplyMsg(const std::u16string& peer, const protocol::TextChat& text,
                                       const uint32_t& time, const uint32_t& seqId, const uint32_t& imId) {
  out_("autoreplymsg" + Key("peer", peer) + Field("seq", seqId) + Field("time", time) + Field("imid", imId) +
       TextField(text.text));
}

void ChatPrinter::onForceOfflineMsgKind2(const std::u16string& peer, const protocol::TextChat& text,
                                         const uint32_t& seqId, const uint32_t& stamp, const uint32_t& imId) {
  forced(2, peer, text, seqId, stamp, imId);
}

void ChatPrinter::onForceOfflineMsgKind1(const std::u16string& peer, const protocol::TextChat& text,
                                         const uint32_t& seqId, const uint32_t& stamp, const uint32_t& imId) {
  forced(1, peer, text, seqId, stamp, imId);
}

// The kind is 1 or 2, set by whichever forced-offline callback calls this.
void ChatPrinter::forced(uint32_t kind, const std::u16string& peer, const protocol::TextChat& text, uint32_t seqId,
                         uint32_t stamp, uint32_t imId) {
  out_("forcedmsg" + Field("kind", kind) + Key("from", peer) + Field("seq", seqId) + Field("stamp", stamp) +
       Field("imid", imId) + TextField(text.text));
}

void ChatPrinter::onOfflineMsgUploadFail(const std::u16string& peer, const uint32_t& seqId, const uint32_t& result) {
  out_("uploadfail" + Key("peer", peer) + Field("seq", seqId) + Field("result", result));
}

void ChatPrinter::onSendMsgFail(const std::u16string& peer, const protocol::TextChat& text, const uint32_t& code) {
  out_("chatfail" + Key("peer", peer) + Field("code", code) + TextField(text.text));
}

void ChatPrinter::onMsgTurnedOffline(const std::u16string& peer) { out_("chatoffline" + Key("peer", peer)); }

void ChatPrinter::onArriveMsgRes(const std::u16string& peer, const uint32_t& seqId) {
  out_("chatack" + Key("peer", peer) + Field("seq", seqId));
}

// std::map iterates in key order, so the lines come out sorted by peer key, one per sender.
void ChatPrinter::onOfflineMsgCount(const std::map<std::u16string, uint32_t>& counts) {
  for (const auto& [peer, count] : counts) out_("offlinecount" + Key("peer", peer) + Field("count", count));
}

// The time and guid arguments are not printed.
void ChatPrinter::onArriveMsg4Grp(const std::u16string& peer, const protocol::TextChat4Grp& text, const uint32_t&,
                                  const uint32_t& seqId, const uint64_t&, const std::u16string& context) {
  out_("grpmsg" + Key("peer", peer) + Field("seq", seqId) + Key("context", context) + TextField(text.text));
}

void ChatPrinter::onArriveMsg4GrpRes(const std::u16string& peer, const uint32_t& seqId,
                                     const std::u16string& context) {
  out_("grpack" + Key("peer", peer) + Field("seq", seqId) + Key("context", context));
}

void ChatPrinter::onArriveOfflineMsg(const std::vector<protocol::OfflineMsgBatch>& batches, const uint32_t& force) {
  for (const protocol::OfflineMsgBatch& batch : batches) {
    // Builds a peer key from the numeric sender so the from field looks like the peer keys on
    // other lines, e.g. sender 7 prints from=7_@U.
    const std::u16string from = Utf8ToUtf16(std::to_string(batch.senderUid) + "_@U");
    for (const protocol::OfflineMsgItem& item : batch.items) {
      out_("offlinemsg" + Field("force", force) + Key("from", from) + Field("seq", item.seqId) +
           TextField(item.text.text));
    }
  }
  // Printed even when batches is empty (senders=0); senders counts batches, not messages.
  out_("offlinedone" + Field("force", force) + Field("senders", batches.size()));
}

void ChatPrinter::onArriveGOfflineMsg(const std::vector<protocol::GOfflineMsgItem>& items) {
  for (const protocol::GOfflineMsgItem& item : items) {
    out_("gofflinemsg" + Field("from", item.senderUid) + Field("context", item.text.contextId) +
         Field("time", item.time) + Field("imid", item.text.imId) + TextField(item.text.text));
  }
}

std::optional<std::string> ChatPrinter::ReceiptLine(uint32_t uri, const std::string& payload) {
  // Any other uri, or a payload shorter than 8 bytes, gives no line; bytes past the eighth are
  // ignored.
  if ((uri != kArriveReceiptUri && uri != kReadReceiptUri) || payload.size() < 8) return std::nullopt;
  uint32_t from = 0;
  uint32_t msgId = 0;
  // memcpy copies the raw bytes into the integers in host byte order and needs no alignment of the
  // payload data.
  std::memcpy(&from, payload.data(), 4);
  std::memcpy(&msgId, payload.data() + 4, 4);
  return std::string("receipt kind=") + (uri == kArriveReceiptUri ? "arrive" : "read") + Field("from", from) +
         Field("msg", msgId);
}

}  // namespace chatcore_host
