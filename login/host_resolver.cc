#include "login/host_resolver.h"

#include <deque>
#include <mutex>
#include <utility>

#include "platform/strand/resolve.h"

namespace protocol::im {

// What the network thread shares with the host thread; it outlives the
// resolver while answers are on their way.
struct HostResolver::Answers {
  std::mutex lock;
  hostloop::HWND window = 0;  // 0 once the resolver is gone
  std::deque<std::pair<uint64_t, std::vector<uint32_t>>> ready;
};

HostResolver::HostResolver() : answers_(std::make_shared<Answers>()) {
  answers_->window = hostloop::CreateMessageWindow(this);
}

HostResolver::~HostResolver() {
  hostloop::HWND window;
  {
    std::lock_guard<std::mutex> guard(answers_->lock);
    window = answers_->window;
    answers_->window = 0;
    answers_->ready.clear();
  }
  hostloop::DestroyWindow(window);
}

void HostResolver::resolve(const std::string& name, Done done) {
  const uint64_t id = next_++;
  pending_.emplace(id, std::move(done));
  strand::ResolveName(name, [answers = answers_, id](std::vector<uint32_t> addresses) {
    std::lock_guard<std::mutex> guard(answers->lock);
    if (answers->window == 0) return;
    answers->ready.emplace_back(id, std::move(addresses));
    hostloop::PostMessageW(answers->window, kAnswerMessage, 0, 0);
  });
}

intptr_t HostResolver::WndProc(uint32_t msg, uintptr_t, intptr_t) {
  if (msg != kAnswerMessage) return 0;
  std::deque<std::pair<uint64_t, std::vector<uint32_t>>> ready;
  {
    std::lock_guard<std::mutex> guard(answers_->lock);
    ready.swap(answers_->ready);
  }
  // A callback may cancel or start resolutions, so each is looked up afresh.
  for (auto& [id, addresses] : ready) {
    auto it = pending_.find(id);
    if (it == pending_.end()) continue;
    Done done = std::move(it->second);
    pending_.erase(it);
    done(addresses);
  }
  return 0;
}

}  // namespace protocol::im
