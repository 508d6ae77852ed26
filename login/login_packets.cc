/*
 * Marshals the login request and the prepared buddy list in wire order. The request reads
 * correctly without its trailing flag.
 */
#include "login/login_packets.h"

#include "engine/containers.h"

namespace protocol {

void LoginRequest::marshal(sox::Pack& pk) const { pk << uid << cred1 << cred2 << cred3 << status << flag; }

void LoginRequest::unmarshal(const sox::Unpack& up) {
  up >> uid >> cred1 >> cred2 >> cred3 >> status;
  // With fewer than two bytes left, even a single stray byte, the flag reads as 0 and that byte
  // stays unread.
  flag = up.size() >= sizeof(uint16_t) ? up.pop_uint16() : 0;
}

void PrepareBuddyList::marshal(sox::Pack& pk) const {
  pk << imid << result << blockList << blackList << buddies << folders;
}

void PrepareBuddyList::unmarshal(const sox::Unpack& up) {
  up >> imid >> result >> blockList >> blackList >> buddies >> folders;
}

}  // namespace protocol
