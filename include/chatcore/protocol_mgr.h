#pragma once
// What the host implements and hands to getModule.

#include <cstdint>

#include "chatcore/proxy_settings.h"

namespace protocol {

class ModuleMsg;

class ProtocolMgr {
 public:
  // Every message the module posts, on the host thread. `moduleType` is 200;
  // `channel` 1 for ordinary messages, 3 for peer messages of service 150. The
  // message belongs to the host from here on (delete it when done).
  virtual void onModuleMsg(uint32_t moduleType, uint32_t channel, ModuleMsg* msg) = 0;
  // The proxy settings the login links read at every connection attempt; asked
  // once for each login service when the module starts. May return null (no proxy).
  virtual IProxySettingsProvider* proxySettings() = 0;

 protected:
  ~ProtocolMgr() = default;
};

}  // namespace protocol
