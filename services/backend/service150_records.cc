/*
 * Wire operators for the nested records and the two host-facing answers; each writes its fields in
 * a fixed order and reads them back in the same order. Svc150StringPair is the innermost piece.
 * Both item records and both answers end with one, so a change to its layout shifts every record
 * that contains it.
 */
#include "services/backend/service150_records.h"

namespace protocol {

sox::Pack& operator<<(sox::Pack& pk, const Svc150StringPair& p) { return pk << p.n1 << p.n2 << p.n3 << p.n4 << p.s1 << p.s2; }
const sox::Unpack& operator>>(const sox::Unpack& up, Svc150StringPair& p) {
  return up >> p.n1 >> p.n2 >> p.n3 >> p.n4 >> p.s1 >> p.s2;
}

sox::Pack& operator<<(sox::Pack& pk, const Svc150Item& i) { return pk << i.n << i.id << i.pair; }
const sox::Unpack& operator>>(const sox::Unpack& up, Svc150Item& i) { return up >> i.n >> i.id >> i.pair; }

sox::Pack& operator<<(sox::Pack& pk, const Svc150ItemEx& i) { return pk << i.n << i.id << i.id2 << i.pair; }
const sox::Unpack& operator>>(const sox::Unpack& up, Svc150ItemEx& i) { return up >> i.n >> i.id >> i.id2 >> i.pair; }

sox::Pack& operator<<(sox::Pack& pk, const Svc169Entry& e) { return pk << e.a << e.b << e.c; }
const sox::Unpack& operator>>(const sox::Unpack& up, Svc169Entry& e) { return up >> e.a >> e.b >> e.c; }

// Same layout as Service150Payload below, minus id2, which sits between id and pair there.
void Svc150HostRequest::marshal(sox::Pack& pk) const { pk << flag << value << id << pair; }
void Svc150HostRequest::unmarshal(const sox::Unpack& up) { up >> flag >> value >> id >> pair; }

void Service150Payload::marshal(sox::Pack& pk) const { pk << flag << value << id << id2 << pair; }
void Service150Payload::unmarshal(const sox::Unpack& up) { up >> flag >> value >> id >> id2 >> pair; }

}  // namespace protocol
