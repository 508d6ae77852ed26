#pragma once
// The messages of the app services: offline app messages and actions of
// service 151, app login and status (services 23 and 36) and general app
// data of service 59. Little-endian, fields in wire order.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "chatcore/general_app.h"
#include "engine/packet.h"
#include "engine/shared_packets.h"

namespace protocol::app {

namespace uri {
inline constexpr uint32_t kGetOfflineMsg = 407;          // (1, 151)
inline constexpr uint32_t kOfflineMsgRes = 663;          // (2, 151)
inline constexpr uint32_t kGetOfflineMsgCount = 919;     // (3, 151)
inline constexpr uint32_t kOfflineMsgCountRes = 1175;    // (4, 151)
inline constexpr uint32_t kAckOfflineMsg = 1431;         // (5, 151)
inline constexpr uint32_t kGetOfflineActionCount = 1687; // (6, 151)
inline constexpr uint32_t kOfflineActionCountRes = 1943; // (7, 151)
inline constexpr uint32_t kOfflineActionCountNotify = 2199;  // (8, 151)
inline constexpr uint32_t kGetOfflineAction = 2455;      // (9, 151)
inline constexpr uint32_t kOfflineActionRes = 2711;      // (10, 151)
inline constexpr uint32_t kAckOfflineAction = 2967;      // (11, 151)
inline constexpr uint32_t kAppBin = AppChatBinPacket::kUri;  // (42, 36)

inline constexpr uint32_t kLoginApp = 10775;      // (42, 23)
inline constexpr uint32_t kLoginAppRes = 11031;   // (43, 23)
inline constexpr uint32_t kLogoutApp = 11287;     // (44, 23)
inline constexpr uint32_t kAppStatusChange = 11543;  // (45, 23)
inline constexpr uint32_t kGetUserStatus = 11556;    // (45, 36)
inline constexpr uint32_t kUserStatusRes = 11812;    // (46, 36)

inline constexpr uint32_t kAppDataToSrv = 315;      // (1, 59)
inline constexpr uint32_t kAppDataSrvRes = 571;     // (2, 59)
inline constexpr uint32_t kAppDataToUser = 827;     // (3, 59)
inline constexpr uint32_t kAppDataUserRes = 1083;   // (4, 59)
inline constexpr uint32_t kAppDataUserPush = 1851;  // (7, 59)
}  // namespace uri

inline constexpr uint32_t kPeerService = 36;
inline constexpr uint32_t kGeneralAppService = 59;

// One offline text message; the text is a marshalled IM chat text.
struct AppOfflineRecord : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t sender = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  std::string text;
};

struct AppOfflineMsgList : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t appId = 0;
  std::vector<AppOfflineRecord> records;
};

struct AppOfflineActionList : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t appId = 0;
  std::vector<AppChatBinPacket> actions;
};

// App login, logout, login answer and status change.
struct AppLoginPacket : sox::Marshallable {
  AppLoginPacket() = default;
  AppLoginPacket(uint32_t appId, uint16_t status) : appId(appId), status(status) {}
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t appId = 0;
  uint16_t status = 0;
};

// Users' app status: (uid, status) pairs as they came, repeats included.
struct AppUsersStatusPacket : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t appId = 0;
  std::vector<std::pair<uint32_t, uint8_t>> statuses;
};

sox::Pack& operator<<(sox::Pack& pk, const AppDataRecord& record);
const sox::Unpack& operator>>(const sox::Unpack& up, AppDataRecord& record);

// (1, 59): a record for the server, then a map the server may use.
struct AppDataToSrv : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  AppDataRecord record;
  std::map<uint32_t, std::string> extra;
};

// (2, 59): the server's answer.
struct AppDataSrvRes : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t result = 0;
  AppDataRecord record;
  std::map<uint32_t, std::string> extra;
};

// (3, 59), (4, 59), (7, 59): a record concerning a user.
struct AppDataForUser : sox::Marshallable {
  void marshal(sox::Pack& pk) const override;
  void unmarshal(const sox::Unpack& up) override;

  uint32_t uid = 0;
  AppDataRecord record;
  std::map<uint32_t, std::string> extra;
};

}  // namespace protocol::app
