#pragma once
// What the login controller asks of its encrypted UDP channel
// (EncryptUdpMultiPortChannel): keys and session tag from the server, opening
// towards the front server, the logged-in flag, sends wrapped in the
// encrypted envelope, and the decryption of the router packets it receives.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sox {
class Marshallable;
}

namespace protocol::channel {

class EncryptUdpChannelApi {
 public:
  virtual ~EncryptUdpChannelApi() = default;

  virtual void SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2,
                           const std::string& cred1) = 0;
  virtual void SetSendKey(const std::string& key) = 0;
  virtual void SetReceiveKey(const std::string& key) = 0;
  virtual void SetSessionTag(uint32_t tag) = 0;
  virtual void open(const std::string& ip, const std::vector<uint16_t>& ports) = 0;
  // Closes the connection and resets the channel; it stays idle until open.
  virtual void close() = 0;
  virtual void OnLoggedIn() = 0;
  virtual bool IsLoggedIn() const = 0;
  virtual void Send(uint32_t uri, const sox::Marshallable& packet) = 0;
  // The plaintext of a router packet's ciphertext under the receive key;
  // false when it cannot be decrypted.
  virtual bool DecryptRouter(std::string_view cipher, std::string& plain) = 0;
};

}  // namespace protocol::channel
