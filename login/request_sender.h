#pragma once
// The login controller's request sender: the one operation through which
// services put a request on the TCP front link, and the link every service's
// LinkHolder points to. The controller implements it.

namespace protocol {

class RequestPacket;

class IRequestSender {
 public:
  virtual ~IRequestSender() = default;
  // False when the request was refused (for example while logged out); the
  // packet is then dropped, nothing is buffered.
  virtual bool send(RequestPacket& packet) = 0;
};

}  // namespace protocol
