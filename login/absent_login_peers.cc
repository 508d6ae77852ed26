/*
 * Bodies of AbsentLoginPeers and its nested P2P service. Every call ignores its arguments and
 * returns without effect, so the login controller may call them in any order.
 */
#include "login/absent_login_peers.h"

namespace protocol {

void AbsentLoginPeers::P2P::Init(uint32_t, const std::string&, const std::string&, const std::string&) {}
void AbsentLoginPeers::P2P::SetISP(uint32_t) {}
void AbsentLoginPeers::P2P::Clear() {}

void AbsentLoginPeers::loadCacheFile() {}
void AbsentLoginPeers::ReSet(uint32_t) {}
void AbsentLoginPeers::Stop() {}

void AbsentLoginPeers::Init(uint32_t, uint32_t, const std::string&, uint32_t) {}

void AbsentLoginPeers::Open(const std::u16string&) {}

}  // namespace protocol
