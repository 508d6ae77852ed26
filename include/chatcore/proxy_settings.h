#pragma once
// The host's proxy settings, as the module's TCP links read them at every
// connection attempt. The host hands its provider over through ProtocolMgr.

#include <stdint.h>

#include <string>

namespace protocol {

// Proxy kinds: 0 no proxy, 1 SOCKS5, any other value HTTP CONNECT.
struct ProxySettings {
  uint32_t kind = 0;
  std::u16string host;  // dotted IPv4 text or a host name
  uint16_t port = 0;
  std::u16string user;
  std::u16string password;
};

class IProxySettingsProvider {
 public:
  // Fills the settings as they are now. Called on the host thread.
  virtual void getProxySettings(ProxySettings& settings) = 0;

 protected:
  ~IProxySettingsProvider() = default;
};

}  // namespace protocol
