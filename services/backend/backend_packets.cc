/*
 * Gives each backend answer its wire form: marshal writes the fields in declaration order through
 * sox::Pack, and unmarshal reads them back in the same order through sox::Unpack, so each pair
 * mirrors the other exactly. Strings, vectors and nested records take the prefixes and layouts of
 * their own operators. Plain integers go out at their declared width, one byte for uint8_t and
 * four for uint32_t.
 */
#include "services/backend/backend_packets.h"

#include "buddies/vip_expression_packets.h"
#include "engine/containers.h"
#include "services/backend/service150_records.h"

namespace protocol::backend {

// Ten fields, including two VipExpItem lists and a string list, each list carrying its own count
// ahead of its elements. The two methods must keep the same order, or every field after the first
// mismatch is misread.
void Svc150Res2::marshal(sox::Pack& pk) const { pk << a << b << c << d << e << f << g << h << i << j; }
void Svc150Res2::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d >> e >> f >> g >> h >> i >> j; }

void Svc150Res4::marshal(sox::Pack& pk) const { pk << a << b << c << d << e; }
void Svc150Res4::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d >> e; }

void Svc150Res6::marshal(sox::Pack& pk) const {
  pk << a << b << c << d << e << f;
  // The five words of g go out bare, with no count, because the array length is fixed. The reading
  // loop below expects exactly five words at this spot.
  for (uint32_t v : g) pk << v;
  pk << h << i;
}
void Svc150Res6::unmarshal(const sox::Unpack& up) {
  up >> a >> b >> c >> d >> e >> f;
  for (uint32_t& v : g) up >> v;
  up >> h >> i;
}

void Svc150Res8::marshal(sox::Pack& pk) const { pk << a << b << c; }
void Svc150Res8::unmarshal(const sox::Unpack& up) { up >> a >> b >> c; }

// One layout shared by three answers. The form table tells them apart by URI alone, so nothing in
// the body says which one it is.
void Svc150ByteWords::marshal(sox::Pack& pk) const { pk << a << b << c << d; }
void Svc150ByteWords::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d; }

void Svc150Res12::marshal(sox::Pack& pk) const { pk << a << b << c << d << e; }
void Svc150Res12::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d >> e; }

void Svc150Res14::marshal(sox::Pack& pk) const { pk << a << b << c << d << e << f; }
void Svc150Res14::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d >> e >> f; }

void Svc150Res18::marshal(sox::Pack& pk) const { pk << a << b << c << d << e; }
void Svc150Res18::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d >> e; }

void Svc150Res26::marshal(sox::Pack& pk) const { pk << a << b << c << d << e; }
void Svc150Res26::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d >> e; }

void Svc169Res9::marshal(sox::Pack& pk) const { pk << a << b << c << d << e; }
void Svc169Res9::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d >> e; }

void Svc169Res11::marshal(sox::Pack& pk) const { pk << a << b << c << d << e; }
void Svc169Res11::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d >> e; }

void Svc169Res7::marshal(sox::Pack& pk) const { pk << a << b << c << d << e; }
void Svc169Res7::unmarshal(const sox::Unpack& up) { up >> a >> b >> c >> d >> e; }

}  // namespace protocol::backend
