/*
 * Builds and reads the compression envelope. The constructor marshals the carried packet into
 * plain, marshal chooses the bytes to send by method, and unmarshal rebuilds plain from the
 * received data. The size field always states plain's length, which unzipping uses.
 */
#include "engine/compress_packet.h"

#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "engine/zip.h"

namespace protocol {

PCS_CompressPacket::PCS_CompressPacket(uint32_t uri, const sox::Marshallable& packet, uint8_t method)
    : uri(uri), method(method), plain(sox::PacketToString(packet)) {}

void PCS_CompressPacket::marshal(sox::Pack& pk) const {
  // A local copy, because a const marshal cannot change method when compression fails.
  uint8_t sent_method = method;
  std::string zipped;
  // For any method other than 0 or 1, the data member goes out as it stands.
  const std::string* payload = &data;
  if (method == STORE_METHOD) {
    payload = &plain;
  } else if (method == ZIP_METHOD) {
    if (ZipCompress(plain, 6, zipped)) {
      ModuleLog::Write(1, "PCS_CompressPacket ZIP_METHOD compress2 uri:%u|%u %u -> %u", UriCommand(uri),
                       UriService(uri), static_cast<uint32_t>(plain.size()), static_cast<uint32_t>(zipped.size()));
      payload = &zipped;
    } else {
      ModuleLog::Write(4, "zip error for PCS_CompressPacket uri:%u|%u", UriCommand(uri), UriService(uri));
      sent_method = STORE_METHOD;
      payload = &plain;
    }
  }
  pk << uri << sent_method << static_cast<uint32_t>(plain.size());
  pk.push_varstr32(*payload);
}

void PCS_CompressPacket::unmarshal(const sox::Unpack& up) {
  up >> uri >> method >> size;
  data = up.pop_varstr32();
  // Cleared first, so an unknown method leaves plain empty.
  plain.clear();
  if (method == STORE_METHOD) {
    plain = data;
    return;
  }
  if (method != ZIP_METHOD) return;
  if (data.empty()) throw sox::UnpackError("zip data is zero");
  if (!ZipUncompress(data, size, plain)) throw sox::UnpackError("unzip error");
  ModuleLog::Write(1, "PCS_CompressPacket ZIP_METHOD uncompress uri:%u|%u %u -> %u", UriCommand(uri), UriService(uri),
                   static_cast<uint32_t>(data.size()), size);
}

}  // namespace protocol
