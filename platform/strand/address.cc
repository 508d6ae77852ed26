#include <arpa/inet.h>

#include <cstring>

#include "platform/strand/strand.h"

namespace strand {

std::string IpToText(uint32_t ip) {
  in_addr addr;
  std::memcpy(&addr, &ip, sizeof ip);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, text, sizeof text);
  return text;
}

uint32_t TextToIp(std::string_view text) {
  // inet_pton wants strict dotted quads, which is what the module passes.
  std::string copy(text);
  in_addr addr;
  if (inet_pton(AF_INET, copy.c_str(), &addr) != 1) return kIpNone;
  uint32_t ip;
  std::memcpy(&ip, &addr, sizeof ip);
  return ip;
}

}  // namespace strand
