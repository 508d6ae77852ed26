/*
 * Builds the load-balancer settings: BuiltIn supplies the defaults and FromEnvironment copies
 * them, replacing each part whose environment variable is set. List values are split on commas and
 * trimmed of spaces, and empty items are skipped. Each address is checked with strand::TextToIp
 * and each port is parsed as decimal. A rejected item is logged, noted as a bad setting and left
 * out, and the rest of the list is kept. A variable that is set but has no valid item gives an
 * empty list or a UDP port of 0.
 */
#include "login/lbs_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "engine/module_log.h"
#include "engine/setting_notes.h"
#include "platform/strand/strand.h"

namespace protocol::im {
namespace {

// Only spaces are stripped, so a tab stays part of the item.
std::string Trimmed(std::string_view item) {
  while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
  while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
  return std::string(item);
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  // The <= gives a text ending in a comma, or an empty text, one more pass over an empty piece,
  // which is then dropped; "a, ,b" gives {"a", "b"}.
  while (start <= text.size()) {
    // find returns npos when no comma is left; min turns that into the text's end, so substr takes
    // the last piece.
    size_t end = std::min(text.find(',', start), text.size());
    std::string item = Trimmed(text.substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

std::vector<std::string> Addresses(const char* variable, const std::string& text) {
  std::vector<std::string> addresses;
  for (std::string& item : SplitList(text)) {
    if (strand::TextToIp(item) == strand::kIpNone) {
      ModuleLog::Write(2, "LoginLbs: %s entry %s is not an IPv4 address, dropped", variable, item.c_str());
      NoteBadSetting(variable, item + " is not an IPv4 address, dropped");
      continue;
    }
    addresses.push_back(std::move(item));
  }
  return addresses;
}

std::vector<uint16_t> Ports(const char* variable, const std::string& text) {
  std::vector<uint16_t> ports;
  for (const std::string& item : SplitList(text)) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    // from_chars accepts only decimal digits: "80x" leaves end short of the item, "-1" and "+1"
    // fail to parse, and 70000 parses but is above 0xFFFF.
    if (ec != std::errc() || end != item.data() + item.size() || value == 0 || value > 0xFFFF) {
      ModuleLog::Write(2, "LoginLbs: %s entry %s is not a port, dropped", variable, item.c_str());
      NoteBadSetting(variable, item + " is not a port from 1 to 65535, dropped");
      continue;
    }
    ports.push_back(static_cast<uint16_t>(value));
  }
  return ports;
}

const char* Get(const char* variable) { return std::getenv(variable); }

}  // namespace

LbsSettings LbsSettings::BuiltIn() {
  LbsSettings s;
  s.ctlHost = "imlbs-ctl.orlo.example";
  s.cncHost = "imlbs-cnc.orlo.example";
  s.ctlAddresses = {"198.51.100.11", "198.51.100.12", "198.51.100.13", "198.51.100.14", "198.51.100.15",
                    "198.51.100.16", "198.51.100.17", "198.51.100.18", "198.51.100.19", "198.51.100.20"};
  s.cncAddresses = {"203.0.113.21", "203.0.113.22", "203.0.113.23", "203.0.113.24",
                    "203.0.113.25", "203.0.113.26", "203.0.113.27"};
  s.tcpPorts = {22, 4001, 5001, 6001};
  s.udpPort = 22;
  return s;
}

LbsSettings LbsSettings::FromEnvironment() {
  LbsSettings s = BuiltIn();
  if (const char* hosts = Get("CHATCORE_LBS_HOSTS")) {
    // Positions count: ",name" names only the CNC side.
    std::string_view text(hosts);
    // Without a comma, the whole text is the CTL host and the CNC host is empty. "a,b" gives "a"
    // and "b", and anything after a second comma stays in the CNC name.
    const size_t comma = std::min(text.find(','), text.size());
    s.ctlHost = Trimmed(text.substr(0, comma));
    s.cncHost = comma < text.size() ? Trimmed(text.substr(comma + 1)) : "";
  }
  if (const char* v = Get("CHATCORE_LBS_CTL_ADDRESSES")) s.ctlAddresses = Addresses("CHATCORE_LBS_CTL_ADDRESSES", v);
  if (const char* v = Get("CHATCORE_LBS_CNC_ADDRESSES")) s.cncAddresses = Addresses("CHATCORE_LBS_CNC_ADDRESSES", v);
  if (const char* v = Get("CHATCORE_LBS_TCP_PORTS")) s.tcpPorts = Ports("CHATCORE_LBS_TCP_PORTS", v);
  if (const char* v = Get("CHATCORE_LBS_UDP_PORT")) {
    std::vector<uint16_t> port = Ports("CHATCORE_LBS_UDP_PORT", v);
    // Only the first valid port is kept: "x, 23, 24" gives 23, with x dropped and noted, and a
    // value with no valid port gives 0.
    s.udpPort = port.empty() ? 0 : port.front();
  }
  return s;
}

}  // namespace protocol::im
