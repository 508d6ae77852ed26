/*
 * Registers a handler for wrapped 548 requests that reads the inner URI, receiver uids and inner
 * body, then passes each receiver a fresh plain packet through sendToUser.
 */
#include "testserver/wrapped_user_list_relay.h"

#include "testserver/front_server.h"

namespace testserver {
namespace {

constexpr uint32_t kUriUserList = 548;

}  // namespace

void RelayWrappedUserLists(FrontServer& front) {
  // Captures front by reference, so the server must outlive its own handler.
  front.onWrapped(kUriUserList, [&front](Session&, const WrapView& wrap) {
    uint32_t uri = 0;
    std::vector<uint32_t> receivers;
    std::string body;
    try {
      WireReader r(wrap.payload);
      uri = r.u32();
      r.u32();  // the sender
      receivers = ReadUids(r);
      body = r.varstr();
    } catch (const WireError&) {
      // A short payload is dropped whole, so no receiver gets a partial fan-out.
      return;
    }
    for (uint32_t uid : receivers) front.sendToUser(uid, MakePacket(uri, body));
  });
}

}  // namespace testserver
