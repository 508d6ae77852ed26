#pragma once
// What both listeners offer a test: acting on one client by session id, from
// any thread. An id whose session is gone is ignored.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testserver/session.h"

namespace testserver {

class SessionListener {
 public:
  virtual ~SessionListener() = default;

  virtual uint16_t port() const = 0;
  virtual std::vector<uint32_t> sessionIds() = 0;
  void send(uint32_t session, std::string bytes);
  void close(uint32_t session);
  void stall(uint32_t session);
  void resume(uint32_t session);

 protected:
  // Runs fn with the session on the server thread, when it still exists.
  virtual void with(uint32_t session, std::function<void(Session&)> fn) = 0;
};

}  // namespace testserver
