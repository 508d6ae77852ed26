/*
 * Sends one backend request. The caller's writer is first packed into a string, so a body that
 * cannot be packed is logged and dropped before any route is touched. Only a fully packed body
 * reaches the route, wrapped as pre-marshalled bytes.
 */
#include "services/backend/backend_request.h"

#include <string>

#include "buddies/service_route.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"

namespace protocol::backend {
namespace {

// A body marshalled already.
struct RawBody : sox::Marshallable {
  explicit RawBody(std::string bytes) : bytes(std::move(bytes)) {}
  // Pushes the bytes verbatim, so the route's envelope carries the body exactly as it was packed
  // once.
  void marshal(sox::Pack& pk) const override { pk.push(bytes.data(), bytes.size()); }
  void unmarshal(const sox::Unpack&) override {}
  std::string bytes;
};

struct WrittenBody : sox::Marshallable {
  explicit WrittenBody(const BodyWriter& write) : write(write) {}
  void marshal(sox::Pack& pk) const override { write(pk); }
  void unmarshal(const sox::Unpack&) override {}
  // Held by reference. The object lives only inside the call that packs it, while the caller's
  // writer is still alive.
  const BodyWriter& write;
};

}  // namespace

bool SendBackendRequest(IServiceRoute* route, uint32_t uid, uint32_t serviceId, uint32_t uri,
                        const BodyWriter& write) {
  std::string body;
  try {
    // Packing comes before the route check, so an unpackable body logs its pack error even when
    // there is no route.
    sox::PacketToString(WrittenBody(write), body);
  } catch (const sox::PackError& e) {
    ModuleLog::Write(2, "service %u request uri:%u|%u not sent: %s", serviceId, UriCommand(uri), UriService(uri),
                     e.what());
    return false;
  }
  if (route == nullptr) {
    ModuleLog::Write(2, "service %u request uri:%u|%u not sent: no login", serviceId, UriCommand(uri),
                     UriService(uri));
    return false;
  }
  // Returns whatever the route reports. Both proxies discard this result.
  return route->SendToService(uid, serviceId, uri, RawBody(std::move(body)));
}

}  // namespace protocol::backend
