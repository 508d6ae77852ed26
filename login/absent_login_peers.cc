#include "login/absent_login_peers.h"

#include "engine/module_log.h"

namespace protocol {
namespace {

void Skipped(const char* service, const char* operation) {
  ModuleLog::Write(2, "[%s::%s] not part of this build", service, operation);
}

}  // namespace

void AbsentLoginPeers::P2P::Init(uint32_t, const std::string&, const std::string&, const std::string&) {
  Skipped(name_, "Init");
}

void AbsentLoginPeers::P2P::SetISP(uint32_t) { Skipped(name_, "SetISP"); }
void AbsentLoginPeers::P2P::Clear() { Skipped(name_, "Clear"); }

void AbsentLoginPeers::loadCacheFile() { Skipped("CVipOnlinePrivilege", "loadCacheFile"); }
void AbsentLoginPeers::ReSet(uint32_t) { Skipped("CImVoiceManagerMsg", "ReSet"); }
void AbsentLoginPeers::Stop() { Skipped("CGameInfoCollector", "Stop"); }

void AbsentLoginPeers::Init(uint32_t, uint32_t, const std::string&, uint32_t) { Skipped("CImDataService", "Init"); }

void AbsentLoginPeers::Open(const std::u16string&) { Skipped("P2PLog", "Open"); }

}  // namespace protocol
