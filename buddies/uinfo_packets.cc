/*
 * Writes and reads the user-information packets field by field, with each reader mirroring its
 * writer's order. A full record puts the simple record's fields first, then its own. The
 * compressed simple answer marshals its base body into a separate buffer and hands those bytes to
 * PushZippedBody. Reading runs the other way: PopZippedBody returns the inflated bytes, and the
 * base reader then parses them.
 */
#include "buddies/uinfo_packets.h"

#include "engine/containers.h"
#include "engine/zip.h"

namespace protocol::im {

void UInfoSimpleRecord::marshal(sox::Pack& pk) const { pk << uid << nick << attr; }
void UInfoSimpleRecord::unmarshal(const sox::Unpack& up) { up >> uid >> nick >> attr; }

void UInfoRecord::marshal(sox::Pack& pk) const {
  UInfoSimpleRecord::marshal(pk);
  pk << value1 << value2 << value3 << value4 << value5 << text1 << text2;
}

void UInfoRecord::unmarshal(const sox::Unpack& up) {
  UInfoSimpleRecord::unmarshal(up);
  up >> value1 >> value2 >> value3 >> value4 >> value5 >> text1 >> text2;
}

void PCS_GetImUInfo::marshal(sox::Pack& pk) const { pk << detailed << uids; }
void PCS_GetImUInfo::unmarshal(const sox::Unpack& up) { up >> detailed >> uids; }

void PCS_GetImUInfoSimpleRes::marshal(sox::Pack& pk) const {
  pk << resCode;
  sox::marshal_container(pk, infos);
}

// Unlike the generic map reader, a repeated key takes the record read last.
void PCS_GetImUInfoSimpleRes::unmarshal(const sox::Unpack& up) {
  up >> resCode;
  const uint32_t count = up.pop_uint32();
  // Each entry needs at least its 4-byte key, so a count above the bytes left can never be met and
  // is rejected before any entry is read; a count of 10 with 6 bytes left throws here.
  if (count > up.size()) sox::ThrowUnpackError("unmarshal_container: not enough data");
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t key = up.pop_uint32();
    // For a new key, operator[] creates a default record; for a repeated key it returns the
    // existing one, which is then read over.
    up >> infos[key];
  }
}

// The plain body is the base's marshal, called as such: a virtual call would
// come back here.
void PCS_GetImUInfoSimpleZipRes::marshal(sox::Pack& pk) const {
  // The plain body has to be complete before it can be compressed, so it gets its own buffer
  // instead of going into pk.
  sox::PackBuffer buffer;
  sox::Pack plain(buffer);
  PCS_GetImUInfoSimpleRes::marshal(plain);
  PushZippedBody(pk, std::string_view(plain.data(), plain.size()), 1);
}

void PCS_GetImUInfoSimpleZipRes::unmarshal(const sox::Unpack& up) {
  const std::string plain = PopZippedBody(up);
  // The base reader gets its own Unpack over the inflated copy, so its check of count against the
  // bytes left measures the plain body and not the compressed input.
  sox::Unpack body(plain.data(), plain.size());
  PCS_GetImUInfoSimpleRes::unmarshal(body);
}

void PCS_GetImUInfoDetailRes::marshal(sox::Pack& pk) const { pk << resCode << infos; }
void PCS_GetImUInfoDetailRes::unmarshal(const sox::Unpack& up) { up >> resCode >> infos; }

void PCS_ImUInfoChange::marshal(sox::Pack& pk) const { pk << info; }
void PCS_ImUInfoChange::unmarshal(const sox::Unpack& up) { up >> info; }

}  // namespace protocol::im
