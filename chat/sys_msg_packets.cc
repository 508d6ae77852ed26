/*
 * Wire form of the system notice and the system record. The notice's type travels as a single byte
 * after the third string, so only its low 8 bits survive: a type of 300 arrives as 44. The
 * record's fields go in declared order.
 */
#include "chat/sys_msg_packets.h"

namespace protocol::im {

void SysMsgNotice::marshal(sox::Pack& pk) const {
  pk << title << text << third << static_cast<uint8_t>(type) << fourth;
}

void SysMsgNotice::unmarshal(const sox::Unpack& up) {
  up >> title >> text >> third;
  type = up.pop_uint8();
  up >> fourth;
}

void SysMsgRecord::marshal(sox::Pack& pk) const { pk << value << seqId << sid << guid << first << second; }

void SysMsgRecord::unmarshal(const sox::Unpack& up) { up >> value >> seqId >> sid >> guid >> first >> second; }

}  // namespace protocol::im
