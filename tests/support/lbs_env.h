#pragma once
// The environment that sends a module's load-balancer login to a test
// server on loopback instead of the configured hosts: for a scope
// (LbsLoopbackEnv), for the rest of the process (SetLbsLoopbackEnv) or for a
// child process (LbsLoopbackVars).

#include <stdlib.h>

#include <map>
#include <string>

#include "tests/support/temp_data_dir.h"
#include "testserver/lbs_server.h"

// Name and value of each variable.
inline std::map<std::string, std::string> LbsLoopbackVars(testserver::LbsServer& lbs) {
  return {
      {"CHATCORE_LBS_HOSTS", ""},
      {"CHATCORE_LBS_CTL_ADDRESSES", "127.0.0.1"},
      {"CHATCORE_LBS_CNC_ADDRESSES", "127.0.0.1"},
      {"CHATCORE_LBS_TCP_PORTS", std::to_string(lbs.tcpPort())},
      {"CHATCORE_LBS_UDP_PORT", std::to_string(lbs.udpPort())},
  };
}

// Sets them until the process ends.
inline void SetLbsLoopbackEnv(testserver::LbsServer& lbs) {
  setenv("CHATCORE_LBS_HOSTS", "", 1);
  setenv("CHATCORE_LBS_CTL_ADDRESSES", "127.0.0.1", 1);
  setenv("CHATCORE_LBS_CNC_ADDRESSES", "127.0.0.1", 1);
  setenv("CHATCORE_LBS_TCP_PORTS", std::to_string(lbs.tcpPort()).c_str(), 1);
  setenv("CHATCORE_LBS_UDP_PORT", std::to_string(lbs.udpPort()).c_str(), 1);
}

// Sets them while alive and puts the old values back afterwards.
class LbsLoopbackEnv {
 public:
  explicit LbsLoopbackEnv(testserver::LbsServer& lbs)
      : hosts_("CHATCORE_LBS_HOSTS", ""),
        ctl_("CHATCORE_LBS_CTL_ADDRESSES", "127.0.0.1"),
        cnc_("CHATCORE_LBS_CNC_ADDRESSES", "127.0.0.1"),
        tcp_("CHATCORE_LBS_TCP_PORTS", std::to_string(lbs.tcpPort()).c_str()),
        udp_("CHATCORE_LBS_UDP_PORT", std::to_string(lbs.udpPort()).c_str()) {}
  LbsLoopbackEnv(const LbsLoopbackEnv&) = delete;
  LbsLoopbackEnv& operator=(const LbsLoopbackEnv&) = delete;

 private:
  ScopedEnv hosts_;
  ScopedEnv ctl_;
  ScopedEnv cnc_;
  ScopedEnv tcp_;
  ScopedEnv udp_;
};
