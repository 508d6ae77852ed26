/*
 * Turns received packet bytes into calls on registered handler objects. addRows stores each row,
 * stamped with its target, in forms_ keyed by URI. onRawData parses the header and passes the
 * packet to onData, which guards the nesting depth, times answers, copies the matching row and
 * builds its body. dispatchMessage then checks the target, kind and body, gathers the uid, sid or
 * list the kind needs, and calls the row's handler. The depth counter is shared by every
 * dispatcher on a thread, and whatever body creation or a handler throws is logged in onData.
 */
#include "engine/win_data_handler.h"

#include <exception>

#include "engine/limits.h"
#include "engine/link_base.h"
#include "engine/module_log.h"
#include "engine/packet_error.h"
#include "engine/packet_header.h"
#include "engine/perf_scope.h"
#include "engine/time_stats.h"

namespace protocol {

namespace {

// Depth of onData calls on this thread, over all dispatchers: a packet that
// carries packets that carry packets is cut off instead of recursing.
thread_local int t_depth = 0;

// Counts one onData call for its lifetime; the destructor also runs on early return or exception,
// so the count goes back down on every path.
class DepthGuard {
 public:
  DepthGuard() { ++t_depth; }
  ~DepthGuard() { --t_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  // The outermost call sees 1, so this allows kMaxPacketNesting nested dispatches below it and
  // rejects the next one.
  bool tooDeep() const { return t_depth > 1 + kMaxPacketNesting; }
};

// The name in the line logged when a kind that needs a body gets none;
// null for kinds that need no body.
const char* BodyKindName(HandlerKind kind) {
  switch (kind) {
    case fpt_fun_vc: return "fpt_fun_vc";
    case fpt_fun_vcr: return "fpt_fun_vcr";
    case fpt_fun_vcc: return "fpt_fun_vcc";
    case fpt_vkc: return "fpt_vkc";
    case fpt_fun_vuc: return "fpt_fun_vuc";
    case fpt_fun_vucr: return "fpt_fun_vucr";
    case fpt_fun_vsc: return "fpt_fun_vsc";
    default: return nullptr;
  }
}

// Kinds whose handler gets its id from getUid.
bool TakesUid(HandlerKind kind) {
  return kind == fpt_fun_vuc || kind == fpt_fun_vucr || kind == fpt_fun_vu || kind == fpt_fun_vulc;
}

bool TakesList(HandlerKind kind) { return kind == fpt_fun_vlc || kind == fpt_fun_vulc; }

}  // namespace

// Each row is copied, so the shared table itself never holds a target; set reports false for a URI
// already present, and the new row replaces the old one.
void WinDataHandler::addRows(std::span<const FormEntry> rows, void* target) {
  for (FormEntry row : rows) {
    row.target = target;
    if (!forms_.set(row.uri, row)) ModuleLog::Write(4, "dupicate form entry");
  }
}

// Input too short for a header is dropped without a log line.
void WinDataHandler::onRawData(const char* bytes, size_t len, LinkBase* link) {
  if (len < kPacketHeaderSize) return;
  IncomingPacket packet(bytes, len);
  packet.unpackHeader();
  onData(link, packet);
}

// These defaults give kNoId and an empty list, so uid and sid kinds are skipped unless a subclass
// overrides them.
uint32_t WinDataHandler::getUid(IncomingPacket&, LinkBase*) { return kNoId; }
uint32_t WinDataHandler::getSid(IncomingPacket&, LinkBase*) { return kNoId; }
void WinDataHandler::getList(std::vector<uint32_t>&) {}

void WinDataHandler::onData(LinkBase* link, IncomingPacket& packet) {
  PERF_SCOPE("protocol::WinDataHandler::onData");
  const uint32_t uri = packet.uri();
  // Built before the check, so a rejected call still unwinds the count.
  const DepthGuard depth;
  if (depth.tooDeep()) {
    ModuleLog::WriteRepeatable(3, "packet nested too deep, uri: %u - %u", UriCommand(uri), UriService(uri));
    return;
  }
  timeStats& stats = timeStats::instance();
  // The link is asked for its address only for an answer that is timed.
  if (stats.timesResponse(uri)) stats.matchResponse(uri, link ? link->getIp() : 0, link ? link->getPort() : 0);
  const FormEntry* found = forms_.find(uri);
  if (found == nullptr) {
    ModuleLog::WriteRepeatable(4, "not find request entry: %u - %u", UriCommand(uri), UriService(uri));
    return;
  }
  // A copy: a handler may register rows and so replace this one.
  const FormEntry entry = *found;
  // The body is built from the row's factory inside the try, so an unmarshalling failure is caught
  // alongside the handler's own exceptions.
  try {
    packet.createBody(entry.factory);
    dispatchMessage(entry, packet, link);
  } catch (const sox::UnpackError&) {
    ModuleLog::WriteRepeatable(1, "Unpack error, uri: %u - %u", UriCommand(uri), UriService(uri));
  } catch (const sox::PacketError& e) {
    ModuleLog::WriteRepeatable(3, "Packet error, uri: %u - %u, %s", UriCommand(uri), UriService(uri), e.what());
  } catch (const std::exception& e) {
    ModuleLog::WriteRepeatable(3, "Dispatch exception, uri: %u - %u, %s", UriCommand(uri), UriService(uri), e.what());
  }
}

void WinDataHandler::dispatchMessage(const FormEntry& entry, IncomingPacket& packet, LinkBase* link) {
  PERF_SCOPE("protocol::WinDataHandler::dispatchMessage");
  const uint32_t uri = packet.uri();
  if (entry.target == nullptr) {
    ModuleLog::Write(1, "target is null uri: %u - %u", UriCommand(uri), UriService(uri));
    return;
  }
  const HandlerKind kind = entry.kind;
  // Values past the last kind, and 7, have no call and return silently.
  if (kind > fpt_fun_vulc || kind == 7) return;
  // A failure answer arrives with no body; kinds that need one log the result code instead of
  // being called.
  if (const char* name = BodyKindName(kind); name != nullptr && packet.body() == nullptr) {
    ModuleLog::WriteRepeatable(3, "%s uri:%u is resCode:%u", name, uri, packet.resCode());
    return;
  }
  HandlerArgs args{packet, link};
  std::vector<uint32_t> list;
  if (TakesList(kind)) {
    getList(list);
    args.list = &list;
  }
  if (TakesUid(kind)) {
    args.id = getUid(packet, link);
    if (args.id == kNoId) return;
  } else if (kind == fpt_fun_vsc) {
    args.id = getSid(packet, link);
    if (args.id == kNoId) return;
  }
  if (kind == fpt_fun_vucr) {
    ModuleLog::Write(1, "[WinDataHandler::dispatchMessage] uid:%u uri:%u|%u", args.id, UriCommand(uri),
                     UriService(uri));
  }
  entry.handler(entry.target, args);
}

}  // namespace protocol
