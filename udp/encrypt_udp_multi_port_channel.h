#pragma once
// The UDP companion of the login's TCP front link. Once the server has named
// a session tag, a receive key and UDP ports (URI 3095), the login controller
// opens this channel to the same server; it logs in with PCS_UdpLogin and then
// carries what services send by UDP. Everything it sends travels in the
// envelope URI 3351, TEA-enciphered under the sending key the controller drew.
// Until the controller reports the login answer (URI 4375) it tries the next
// port every 15 s; afterwards it pings every 30 s. A failed or closed
// connection resets it until the next open. Host thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/packet.h"
#include "udp/udp_channel_link.h"

namespace protocol::channel {

class EncryptUdpMultiPortChannel : public UdpChannelLink {
 public:
  static constexpr uint32_t kConnectTimeoutMs = 2000;
  static constexpr uint32_t kRetryMs = 15000;
  static constexpr uint32_t kPingMs = 30000;

  EncryptUdpMultiPortChannel(LinkEventSink* linkEvents, WinDataHandler* dispatcher, WinEventHandler* eventHandler);

  void SetUserInfo(uint32_t uid, const std::string& cred3, const std::string& cred2, const std::string& cred1);
  // Written by the login controller: the key it told the server over TCP,
  // and the receive key and session tag of URI 3095.
  void setSendKey(const std::string& key) { sendKey_ = key; }
  void setReceiveKey(const std::string& key) { receiveKey_ = key; }
  const std::string& receiveKey() const { return receiveKey_; }
  void setSessionTag(uint32_t tag) { sessionTag_ = tag; }
  bool isLoggedIn() const { return loggedIn_; }

  // Stores the server and its ports; the first attempt comes with the first
  // tick of the 15 s retry timer.
  void open(const std::string& ip, const std::vector<uint16_t>& ports);
  // One attempt on the next port, with the login request; true when started.
  bool connect();
  // The login answer arrived.
  void OnLoggedIn();
  void ping();
  // Wraps the packet in the envelope; false when it could not be sent.
  bool Send(uint32_t uri, const sox::Marshallable& packet);

  void onConnectFailed() override { close(); }
  void onClosed() override;
  void close() override;
  void reset() override;
  bool open() override { return connect(); }

 private:
  void resetChannel();

  uint32_t uid_ = 0;
  std::string cred3_;
  std::string cred2_;
  std::string cred1_;
  std::string serverIp_;
  std::vector<uint16_t> serverPorts_;
  int32_t portIndex_ = 0;
  TimerSense retryTimer_;
  TimerSense pingTimer_;
  std::string sendKey_;
  std::string receiveKey_;
  bool loggedIn_ = false;
  uint32_t sessionTag_ = 0;
};

}  // namespace protocol::channel
