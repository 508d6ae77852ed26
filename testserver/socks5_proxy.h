#pragma once
// A SOCKS5 proxy on loopback (RFC 1928 CONNECT; RFC 1929 user name and
// password when a user is set) that records what each client asked for.

#include <memory>
#include <string>

#include "testserver/proxy_support.h"

namespace testserver {

// With an empty user, no authentication is asked for.
std::unique_ptr<ProxyServer> StartSocks5Proxy(std::string user = {}, std::string password = {});

}  // namespace testserver
