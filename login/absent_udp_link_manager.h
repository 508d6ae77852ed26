#pragma once
// The UDP link manager's stand-in while the module has no UDP links: every
// call is logged and does nothing; sends report that nothing was sent.

#include "login/udp_link_manager_api.h"

namespace protocol::channel {

class AbsentUdpLinkManager final : public UdpLinkManagerApi {
 public:
  void addWatcher(IUdpLinkWatcher*) override {}
  void removeWatcher(IUdpLinkWatcher*) override {}

  void SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2,
                   const std::string& cred1) override;
  void Start() override;
  void Online() override;
  void Stop() override;

  void AddRoute(uint32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) override;
  void FreeLinkInfo() override;
  void SetCurrentTcp(uint32_t groupId, const std::string& ip, const std::vector<uint16_t>& ports) override;
  void FreeCurrentTcp() override;
  void GetUdpUsedInfo(std::map<uint32_t, std::vector<std::string>>& used) override;

  bool SendOnLoggedInLink(uint32_t uri, const sox::Marshallable& packet) override;
  void SendOnBestLink(uint32_t uri, const sox::Marshallable& packet) override;
  bool HasLoggedInLink() override { return false; }
  std::string GetLinkIp(uint32_t&) override { return {}; }
};

}  // namespace protocol::channel
