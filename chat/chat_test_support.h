/*
 * Helpers for the chat tests. ChatRecorder turns each watcher callback into one text line in
 * events, so a test can assert on the whole sequence in order. The free functions build carrier
 * packets as another user would send them: a default-font text, its marshalled body and an
 * ImChatMsg around it with fixed time and guid. A test feeds these carriers to the chat and
 * compares the recorded lines.
 */
#pragma once
// Test helpers of the chat: an observer that records each callback as a
// line, and the bytes of the chat's packets as another user would send them.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chat/chat_records.h"
#include "chatcore/im_chat.h"
#include "engine/text_convert.h"

namespace protocol::im::testing {

// Converts with WStringToString, so recorded lines are UTF-8 and compare directly with string
// literals.
inline std::string Utf8(const std::u16string& text) { return WStringToString(text); }

// Each callback appends one line: a tag word, then its arguments separated by single spaces, with
// the text last.
class ChatRecorder final : public IChatWatcher {
 public:
  void onArriveMsg(const std::u16string& peer, const TextChat& text, const uint32_t& time, const uint32_t& seqId,
                   const uint64_t& guid, const uint32_t& imId) override {
    add("msg " + Utf8(peer) + " " + std::to_string(seqId) + " " + std::to_string(time) + " " + std::to_string(guid) +
        " " + std::to_string(imId) + " " + Utf8(text.text));
  }
  void onForceOfflineMsgKind2(const std::u16string& peer, const TextChat& text, const uint32_t& seqId,
                              const uint32_t& stamp, const uint32_t& imId) override {
    add("forced2 " + Utf8(peer) + " " + std::to_string(seqId) + " " + std::to_string(stamp) + " " +
        std::to_string(imId) + " " + Utf8(text.text));
  }
  void onOfflineMsgUploadFail(const std::u16string& peer, const uint32_t& seqId, const uint32_t& result) override {
    add("uploadfail " + Utf8(peer) + " " + std::to_string(seqId) + " " + std::to_string(result));
  }
  void onSendMsgFail(const std::u16string& peer, const TextChat& text, const uint32_t& code) override {
    add("fail " + Utf8(peer) + " " + std::to_string(code) + " " + Utf8(text.text));
    // onFail runs after the line is stored, so code it runs already sees the failure in events.
    if (onFail) onFail();
  }
  void onMsgTurnedOffline(const std::u16string& peer) override { add("offline " + Utf8(peer)); }
  void onArriveMsgRes(const std::u16string& peer, const uint32_t& seqId) override {
    add("ack " + Utf8(peer) + " " + std::to_string(seqId));
  }
  void onOfflineMsgCount(const std::map<std::u16string, uint32_t>& counts) override {
    std::string line = "counts";
    // std::map iterates in key order, so this line does not depend on insertion order.
    for (const auto& [key, n] : counts) line += " " + Utf8(key) + "=" + std::to_string(n);
    add(line);
  }
  void onForceOfflineMsgKind1(const std::u16string& peer, const TextChat& text, const uint32_t& seqId,
                              const uint32_t& stamp, const uint32_t& imId) override {
    add("forced1 " + Utf8(peer) + " " + std::to_string(seqId) + " " + std::to_string(stamp) + " " +
        std::to_string(imId) + " " + Utf8(text.text));
  }
  void onArriveMsg4Grp(const std::u16string& peer, const TextChat4Grp& text, const uint32_t&, const uint32_t& seqId,
                       const uint64_t&, const std::u16string& context) override {
    // The time and guid arguments are left out of this line.
    add("grpmsg " + Utf8(peer) + " " + std::to_string(seqId) + " " + Utf8(context) + " " + Utf8(text.text));
  }
  void onArriveMsg4GrpRes(const std::u16string& peer, const uint32_t& seqId, const std::u16string& context) override {
    add("grpack " + Utf8(peer) + " " + std::to_string(seqId) + " " + Utf8(context));
  }
  void onArriveAutoReplyMsg(const std::u16string& peer, const TextChat& text, const uint32_t&, const uint32_t& seqId,
                            const uint32_t&) override {
    add("autoreply " + Utf8(peer) + " " + std::to_string(seqId) + " " + Utf8(text.text));
  }
  void onArriveOfflineMsg(const std::vector<OfflineMsgBatch>& batches, const uint32_t& force) override {
    std::string line = "offlinemsgs force=" + std::to_string(force);
    // Each batch becomes a bracket with the sender uid, num, then seqId:contextId:text per item,
    // e.g. [1001 num=2 5:0:hi 6:0:yo].
    for (const OfflineMsgBatch& b : batches) {
      line += " [" + std::to_string(b.senderUid) + " num=" + std::to_string(b.num);
      for (const OfflineMsgItem& i : b.items) {
        line += " " + std::to_string(i.seqId) + ":" + std::to_string(i.contextId) + ":" + Utf8(i.text.text);
      }
      line += "]";
    }
    add(line);
  }

  void onArriveGOfflineMsg(const std::vector<GOfflineMsgItem>& items) override {
    std::string line = "gofflinemsgs";
    for (const GOfflineMsgItem& i : items) {
      // Each item prints the sender, time, context id, IM id, font face and text, in that order.
      line += " [" + std::to_string(i.senderUid) + " " + std::to_string(i.time) + " " +
              std::to_string(i.text.contextId) + " " + std::to_string(i.text.imId) + " " + Utf8(i.text.font.face) +
              " " + Utf8(i.text.text) + "]";
    }
    add(line);
  }

  std::vector<std::string> events;
  // Optional; when empty, failures are only recorded.
  std::function<void()> onFail;

 private:
  void add(std::string line) { events.push_back(std::move(line)); }
};

// Leaves the font at its defaults, so a marshalled body starts with the default font bytes.
inline TextChat Text(const std::u16string& text, uint32_t time = 0) {
  TextChat chat;
  chat.text = text;
  chat.time = time;
  return chat;
}

// A marshalled one-to-one text, or a group-temporary one of context 55.
inline std::string TextBody(const std::u16string& text, bool group) {
  // A one-to-one body always carries IM id 9.
  if (!group) return sox::PacketToString(TextChat4Im(Text(text), 9));
  // A group-temporary body uses context 55 and does not set an IM id.
  TextChat4Grp grp;
  grp.text = text;
  grp.contextId = 55;
  return sox::PacketToString(TextChat4GrpPacket(grp));
}

// A carrier as the server hands it on: peerUid is the sender.
inline ImChatMsg CarrierFrom(uint32_t sender, uint32_t seqId, const std::u16string& text, uint8_t type = 0,
                             uint32_t channel = kChannelTcp) {
  ImChatMsg msg;
  // Type and channel sit in different bytes of status, so these two calls can come in either
  // order; the retry count stays 0.
  msg.setMsgType(type);
  SetChatChannelTag(msg.status, channel);
  msg.peerUid = sender;
  msg.seqId = seqId;
  // Fixed values, so expected output can name them.
  msg.sendTime = 1000;
  msg.guid = 77;
  // Only type 1 gets the group-temporary body, matching the carrier's body rule.
  msg.body = TextBody(text, type == kMsgTypeGroupTemp);
  return msg;
}

}  // namespace protocol::im::testing
