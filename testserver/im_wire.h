#pragma once
// The IM messages the test servers read and write, encoded here from the
// wire tables with WireWriter/WireReader (not with the module's marshalling):
// the load-balancing request and answers, the wrapped request that carries
// the login, the service and buddy cache envelopes, the login request and the
// prepared buddy list.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testserver/wire.h"

namespace testserver {

constexpr uint32_t kUriLbsRequest = 28446;
constexpr uint32_t kUriLbsList = 28702;
constexpr uint32_t kUriEnterpriseList = 67607;
constexpr uint32_t kUriWrap = 68119;
constexpr uint32_t kUriLogin = 4631;
constexpr uint32_t kUriPrepareList = 1303;
constexpr uint32_t kUriOnline = 1559;
constexpr uint32_t kUriFrontLoginRes = 279;
constexpr uint32_t kUriStatus = 535;
constexpr uint32_t kUriPing = 791;
constexpr uint32_t kUriKick = 1047;
constexpr uint32_t kUriSessionKey = 2839;
constexpr uint32_t kUriServerTime = 2848;
constexpr uint32_t kUriServerTimeRes = 3104;
constexpr uint32_t kUriServiceEnvelope = 5457;
constexpr uint32_t kUriBuddyCache = 68631;

struct LinkServer {
  std::string ip;
  uint32_t groupId = 0;
  std::vector<uint16_t> ports;
};

struct LbsRequestView {
  uint32_t uid = 0;
  uint16_t channel = 0;  // 0 when absent
  uint32_t seq = 0;      // 0 when absent
};
LbsRequestView ReadLbsRequest(std::string_view body);
std::string MakeLbsList(uint32_t area, const std::vector<LinkServer>& servers, uint16_t channel);
std::string MakeEnterpriseList(const std::vector<LinkServer>& servers);

struct WrapView {
  uint32_t uri = 0;
  std::string payload;
  std::vector<uint32_t> ids;
  uint32_t svid = 0;
  uint8_t count = 0;
  uint8_t route = 0;
  uint32_t task = 0;
  uint32_t flags = 0;
};
WrapView ReadWrap(std::string_view body);

// A u32 count and that many u32 uids (a UidListPacket); a count beyond the
// bytes left throws WireError.
std::vector<uint32_t> ReadUids(WireReader& r);
std::string MakeWrap(const WrapView& wrap);

// A request a user sent to a backend service in the service envelope.
struct EnvelopeView {
  uint32_t fromUid = 0;  // the user of the session it came on
  std::vector<uint32_t> uids;
  std::vector<uint32_t> serviceIds;
  uint32_t uri = 0;
  std::string body;
};
EnvelopeView ReadEnvelope(std::string_view body);

// A request inside the buddy cache envelope.
struct CacheRequestView {
  uint32_t uri = 0;
  uint8_t method = 0;
  std::string body;
};
CacheRequestView ReadCacheRequest(std::string_view payload);

struct LoginView {
  uint32_t uid = 0;
  std::string cred1;
  std::string cred2;
  std::string cred3;
  uint16_t status = 0;
  uint16_t flag = 0;
};
LoginView ReadLogin(std::string_view body);
std::string MakeLogin(const LoginView& login);

struct PrepareListView {
  uint32_t imid = 0;
  uint32_t result = 0;
  std::vector<uint32_t> blockList;
  std::vector<uint32_t> blackList;
  std::vector<std::pair<uint32_t, uint32_t>> buddies;
  std::vector<std::pair<uint32_t, std::string>> folders;
};
std::string MakePrepareList(const PrepareListView& list);

}  // namespace testserver
