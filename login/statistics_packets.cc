/*
 * Marshals the log query and its answer. The answer's fields are first packed into a separate
 * buffer, which then goes out compressed, and reading inflates that body before parsing the fields
 * from it.
 */
#include "login/statistics_packets.h"

#include "engine/zip.h"

namespace protocol {

void PCS_QueryStatistics::marshal(sox::Pack& p) const {
  p << tag << fromTime << toTime << offset << maxLines << answerByTcp << logKind;
}

void PCS_QueryStatistics::unmarshal(const sox::Unpack& up) {
  up >> tag >> fromTime >> toTime >> offset >> maxLines >> answerByTcp;
  // logKind is read only when at least four bytes remain, so a query that ends after answerByTcp
  // still parses, with logKind 0.
  logKind = up.size() >= 4 ? up.pop_uint32() : 0;
}

void PCS_QueryStatisticsRes::marshalFields(sox::Pack& p) const {
  p << tag << cursor << fromTime << answerByTcp;
  p.push_varstr32(data);
  p << logKind;
}

void PCS_QueryStatisticsRes::unmarshalFields(const sox::Unpack& up) {
  up >> tag >> cursor >> fromTime >> answerByTcp;
  data = up.pop_varstr32();
  logKind = up.size() >= 4 ? up.pop_uint32() : 0;
}

void PCS_QueryStatisticsRes::marshal(sox::Pack& p) const {
  sox::PackBuffer buffer;
  sox::Pack fields(buffer);
  marshalFields(fields);
  PushZippedBody(p, std::string_view(fields.data(), fields.size()), 3);
}

void PCS_QueryStatisticsRes::unmarshal(const sox::Unpack& up) {
  // PopZippedBody raises the errors the header lists, so no field is parsed unless inflating
  // succeeds.
  const std::string plain = PopZippedBody(up);
  sox::Unpack fields(plain.data(), plain.size());
  unmarshalFields(fields);
}

}  // namespace protocol
