/*
 * Writes and reads the service 150 records field by field in declaration order, with the nested
 * string pair last. Each marshal and its unmarshal must change together, or the fields will shift.
 */
#include "engine/service150_records.h"

namespace protocol {

void Svc150StringPair::marshal(sox::Pack& pk) const { pk << n1 << n2 << n3 << n4 << s1 << s2; }
void Svc150StringPair::unmarshal(const sox::Unpack& up) { up >> n1 >> n2 >> n3 >> n4 >> s1 >> s2; }

void Svc150HostRequest::marshal(sox::Pack& pk) const { pk << flag << value << id << pair; }
void Svc150HostRequest::unmarshal(const sox::Unpack& up) { up >> flag >> value >> id >> pair; }

void Service150Payload::marshal(sox::Pack& pk) const { pk << flag << value << id << id2 << pair; }
void Service150Payload::unmarshal(const sox::Unpack& up) { up >> flag >> value >> id >> id2 >> pair; }

}  // namespace protocol
