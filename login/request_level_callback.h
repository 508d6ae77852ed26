#pragma once
// A service that takes part in the post-login pacing.

#include <cstdint>

namespace protocol::im {

class RequestLevelCallback {
 public:
  virtual ~RequestLevelCallback() = default;
  // Registers the service's request ids with the pacer.
  virtual void Register() = 0;
  // The delay of `reqId` has passed: make that request now.
  virtual void OnCall(const uint32_t& reqId) = 0;
};

}  // namespace protocol::im
