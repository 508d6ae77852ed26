#pragma once
// The encrypted UDP channel's stand-in while the module is built without TEA
// and UDP channels: every call is logged and does nothing; it never logs in,
// sends nothing and decrypts nothing.

#include "login/encrypt_udp_channel_api.h"

namespace protocol::channel {

class AbsentEncryptUdpChannel final : public EncryptUdpChannelApi {
 public:
  void SetUserInfo(uint32_t, const std::string&, const std::string&, const std::string&) override {}
  void SetSendKey(const std::string&) override {}
  void SetReceiveKey(const std::string&) override {}
  void SetSessionTag(uint32_t) override {}
  void open(const std::string& ip, const std::vector<uint16_t>& ports) override;
  void close() override {}
  void OnLoggedIn() override;
  bool IsLoggedIn() const override { return false; }
  void Send(uint32_t uri, const sox::Marshallable& packet) override;
  bool DecryptRouter(std::string_view cipher, std::string& plain) override;
};

}  // namespace protocol::channel
