#pragma once
// The host for tests that need a ProtocolMgr but none of what it hears: it
// deletes every message the module posts and has no proxy. A test that looks
// at the posted messages or the proxy asks derives from it and overrides the
// one it needs.

#include <cstdint>

#include "chatcore/module_msg.h"
#include "chatcore/protocol_mgr.h"

namespace testhost {

class NullHost : public protocol::ProtocolMgr {
 public:
  void onModuleMsg(uint32_t, uint32_t, protocol::ModuleMsg* msg) override { delete msg; }
  protocol::IProxySettingsProvider* proxySettings() override { return nullptr; }
};

}  // namespace testhost
