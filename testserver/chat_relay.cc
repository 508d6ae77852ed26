/*
 * Relays chat carriers, acknowledgements and receipts between users and keeps offline messages
 * until the recipient acknowledges them. A TCP packet, or a UDP inner packet from the link
 * server's hook, reaches relay. Relay finds the recipient word in the body and overwrites the
 * sender word with the real sender. Deliver then prefers the recipient's UDP session when the
 * packet came by UDP, falls back to TCP, and counts only sends that succeed. Stored and forced
 * offline messages live in per-recipient maps under one mutex; they are served as one list and
 * erased whole on acknowledgement.
 */
#include "testserver/chat_relay.h"

#include <cstring>
#include <optional>
#include <utility>

#include "testserver/front_server.h"
#include "testserver/udp_link_server.h"
#include "testserver/wire.h"

namespace testserver {
namespace {

// Offsets in the bodies: a carrier's and an ack's peerUid follows the status
// word; a receipt begins with from, to.
constexpr size_t kPeerAt = 4;
constexpr size_t kFromAt = 0;
constexpr size_t kToAt = 4;

// Words are copied in host byte order; a body too short to hold the word yields nothing, and relay
// then drops it.
std::optional<uint32_t> WordAt(const std::string& body, size_t at) {
  if (body.size() < at + 4) return std::nullopt;
  uint32_t v;
  std::memcpy(&v, body.data() + at, 4);
  return v;
}

void SetWordAt(std::string& body, size_t at, uint32_t v) { std::memcpy(body.data() + at, &v, 4); }

std::optional<std::string> Body(const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (!view) return std::nullopt;
  return std::string(view->body);
}

}  // namespace

std::string MakeStoredOfflineList(const std::vector<ChatRelay::StoredMsg>& msgs) {
  std::map<uint32_t, std::vector<const ChatRelay::StoredMsg*>> bySender;
  // Messages are grouped by sender in ascending uid order, keeping arrival order within a sender.
  // Messages from 7, 5, 7 give two groups: 5 with one message, then 7 with two.
  for (const ChatRelay::StoredMsg& m : msgs) bySender[m.from].push_back(&m);
  WireWriter w;
  w.u32(static_cast<uint32_t>(bySender.size()));
  for (const auto& [sender, list] : bySender) {
    // The per-sender count is written twice in a row.
    w.u32(sender).u32(static_cast<uint32_t>(list.size())).u32(static_cast<uint32_t>(list.size()));
    for (const ChatRelay::StoredMsg* m : list) {
      w.u32(sender).u32(m->seqId).varstr(m->body).u32(0).u32(1).u32(m->grpFlag);
    }
  }
  return w.bytes();
}

ChatRelay::ChatRelay(FrontServer& front, UdpLinkServer* udpLink) : front_(front), udpLink_(udpLink) {
  Script& s = front_.script();
  for (uint32_t uri : {kUriChatMsg, kUriChatAck, kUriChatReceipt}) {
    s.on(uri, [this, uri](Session& from, const Arrival& packet) {
      std::optional<uint32_t> sender = front_.uidOf(from.id());
      std::optional<std::string> body = Body(packet);
      if (sender && body) relay(*sender, uri, std::move(*body), false);
    });
  }
  if (udpLink_) {
    udpLink_->setInnerHook([this](uint32_t, uint32_t uid, uint32_t uri, const std::string& body) {
      // Receipts coming over UDP are not relayed; only carriers and acks are.
      if (uri == kUriChatMsg || uri == kUriChatAck) relay(uid, uri, body, true);
    });
  }
  s.on(kUriOfflineUpload, [this](Session& from, const Arrival& packet) {
    std::optional<uint32_t> sender = front_.uidOf(from.id());
    std::optional<std::string> body = Body(packet);
    if (!sender || !body) return;
    StoredMsg msg;
    uint32_t peer = 0;
    try {
      WireReader r(*body);
      peer = r.u32();
      msg.seqId = r.u32();
      msg.body = r.varstr();
    } catch (const WireError&) {
      return;
    }
    msg.from = *sender;
    uint32_t result;
    {
      std::lock_guard<std::mutex> guard(lock_);
      result = uploadResult_;
      // Only a result of 200 stores the message. Any other value set by setUploadResult is still
      // echoed to the sender, but nothing is kept.
      if (result == 200) stored_[peer].push_back(msg);
    }
    from.reply(kUriOfflineUploadRes, WireWriter().u32(peer).u32(msg.seqId).u32(result).bytes());
  });
  front_.onWrapped(kUriGetOffline, [this](Session& from, const WrapView& wrap) {
    std::optional<uint32_t> user = front_.uidOf(from.id());
    if (!user) return;
    // Stored messages stay after this reply; only the acknowledgement erases them, so asking twice
    // returns the same list.
    FrontServer::ReplyWrapped(from, wrap, kUriOfflineList, MakeStoredOfflineList(stored(*user)));
  });
  s.on(kUriAckOffline, [this](Session& from, const Arrival&) {
    std::optional<uint32_t> user = front_.uidOf(from.id());
    std::lock_guard<std::mutex> guard(lock_);
    // All of the user's stored messages are erased at once, whatever the acknowledgement body
    // holds.
    if (user) stored_.erase(*user);
  });
  s.on(kUriGetForcedOffline, [this](Session& from, const Arrival&) {
    std::optional<uint32_t> user = front_.uidOf(from.id());
    if (user) from.reply(kUriForcedOfflineList, MakeStoredOfflineList(forced(*user)));
  });
  s.on(kUriAckForcedOffline, [this](Session& from, const Arrival&) {
    std::optional<uint32_t> user = front_.uidOf(from.id());
    std::lock_guard<std::mutex> guard(lock_);
    if (user) forced_.erase(*user);
  });
}

ChatRelay::~ChatRelay() {
  front_.stop();
  if (udpLink_) udpLink_->stop();
}

void ChatRelay::setUploadResult(uint32_t result) {
  std::lock_guard<std::mutex> guard(lock_);
  uploadResult_ = result;
}

void ChatRelay::addForced(uint32_t uid, StoredMsg msg) {
  std::lock_guard<std::mutex> guard(lock_);
  forced_[uid].push_back(std::move(msg));
}

std::vector<ChatRelay::StoredMsg> ChatRelay::stored(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = stored_.find(uid);
  return it == stored_.end() ? std::vector<StoredMsg>() : it->second;
}

std::vector<ChatRelay::StoredMsg> ChatRelay::forced(uint32_t uid) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = forced_.find(uid);
  return it == forced_.end() ? std::vector<StoredMsg>() : it->second;
}

size_t ChatRelay::relayed(uint32_t uri) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = relayed_.find(uri);
  return it == relayed_.end() ? 0 : it->second;
}

void ChatRelay::relay(uint32_t sender, uint32_t uri, std::string body, bool udp) {
  std::optional<uint32_t> to;
  if (uri == kUriChatReceipt) {
    to = WordAt(body, kToAt);
    // In a receipt the recipient is the second word and the first word becomes the sender. The
    // first word is always in range, because the second was read successfully.
    if (to) SetWordAt(body, kFromAt, sender);
  } else {
    to = WordAt(body, kPeerAt);
    // The peer word names the recipient and is replaced with the sender, so the recipient sees who
    // sent it. For example, uid 5 sending with peer 9 reaches 9 with the peer word set to 5.
    if (to) SetWordAt(body, kPeerAt, sender);
  }
  if (to) deliver(*to, uri, body, udp);
}

void ChatRelay::deliver(uint32_t to, uint32_t uri, const std::string& body, bool udp) {
  bool sent = false;
  // UDP is used only when the packet came in by UDP and the recipient has an online UDP session;
  // otherwise TCP is tried.
  if (udp && udpLink_) {
    if (std::optional<uint32_t> session = udpLink_->onlineSessionOf(to)) {
      udpLink_->sendRouter(*session, uri, body);
      sent = true;
    }
  }
  if (!sent) sent = front_.sendToUser(to, MakePacket(uri, body));
  // An undelivered packet is not counted, so relayed() reports only sends that succeeded.
  if (!sent) return;
  std::lock_guard<std::mutex> guard(lock_);
  ++relayed_[uri];
}

}  // namespace testserver
