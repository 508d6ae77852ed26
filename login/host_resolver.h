#pragma once
// Resolves host names on the network thread and hands the addresses back on
// the host thread, through a message window of its own. Destroying it (or
// cancelAll) drops every answer still on its way.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host_loop.h"

namespace protocol::im {

class HostResolver final : public hostloop::WindowProc {
 public:
  static constexpr uint32_t kAnswerMessage = 37890;
  using Done = std::function<void(const std::vector<uint32_t>& addresses)>;

  HostResolver();
  ~HostResolver() override;
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // `done` runs on the host thread with the IPv4 addresses (network order)
  // of `name`, empty when it does not resolve.
  void resolve(const std::string& name, Done done);
  void cancelAll() { pending_.clear(); }

  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;

 private:
  struct Answers;

  std::shared_ptr<Answers> answers_;
  std::map<uint64_t, Done> pending_;
  uint64_t next_ = 1;
};

}  // namespace protocol::im
