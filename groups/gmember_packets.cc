/*
 * Serializes the group member requests, answers and change notices field by field in declaration
 * order, and derived packets write their base's fields first. The compressed variants reuse their
 * base's plain encoding. MarshalZipped writes that encoding into a scratch buffer and hands the
 * bytes to PushZippedBody. UnmarshalZipped inflates with PopZippedBody and reads the base fields
 * from the result. The V3 answer carries members as three parallel lists, and ConvertToRecords
 * must be called after reading to turn them into records.
 */
#include "groups/gmember_packets.h"

#include <set>

#include "engine/containers.h"
#include "engine/module_log.h"
#include "engine/zip.h"

namespace protocol::gmember {
namespace {

constexpr int kZipErrorLogLevel = 1;

// The plain body of `packet` as `Base` writes it, compressed.
template <class Base>
void MarshalZipped(const Base& packet, sox::Pack& pk) {
  sox::PackBuffer buffer;
  sox::Pack inner(buffer);
  // The qualified call skips virtual dispatch, so the base's plain marshal runs; an unqualified
  // call would reach the compressed override again and recurse without end.
  packet.Base::marshal(inner);
  PushZippedBody(pk, std::string_view(inner.data(), inner.size()), kZipErrorLogLevel);
}

template <class Base>
void UnmarshalZipped(Base& packet, const sox::Unpack& up) {
  const std::string plain = PopZippedBody(up);
  sox::Unpack inner(plain.data(), plain.size());
  // Qualified for the same reason as in MarshalZipped: the plain base reader, not the compressed
  // override, must parse the inflated bytes.
  packet.Base::unmarshal(inner);
}

}  // namespace

void GroupRequestHeader::marshal(sox::Pack& pk) const { pk << uid << gid << fid << sign; }
void GroupRequestHeader::unmarshal(const sox::Unpack& up) { up >> uid >> gid >> fid >> sign; }

void GMemberSimpleRecord::marshal(sox::Pack& pk) const { pk << gid << uid << gnick << static_cast<uint8_t>(sex); }
void GMemberSimpleRecord::unmarshal(const sox::Unpack& up) {
  up >> gid >> uid >> gnick;
  // The sex is read as a single byte, so a record written with sex 0x102 comes back as 2.
  sex = up.pop_uint8();
}

void GMemberDetailRecord::marshal(sox::Pack& pk) const {
  GMemberSimpleRecord::marshal(pk);
  pk << detail1 << detail2 << detail3 << detail4 << detailFlag;
}
void GMemberDetailRecord::unmarshal(const sox::Unpack& up) {
  GMemberSimpleRecord::unmarshal(up);
  up >> detail1 >> detail2 >> detail3 >> detail4 >> detailFlag;
}

void PCS_GetGMemberInfo::marshal(sox::Pack& pk) const { pk << members << kind << flag; }
void PCS_GetGMemberInfo::unmarshal(const sox::Unpack& up) {
  up >> members >> kind;
  // Reading the flag is optional: input that ends right after the kind yields false, although a
  // new request defaults to true and marshal always writes it.
  flag = up.empty() ? false : up.pop_bool();
}

void PCS_GetGMemberInfoSimpleRes::marshal(sox::Pack& pk) const { pk << result << gid << records; }
void PCS_GetGMemberInfoSimpleRes::unmarshal(const sox::Unpack& up) { up >> result >> gid >> records; }

void PCS_GetGMemberInfoDetailRes::marshal(sox::Pack& pk) const { pk << result << gid << records; }
void PCS_GetGMemberInfoDetailRes::unmarshal(const sox::Unpack& up) { up >> result >> gid >> records; }

void PCS_SetGMemberInfo::marshal(sox::Pack& pk) const { pk << header << record; }
void PCS_SetGMemberInfo::unmarshal(const sox::Unpack& up) { up >> header >> record; }

void PCS_SetGMemberInfoRes::marshal(sox::Pack& pk) const { pk << result << record; }
void PCS_SetGMemberInfoRes::unmarshal(const sox::Unpack& up) { up >> result >> record; }

void PCS_GMemberInfoChange::marshal(sox::Pack& pk) const { pk << record; }
void PCS_GMemberInfoChange::unmarshal(const sox::Unpack& up) { up >> record; }

void PCS_GetGMemberInfoSimpleResZip::marshal(sox::Pack& pk) const {
  MarshalZipped<PCS_GetGMemberInfoSimpleRes>(*this, pk);
}
void PCS_GetGMemberInfoSimpleResZip::unmarshal(const sox::Unpack& up) {
  UnmarshalZipped<PCS_GetGMemberInfoSimpleRes>(*this, up);
}

void PCS_GetGMemberInfoSimpleResV3::marshal(sox::Pack& pk) const {
  PCS_GetGMemberInfoSimpleRes::marshal(pk);
  // The set sorts the uids and drops repeats before coding, while sexes and gnicks go out in their
  // given order, so the lists line up by index on read only when uids is already ascending and
  // distinct.
  const std::set<uint32_t> set(uids.begin(), uids.end());
  // The gid is written a second time after the base fields, and the reader overwrites the first
  // copy with this one.
  pk << gid;
  pk.push_varstr(ginfo::Codec::Encode(set, codecFlags));
  pk << sexes << gnicks;
}

void PCS_GetGMemberInfoSimpleResV3::unmarshal(const sox::Unpack& up) {
  PCS_GetGMemberInfoSimpleRes::unmarshal(up);
  up >> gid;
  uids.clear();
  ginfo::Codec::Decode(up.pop_varstr_ptr(), uids);
  up >> sexes >> gnicks;
}

bool PCS_GetGMemberInfoSimpleResV3::ConvertToRecords() {
  // Records are appended, not replaced: an answer whose base part already held one record ends
  // with four after three uids are converted.
  if (uids.size() != sexes.size() || uids.size() != gnicks.size()) {
    ModuleLog::Write(5, "PCS_GetGMemberInfoSimpleResV3 unpack error! UIDs=%u Sexs=%u GNicks=%u",
                     static_cast<uint32_t>(uids.size()), static_cast<uint32_t>(sexes.size()),
                     static_cast<uint32_t>(gnicks.size()));
    return false;
  }
  for (size_t i = 0; i < uids.size(); ++i) {
    GMemberSimpleRecord record;
    record.gid = gid;
    record.uid = uids[i];
    record.gnick = gnicks[i];
    record.sex = sexes[i];
    records.push_back(std::move(record));
  }
  return true;
}

void PCS_GetGMemberInfoSimpleResV3Zip::marshal(sox::Pack& pk) const {
  // Compresses the whole V3 body, with the base fields and the coded lists together.
  MarshalZipped<PCS_GetGMemberInfoSimpleResV3>(*this, pk);
}
void PCS_GetGMemberInfoSimpleResV3Zip::unmarshal(const sox::Unpack& up) {
  UnmarshalZipped<PCS_GetGMemberInfoSimpleResV3>(*this, up);
}

}  // namespace protocol::gmember
