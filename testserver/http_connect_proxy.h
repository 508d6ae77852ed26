#pragma once
// An HTTP CONNECT proxy on loopback with Basic authentication when a user is
// set; records what each client asked for.

#include <memory>
#include <string>

#include "testserver/proxy_support.h"

namespace testserver {

// With an empty user, no authentication is asked for.
std::unique_ptr<ProxyServer> StartHttpConnectProxy(std::string user = {}, std::string password = {});

}  // namespace testserver
