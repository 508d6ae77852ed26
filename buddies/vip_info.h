#pragma once
// CImVipInfo: the host's window on the VIP backend services (246, 247, 249):
// VIP grades and types of users and group VIPs with their change
// notifications, colour rings, the watch list and the VIP mood string. It
// keeps nothing: each request goes out at once in the service envelope, each
// answer goes to the observers as decoded. It is also an AppPeer observer of
// the login controller, for the web watcher list (6903) and the mood string
// (4601). The buddy list asks it for its buddies' VIP data after a login.
// Host thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "buddies/buddy_list_peers.h"
#include "buddies/service_route.h"
#include "buddies/vip_info_packets.h"
#include "chatcore/im_login.h"
#include "chatcore/vip_info.h"
#include "engine/form_table.h"
#include "engine/shared_packets.h"
#include "engine/watcher_list.h"

namespace protocol {

namespace im {
class imLogin;
}

namespace vip {

class CImVipInfo final : public AppPeerWatcher, public IVipInfoHost, public im::BuddyVipInfo {
 public:
  static constexpr uint32_t kReqVipInfoUri = 2553;       // (9, 249)
  static constexpr uint32_t kReqGroupVipInfoUri = 3577;  // (13, 249)
  static constexpr uint32_t kGetPeerVipInfoUri = 4089;   // (15, 249)
  static constexpr uint32_t kGetColorRingUri = 1015;     // (3, 247)
  static constexpr uint32_t kSetWatchUserUri = 502;      // (1, 246)
  static constexpr uint32_t kCancelWatchUserUri = 1014;  // (3, 246)
  static constexpr uint32_t kGetWatcherListUri = 6391;   // (24, 247)
  static constexpr uint32_t kVipMoodUri = 4601;          // (17, 249), peer messages only

  static const FormTable<CImVipInfo>& GetFormTable();

  CImVipInfo() = default;
  ~CImVipInfo() = default;
  CImVipInfo(const CImVipInfo&) = delete;
  CImVipInfo& operator=(const CImVipInfo&) = delete;

  // The login controller supplies the own uid and the service envelope.
  void SetLogin(im::imLogin* login);
  void SetRoute(IServiceRoute* route) { route_ = route; }

  // IVipInfoHost.
  void addWatcher(IVipInfoWatcher* watcher) override { watchers_.addWatcher(watcher); }
  void removeWatcher(IVipInfoWatcher* watcher) override { watchers_.removeWatcher(watcher); }
  void ReqVipInfo(const std::vector<uint32_t>& uids) override;
  void ReqGroupVipInfo(const std::vector<uint32_t>& uids) override;
  void GetPeerVipInfo(uint32_t uid) override;
  void GetBatchColorRingInfo(const std::vector<uint32_t>& uids) override;
  void SetWatchUser(uint32_t uid) override;
  void CancelWatchUser(uint32_t uid) override;
  void GetWatcherList() override;

  // AppPeerWatcher: 6903 from the server or the own account, 4601 from the
  // user whose mood it is; the save flag is not read.
  void onAppPeerMsg(uint32_t& from, uint32_t& uri, std::string& body, bool& save) override;

  // Handlers.
  void OnGetVipInfoRes(PCS_GetVipInfoRes& res);
  void OnGetGroupVipInfoRes(PCS_GetVipInfoRes& res);
  void OnVipInfoChange(PCS_VipInfoChange& res);
  void OnGroupVipInfoChange(PCS_VipInfoChange& res);
  void OnGetPeerVipInfoRes(PCS_VipInfoChange& res);
  void OnGetBatchColorRingInfoRes(PCS_GetBatchColorRingInfoRes& res);
  void OnColorRingChange(PCS_ColorRingChange& res);
  void OnSetWatchUserRes(PCS_WatchUserRes& res);
  void OnCancelWatchUserRes(PCS_WatchUserRes& res);
  void OnGetWatcherListRes(PCS_WatcherListRes& res);
  void OnWebSetWatcherListRes(PCS_WatcherListRes& res);
  void OnWebVipMoodStringRes(UintStringPacket& res);

  // Each blob decoded as a VipInfo; one that runs short keeps what was read.
  static std::map<uint32_t, VipInfo> UnMarshalVipInfoMap(const std::map<uint32_t, std::string>& blobs);

 private:
  bool Send(uint32_t serviceId, uint32_t uri, const sox::Marshallable& packet);
  bool SendUids(uint32_t serviceId, uint32_t uri, const std::vector<uint32_t>& uids);
  // (own uid, uid) to one service.
  bool SendUidPair(uint32_t serviceId, uint32_t uri, uint32_t uid);

  WatcherList<IVipInfoWatcher> watchers_;
  IServiceRoute* route_ = nullptr;
  std::unique_ptr<IServiceRoute> loginRoute_;
};

}  // namespace vip
}  // namespace protocol
