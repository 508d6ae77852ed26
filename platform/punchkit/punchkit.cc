// libpunchkit.so: our build's punch component. It logs each call and keeps no
// sessions yet; the module only needs the library, its export and the slots.

#include "platform/punchkit/punchkit.h"

#include <cstdio>
#include <atomic>
#include <cstring>
#include <map>
#include <string>

#define PUNCHKIT_EXPORT __attribute__((visibility("default")))

namespace punchkit {
namespace {

// Bounded so a long-lived process cannot grow it without end.
constexpr size_t kJournalBytes = 64 * 1024;

// Test behaviour (punchkit_test_mode): 0 log only, 1 report every punch as failed.
std::atomic<int> g_mode{0};

std::string& Journal() {
  static std::string journal;
  return journal;
}

void Log(const std::string& line) {
  std::fprintf(stderr, "punchkit: %s\n", line.c_str());
  std::string& journal = Journal();
  if (journal.size() + line.size() + 1 > kJournalBytes) return;
  journal += line;
  journal += '\n';
}

std::string Hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

class PunchComponent final : public IPunchComponent {
 public:
  PunchComponent() { Log("create"); }

  void Release() override {
    Log("release");
    delete this;
  }
  void Start() override { Log("start"); }
  void StartPunch(uint32_t peerUid, uint32_t mode, const std::string& guid) override {
    Log("start-punch peer=" + std::to_string(peerUid) + " mode=" + std::to_string(mode) + " guid=" + guid);
    if (g_mode.load() != 1) return;
    auto it = sessions_.find(guid);
    if (it == sessions_.end() || !it->second) return;
    // Called on the caller's thread, which is the host thread.
    PunchResult result;
    result.result = 0;
    result.peerUid = peerUid;
    result.info = "fake:no-route";
    Log("punch-result peer=" + std::to_string(peerUid) + " result=0");
    it->second->On_PunchResult(result);
  }
  void StopPunch(uint32_t peerUid) override { Log("stop-punch peer=" + std::to_string(peerUid)); }
  void RegisterSession(const std::string& guid, IPunchSink* sink) override {
    Log("register-session guid=" + guid + " sink=" + Hex(sink));
    if (sink) {
      sessions_[guid] = sink;
    } else {
      sessions_.erase(guid);
    }
  }
  void SetPunchHost(IPunchHost* host) override { Log("set-punch-host host=" + Hex(host)); }
  void DeliverPunchMessage(const std::string& guid, const PunchMessage&) override {
    Log("deliver guid=" + guid);
  }
  void DetachConnection(uint32_t peerUid, IPunchConnection*& out) override {
    Log("detach peer=" + std::to_string(peerUid));
    out = nullptr;
  }
  void DetachConnectionByInfo(const std::string& info, IPunchConnection*& out) override {
    Log("detach-by-info info=" + info);
    out = nullptr;
  }

 private:
  ~PunchComponent() = default;
  std::map<std::string, IPunchSink*> sessions_;
};

}  // namespace
}  // namespace punchkit

extern "C" {

PUNCHKIT_EXPORT uint32_t CreateInstance(const char* iid, void** out) {
  if (!iid || !out) return punchkit::kFail;
  if (std::strcmp(iid, punchkit::kComponentId) != 0) return punchkit::kNoInterface;
  *out = static_cast<punchkit::IPunchComponent*>(new punchkit::PunchComponent);
  return punchkit::kOk;
}

// What the library did so far, one line per call, oldest first.
PUNCHKIT_EXPORT const char* punchkit_journal(void) { return punchkit::Journal().c_str(); }

// Tests only: 1 makes every punch fail at once (reported to the session's sink).
PUNCHKIT_EXPORT void punchkit_test_mode(int mode) { punchkit::g_mode.store(mode); }

}  // extern "C"
