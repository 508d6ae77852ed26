/*
 * Implements AbsentEncryptUdpChannel's logged calls. open, OnLoggedIn, Send and DecryptRouter each
 * write one level-2 log line and do nothing else. A caller that opens the channel and sends
 * through it gets no traffic and no login.
 */
#include "login/absent_encrypt_udp_channel.h"

#include "engine/module_log.h"

namespace protocol::channel {

void AbsentEncryptUdpChannel::open(const std::string& ip, const std::vector<uint16_t>& ports) {
  ModuleLog::Write(2, "[AbsentEncryptUdpChannel::open] %s with %zu ports: no UDP channel in this build", ip.c_str(),
                   ports.size());
}

void AbsentEncryptUdpChannel::OnLoggedIn() {
  ModuleLog::Write(2, "[AbsentEncryptUdpChannel::OnLoggedIn] no UDP channel in this build");
}

void AbsentEncryptUdpChannel::Send(uint32_t uri, const sox::Marshallable&) {
  // The uri is logged as its upper bits and its low byte, so 68631 shows as 268|23.
  ModuleLog::Write(2, "[AbsentEncryptUdpChannel::Send] uri %u|%u dropped: no UDP channel in this build", uri >> 8,
                   uri & 0xff);
}

bool AbsentEncryptUdpChannel::DecryptRouter(std::string_view, std::string&) {
  ModuleLog::Write(2, "[AbsentEncryptUdpChannel::DecryptRouter] router packet dropped: no TEA in this build");
  // False tells the caller that plain was not filled.
  return false;
}

}  // namespace protocol::channel
