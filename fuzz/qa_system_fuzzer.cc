// Feeds arbitrary bytes to the question-and-answer service as the body of one
// of the 26 messages it takes (the first byte picks which), through the
// dispatcher to its handlers. Every list an observer receives holds no more
// elements than the body had bytes: a count beyond the body fails the read
// before anything is made (run with -malloc_limit_mb to see it fail loudly).

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/module_win_data_handler.h"
#include "engine/packet.h"
#include "fuzz/fuzz_data_dir.h"
#include "services/qa/qa_system.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

// The first byte modulo the entry count picks the URI, so with 26 entries a first byte of 30
// selects entry 4, 82358, and a first byte of 26 wraps back to entry 0.
constexpr uint32_t kUris[] = {
    1207,  1719,  83382, 80822, 82358, 82870, 78774, 81846, 84406, 84918, 85686, 77496, 78008,
    77241, 77753, 79798, 79542, 83638, 85174, 80054, 85942, 76984, 76986, 77242, 77243, 77499,
};
// Derived from the array itself, so a URI added to the list is reachable with no other change.
constexpr size_t kUriCount = sizeof kUris / sizeof kUris[0];

// State shared between the entry point and the watcher: set to the current body length before each
// dispatch, and read by every size check the watcher makes.
size_t bodySize = 0;

// Traps only when a container holds more elements than the body had bytes; a count equal to the
// body length still passes.
void Bounded(size_t n) {
  if (n > bodySize) __builtin_trap();
}

// The overrides that receive a vector or map each check its size against the body length; those
// that receive single records or scalars do nothing.
class Watcher final : public IQASystemWatcher {
 public:
  void OnGameidList(const std::vector<uint32_t>& v) override { Bounded(v.size()); }
  // The key count and each inner vector are checked separately against the same bound, not as a
  // sum.
  void OnSidGameid(const std::map<uint32_t, std::vector<uint32_t>>& m) override {
    Bounded(m.size());
    for (const auto& [sid, v] : m) Bounded(v.size());
  }
  void OnMyWorld(const std::vector<QAWorldInfo>& v) override { Bounded(v.size()); }
  void OnWorldInfo(const QAWorldInfo&) override {}
  void OnLatestQuestionByGameid(const uint32_t&, const uint32_t&, const std::vector<QAQuestionInfo>& v) override {
    Bounded(v.size());
  }
  void OnLatestQuestionByWid(const uint32_t&, const uint32_t&, const uint32_t&,
                             const std::vector<QAQuestionInfo>& v) override {
    Bounded(v.size());
  }
  void OnResult(const uint32_t&, const uint64_t&, const std::vector<QAResultInfo>& v) override { Bounded(v.size()); }
  void OnQuestion(const QAQuestionInfo&) override {}
  void OnMainList(const std::map<uint32_t, std::string>& m) override { Bounded(m.size()); }
  void OnQuestionList(const uint32_t&, const std::vector<QAQuestionInfo>& v, const uint32_t&) override {
    Bounded(v.size());
  }
  void OnCitizenInfo(const QACitizenInfo&) override {}
  void OnRecentChatMsg(const uint32_t&, const std::vector<QAChatMsgInfo>& v) override { Bounded(v.size()); }
  void OnAnswerMsgList(const uint32_t&, const uint64_t&, const std::vector<QAChatMsgInfo>& v) override {
    Bounded(v.size());
  }
  void OnOfflineAnswer(const std::vector<QAQuestionInfo>& v) override { Bounded(v.size()); }
  void OnOfflineResult(const std::vector<QAQuestionInfo>& v) override { Bounded(v.size()); }
  void OnQuestionRes(const uint32_t&, const std::string&, const QAQuestionInfo&) override {}
  void OnQuestionArrive(const QAQuestionInfo&) override {}
  void OnQuestionCountArrive(const QAQuestionInfo&) override {}
  void OnQuestionPluginArrive(const QAQuestionInfo&) override {}
  void OnResultArrive(const uint32_t&, const uint64_t&, const std::vector<QAResultInfo>& v) override {
    Bounded(v.size());
  }
  void OnAnswerMsgArrive(const uint32_t&, const uint64_t&, const uint64_t&, const QAChatMsgInfo&) override {}
  void OnChatMsgArrive(const uint32_t&, const QAChatMsgInfo&) override {}
  void OnInputStatusArrive(const uint32_t&, const uint64_t&, const uint64_t&) override {}
  void OnUpdateCitizen(const uint32_t&, const uint32_t&, const uint32_t&) override {}
  void OnMemberOnline(const uint32_t&, const std::vector<QAMemberInfo>& v) override { Bounded(v.size()); }
  void OnOnlineStatusArrive(const uint32_t&, const QAMemberInfo&) override {}
  void OnListenWorld(const uint32_t&) override {}
};

// The constructor body runs after all three members exist, so the watcher's address is valid when
// it is registered, before the table routes any message to the service.
struct Service {
  Service() {
    qa.SetMyUid(1);
    qa.addWatcher(&watcher);
    dispatcher.addForms(qa::CQASystem::GetFormTable(), &qa);
  }
  ModuleWinDataHandler dispatcher;
  qa::CQASystem qa;
  Watcher watcher;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Built on the first input and kept for the whole run.
  static Service service;
  // The body excludes the selector byte: an input of 9 bytes gives a bound of 8.
  bodySize = size - 1;
  sox::PackBuffer buffer;
  sox::Pack pk(buffer);
  // The length word counts the whole packet: the body plus 10 header bytes (u32 length, u32 URI,
  // u16 code 200). An 8-byte body gives a length of 18.
  pk << static_cast<uint32_t>(size - 1 + 10) << kUris[data[0] % kUriCount] << uint16_t{200};
  pk.push(data + 1, size - 1);
  // No link is passed, so handlers get a null link.
  service.dispatcher.onRawData(pk.data(), pk.size(), nullptr);
  // The local answers read what the messages stored, over every input so far.
  bodySize = SIZE_MAX;
  service.qa.GetMyWorld(0);
  service.qa.GetCitizenInfo();
  return 0;
}
