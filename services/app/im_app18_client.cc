/*
 * Connects app 18 to the app chat service. Attach registers the inner handler, Send wraps a number
 * as an action, and the handler decodes arriving actions of the value URI for the watchers.
 */
#include "services/app/im_app18_client.h"

#include "engine/module_log.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"
#include "services/app/im_app_chat.h"

namespace protocol::app {

void ImApp18Client::Attach(CIMAppChat* appChat) {
  appChat_ = appChat;
  if (appChat_ != nullptr) appChat_->RegisterHandler(&handler_);
}

bool ImApp18Client::Send(uint32_t peer, uint32_t value) {
  if (appChat_ == nullptr) {
    ModuleLog::Write(2, "[ImApp18Client::Send] no app chat, not sent");
    return false;
  }
  return appChat_->AppAction(&handler_, peer, kValueUri, sox::PacketToString(Uint32Packet(value)), 0);
}

void ImApp18Client::Handler::onAppBin(uint32_t sender, uint32_t first, const std::string& body) {
  if (first != kValueUri) return;
  Uint32Packet value;
  // A body that does not parse as a number is logged and dropped, so watchers only ever see
  // decoded values.
  if (!sox::StringToPacket(body, value)) {
    ModuleLog::Write(2, "[ImApp18Client] value from %u has %zu bytes, not reported", sender, body.size());
    return;
  }
  forEachWatcher2(client_.watchers_, &IApp18Watcher::onApp18Value, sender, value.value);
}

}  // namespace protocol::app
