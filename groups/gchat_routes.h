#pragma once
// The ways the group chat services send: the TCP request sender, the best UDP
// link, the service envelope, the retry manager's automatic route; and the
// address of a UDP link for the give-up report. LoginGChatRoutes is the login
// controller's side; tests put a recorder in its place.

#include <cstdint>
#include <string>
#include <vector>

namespace sox {
class Marshallable;
}

namespace protocol {

namespace im {
class imLogin;
}
namespace channel {
class IUdpLinkManager;
}

class IGChatRoutes {
 public:
  virtual ~IGChatRoutes() = default;
  // False when refused or the packet did not marshal.
  virtual bool SendByTcp(uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) = 0;
  virtual bool SendToServices(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                              const sox::Marshallable& packet) = 0;
  virtual bool SlotDispatchAuto(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t serviceId) = 0;
  // The address text of the first UDP link of that route, empty when none.
  virtual std::string GetLinkIp(uint32_t route) = 0;
};

class LoginGChatRoutes final : public IGChatRoutes {
 public:
  // Either may be null: its sends are then dropped.
  LoginGChatRoutes(im::imLogin* login, channel::IUdpLinkManager* udpLinks) : login_(login), udpLinks_(udpLinks) {}

  bool SendByTcp(uint32_t uri, const sox::Marshallable& packet) override;
  void SendByBestUdpLink(uint32_t uri, const sox::Marshallable& packet) override;
  bool SendToServices(const std::vector<uint32_t>& uids, const std::vector<uint32_t>& serviceIds, uint32_t uri,
                      const sox::Marshallable& packet) override;
  bool SlotDispatchAuto(uint32_t uri, const sox::Marshallable& packet, uint32_t id, uint32_t serviceId) override;
  std::string GetLinkIp(uint32_t route) override;

 private:
  im::imLogin* login_;
  channel::IUdpLinkManager* udpLinks_;
};

}  // namespace protocol
