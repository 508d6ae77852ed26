/*
 * Bodies of AbsentUdpLinkManager. The setup, start, stop and route calls log their own name
 * through Skipped, and the usage query hands back an empty map. Both sends log the dropped uri,
 * and SendOnLoggedInLink returns false so the caller knows nothing went out.
 */
#include "login/absent_udp_link_manager.h"

#include "engine/module_log.h"

namespace protocol::channel {
namespace {

// Writes one level-2 line with the operation's name in the class's bracket prefix.
void Skipped(const char* operation) {
  ModuleLog::Write(2, "[AbsentUdpLinkManager::%s] no UDP links in this build", operation);
}

}  // namespace

void AbsentUdpLinkManager::SetUserInfo(uint32_t, const std::string&, const std::string&, const std::string&) {
  Skipped("SetUserInfo");
}

void AbsentUdpLinkManager::Start() { Skipped("Start"); }
void AbsentUdpLinkManager::Online() { Skipped("Online"); }
void AbsentUdpLinkManager::Stop() { Skipped("Stop"); }

void AbsentUdpLinkManager::AddRoute(uint32_t, const std::string&, const std::vector<uint16_t>&) {
  Skipped("AddRoute");
}

void AbsentUdpLinkManager::FreeLinkInfo() { Skipped("FreeLinkInfo"); }

void AbsentUdpLinkManager::SetCurrentTcp(uint32_t, const std::string&, const std::vector<uint16_t>&) {
  Skipped("SetCurrentTcp");
}

void AbsentUdpLinkManager::FreeCurrentTcp() { Skipped("FreeCurrentTcp"); }

// The map is cleared rather than left as passed, so a caller that reuses a filled map does not
// read old entries.
void AbsentUdpLinkManager::GetUdpUsedInfo(std::map<uint32_t, std::vector<std::string>>& used) { used.clear(); }

bool AbsentUdpLinkManager::SendOnLoggedInLink(uint32_t uri, const sox::Marshallable&) {
  ModuleLog::Write(2, "[AbsentUdpLinkManager::SendOnLoggedInLink] uri %u|%u dropped: no UDP links", uri >> 8,
                   uri & 0xff);
  return false;
}

void AbsentUdpLinkManager::SendOnBestLink(uint32_t uri, const sox::Marshallable&) {
  ModuleLog::Write(2, "[AbsentUdpLinkManager::SendOnBestLink] uri %u|%u dropped: no UDP links", uri >> 8, uri & 0xff);
}

}  // namespace protocol::channel
