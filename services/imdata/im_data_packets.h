/*
 * Numbers the URIs and lays out the message types of the data link servers and of their address
 * list service. Each type is a sox::Marshallable whose wire order is fixed by its marshal pair.
 * Requests to the data link servers extend DataLinkdReqHeader and their responses extend
 * DataLinkdHeader. The login, transmit and address list messages stand alone.
 */
#pragma once
// The messages of the data link servers (service 97) and of their address
// lists (service 30). Strings are u16-length byte strings unless a field says
// string32 (u32 length).

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"

namespace protocol::imdatasv {

// (n, svc) -> n << 8 | svc.
constexpr uint32_t kUriLinkdListReq = 54046;     // (211,30)
// 212 << 8 is 54272, and | 30 gives 54302.
constexpr uint32_t kUriLinkdListRes = 54302;     // (212,30)
// 9 << 8 | 97 is 2304 + 97; each later step of n adds 256, as from 2401 to 2657.
constexpr uint32_t kUriUploadReq = 2401;         // (9,97)
constexpr uint32_t kUriUploadRes = 2657;         // (10,97)
constexpr uint32_t kUriDownloadReq = 2913;       // (11,97)
constexpr uint32_t kUriDownloadRes = 3169;       // (12,97)
// Login URIs carry ImDataLogin; the answers at 3937 and 4193 carry CImDataServicePacket.
constexpr uint32_t kUriUdpLogin = 3425;          // (13,97)
constexpr uint32_t kUriTcpLogin = 3681;          // (14,97)
constexpr uint32_t kUriUdpLoginRes = 3937;       // (15,97)
constexpr uint32_t kUriTcpLoginRes = 4193;       // (16,97)
constexpr uint32_t kUriTcpDownloadStart = 4449;  // (17,97)
constexpr uint32_t kUriUdpDownloadStart = 4705;  // (18,97)
// Marked inner: carried as ImDataTransmitData::innerUri rather than bound to a handler in the
// service's form table.
constexpr uint32_t kUriChunk = 4961;             // (19,97), inner
constexpr uint32_t kUriTransmitData = 5217;      // (20,97)
constexpr uint32_t kUriTransmitAck = 5473;       // (21,97)
constexpr uint32_t kUriTransmitEnd = 5729;       // (22,97), inner
constexpr uint32_t kUriTransmitFinish = 5985;    // (23,97)
constexpr uint32_t kUriAliveCheckReq = 6241;     // (24,97)
constexpr uint32_t kUriAliveCheckRes = 6497;     // (25,97)

struct ImDataLinkdListReq : sox::Marshallable {
  // 1 asks for the master list, 0 for the slave list.
  uint8_t isMaster = 1;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct DataLinkdAddr : sox::Marshallable {
  uint32_t ip = 0;   // network order, as received
  uint32_t ip2 = 0;  // used when ip is 0
  // Copied as is into the role's address map, keyed by ip or ip2.
  std::vector<uint16_t> ports;
  uint32_t n1 = 0;
  uint32_t n2 = 0;
  uint32_t n3 = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImDataLinkdListRes : sox::Marshallable {
  // The service skips entries whose ip and ip2 are both 0.
  std::vector<DataLinkdAddr> addrs;
  // Nonzero fills the master map, 0 the slave map.
  uint8_t isMaster = 1;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct TraceHop : sox::Marshallable {
  std::string name;
  uint32_t n1 = 0;
  uint32_t n2 = 0;
  uint32_t timestamp = 0;
  uint8_t flag = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct DataLinkdHeader : sox::Marshallable {
  std::vector<TraceHop> hops;  // filled by the servers
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t uid = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct DataLinkdReqHeader : DataLinkdHeader {
  // Filled by the service from the values given to Init, along with cookie and the header's uid.
  uint32_t value = 0;
  std::string cookie;
  // A u16 here, unlike the u32 retryCount of ImDataLogin.
  uint16_t retryCount = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImDataUploadReq : DataLinkdReqHeader {
  std::string url;
  std::string file;
  std::string data;  // string32
  std::string s4;    // the task id text
  std::string s5;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImDataUploadRes : DataLinkdHeader {
  std::string url;
  // 200 means success to the service; a download's 404 is ignored for a while after the task
  // starts.
  uint16_t resCode = 0;
  std::string taskId;  // decimal text
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImDataDownloadReq : DataLinkdReqHeader {
  std::string url;
  std::string s2;  // the task id text
  std::string s3;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImDataDownloadRes : DataLinkdHeader {
  std::string url;
  std::string data;  // string32
  uint16_t resCode = 0;
  // Decimal text the service parses and matches against the task ids of the same file key.
  std::string taskId;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImDataAliveCheckReq : DataLinkdReqHeader {
  // A number here, compared directly with task ids.
  uint32_t taskId = 0;
  std::string url;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImDataAliveCheckRes : DataLinkdHeader {
  // Nonzero is reported to the watchers as alive.
  uint8_t alive = 0;
  uint32_t taskId = 0;
  std::string url;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The login a worker sends on both transports (3425 UDP, 3681 TCP).
struct ImDataLogin : sox::Marshallable {
  uint8_t type = 0;
  std::string guid;
  uint32_t uid = 0;
  uint32_t retryCount = 0;
  uint32_t dataLength = 0;
  std::string cookie;
  std::string url;
  std::string file;
  std::string taskId;
  std::string reserved;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// {guid, u32}: login answers, download starts and acknowledgements.
struct CImDataServicePacket : sox::Marshallable {
  CImDataServicePacket() = default;
  CImDataServicePacket(std::string guid, uint32_t value) : guid(std::move(guid)), value(value) {}
  std::string guid;
  // Passed as is to the task for acknowledgements; the login handlers do not use it.
  uint32_t value = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct ImDataTransmitData : sox::Marshallable {
  // Worker guid, which the service maps to a task.
  std::string guid;
  uint32_t uid = 0;
  // seq, innerUri and payload go to the task unchanged.
  uint32_t seq = 0;
  uint32_t innerUri = 0;
  std::string payload;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// 5985, and the payload of the inner end marker 5729.
struct ImDataTransmitFinish : sox::Marshallable {
  ImDataTransmitFinish() = default;
  ImDataTransmitFinish(std::string guid, uint16_t resCode) : guid(std::move(guid)), resCode(resCode) {}
  std::string guid;
  // For UDP uploads, 200 reports success to the watchers.
  uint16_t resCode = 0;
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::imdatasv
