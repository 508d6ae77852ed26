#pragma once
// One client of a test server as a script's responder sees it: a TCP
// connection, or the datagrams of one UDP source. Server thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "testserver/wire.h"

namespace testserver {

class Session {
 public:
  virtual ~Session() = default;

  virtual uint32_t id() const = 0;
  virtual bool isUdp() const = 0;
  virtual uint16_t peerPort() const = 0;
  // Raw bytes: whole packets, or anything a test wants the client to face.
  virtual void send(std::string bytes) = 0;
  virtual void close() = 0;
  // Reads nothing more (UDP: drops what arrives) until resume.
  virtual void stall() = 0;
  virtual void resume() = 0;

  void reply(uint32_t uri, std::string_view body, uint16_t resCode = kResOk) {
    send(MakePacket(uri, body, resCode));
  }
};

// Session ids are unique in the process, across listeners.
uint32_t NextSessionId();

}  // namespace testserver
