#include "login/statistics_packets.h"

#include "engine/module_log.h"
#include "engine/zip.h"

namespace protocol {

void PCS_QueryStatistics::marshal(sox::Pack& p) const {
  p << tag << fromTime << toTime << offset << maxLines << answerByTcp << logKind;
}

void PCS_QueryStatistics::unmarshal(const sox::Unpack& up) {
  up >> tag >> fromTime >> toTime >> offset >> maxLines >> answerByTcp;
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
  const std::string_view plain(fields.data(), fields.size());
  std::string zipped;
  if (!ZipCompress(plain, 1, zipped)) {
    ModuleLog::Write(3, "zip error");
    zipped.clear();
  }
  p << static_cast<uint32_t>(plain.size());
  p.push_varstr32(zipped);
}

void PCS_QueryStatisticsRes::unmarshal(const sox::Unpack& up) {
  const uint32_t size = up.pop_uint32();
  const std::string_view zipped = up.pop_varstr32_ptr();
  if (zipped.empty()) throw sox::UnpackError("zip data is zero");
  std::string plain;
  if (!ZipUncompress(zipped, size, plain)) throw sox::UnpackError("unzip error");
  sox::Unpack fields(plain.data(), plain.size());
  unmarshalFields(fields);
}

}  // namespace protocol
