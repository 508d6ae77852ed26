/*
 * Relays forwarded packets between logged-in users of a FrontServer. Both handlers parse the
 * shared five-field head and overwrite one uid with the uid logged in on the arriving session.
 * They then rebuild the packet around the untouched rest and send it to the other user through
 * sendToUser.
 */
#include "testserver/forward_relay.h"

#include <optional>
#include <string>

#include "testserver/front_server.h"
#include "testserver/p2p_level.h"

namespace testserver {
namespace {

// bits, from, to, seqId, svid: the head both packets share; the rest of a
// forwarded packet (inner URI and body) follows unchanged.
struct ForwardHead {
  uint32_t bits = 0;
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t seqId = 0;
  uint32_t svid = 0;
  std::string rest;
};

// Five u32 fields of four bytes each; shorter bodies are rejected before any read.
constexpr size_t kHeadBytes = 20;

std::optional<ForwardHead> ReadHead(const Arrival& packet) {
  std::optional<PacketView> view = ReadPacket(packet.bytes);
  if (!view || view->body.size() < kHeadBytes) return std::nullopt;
  WireReader r(view->body);
  ForwardHead head;
  head.bits = r.u32();
  head.from = r.u32();
  head.to = r.u32();
  head.seqId = r.u32();
  head.svid = r.u32();
  // Everything after the head is kept as raw bytes so it can be sent on unchanged.
  head.rest = r.raw(r.left());
  return head;
}

std::string Write(const ForwardHead& head) {
  WireWriter w;
  w.u32(head.bits).u32(head.from).u32(head.to).u32(head.seqId).u32(head.svid).raw(head.rest);
  return w.bytes();
}

}  // namespace

void RelayForwardedPackets(FrontServer& server) {
  // Both lambdas capture the server by reference, so the server must outlive its script's
  // handlers.
  server.script().on(kUriForward, [&server](Session& from, const Arrival& packet) {
    std::optional<uint32_t> sender = server.uidOf(from.id());
    std::optional<ForwardHead> head = ReadHead(packet);
    if (!sender || !head) return;
    // Whatever the client put in from is replaced by its session's uid; the answer handler later
    // routes back by this stamped value.
    head->from = *sender;
    // A non-zero p2p level rewrites the inner part through LowerP2PLevel; answers pass through
    // without this rewrite.
    if (uint32_t level = server.p2pLevel()) head->rest = LowerP2PLevel(head->rest, level);
    server.sendToUser(head->to, MakePacket(kUriForward, Write(*head)));
  });
  server.script().on(kUriForwardRes, [&server](Session& from, const Arrival& packet) {
    std::optional<uint32_t> answerer = server.uidOf(from.id());
    std::optional<ForwardHead> head = ReadHead(packet);
    if (!answerer || !head) return;
    head->to = *answerer;
    server.sendToUser(head->from, MakePacket(kUriForwardRes, Write(*head)));
  });
}

}  // namespace testserver
