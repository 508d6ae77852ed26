/*
 * Takes packets that carry another packet (wrapped answers, UDP fragments and compressed packets)
 * and passes the inner packet to the data handler as if it had come alone. It also answers
 * log-window queries from the current and old log files. A wrapped answer is checked against the
 * retry manager's first task of the connection. For automatic tasks it is also checked against
 * repeatFilter_, which a timer sweeps every kRepeatSweepMs of entries at least kRepeatMaxAge
 * seconds old. During a wrapped dispatch, CurrentTaskScope sets the retry manager's current task
 * and then restores it, so nested compressed packets see it too. Answers go by TCP through the
 * retry manager, or as UDP fragments.
 */
#include "login/wrap_request.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "engine/compress_packet.h"
#include "engine/module_log.h"
#include "engine/packet_header.h"
#include "login/inner_packet.h"
#include "login/log_window_reader.h"
#include "login/login_peer_services.h"
#include "login/plugin_data_packet.h"
#include "login/retry_manager.h"
#include "engine/seconds_clock.h"
#include "login/statistics_packets.h"
#include "udp/udp_fragment_channel.h"
#include "udp/udp_fragment_packet.h"
#include "login/wrap_request_packet.h"

namespace protocol {
namespace {

// A compressed packet as the server sends it on its own or inside a wrapped answer.
constexpr uint32_t kCompressPacketUri = 68631;  // (268, 23)

// Log prefixes; the tests match these log lines word for word.
constexpr const char* kWrapName = "protocol::CImWrapRequest::OnPCS_WrapRequest";
constexpr const char* kStatisticsName = "protocol::CImWrapRequest::OnPCS_QueryStatistics";

// Read positions: 1 to 999,999,999 in the current file; above 1,000,000,000 in
// the old file; 0 and exactly 1,000,000,000 from the start.
constexpr uint32_t kOldFileBase = 1000000000;
// Put between the old file's text, which comes first, and the current file's text.
constexpr const char* kFileJoin = "-----\r\n";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Offset 0 and offset kOldFileBase both fall outside this range, so the current file is then read
// from its start.
bool InCurrentFile(uint32_t offset) { return offset >= 1 && offset < kOldFileBase; }

// An empty path gives a null File without calling fopen; callers treat null as no file.
File OpenForReading(const std::string& path) {
  return File(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
}

// If ftell fails, the cursor comes back as 0, which a later query reads as "from the start".
uint32_t Position(std::FILE* file) {
  const long at = std::ftell(file);
  return at < 0 ? 0 : static_cast<uint32_t>(at);
}

// Keeps the retry manager's task being answered for one dispatch.
class CurrentTaskScope {
 public:
  // Saves the task that was set before, so nested dispatches put back the outer value. The
  // destructor restores it even if dispatch throws.
  CurrentTaskScope(CImRetryManager& manager, uint32_t task) : manager_(manager), saved_(manager.GetCurrentTask()) {
    manager_.SetCurrentTask(task);
  }
  ~CurrentTaskScope() { manager_.SetCurrentTask(saved_); }
  CurrentTaskScope(const CurrentTaskScope&) = delete;
  CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

 private:
  CImRetryManager& manager_;
  uint32_t saved_;
};

}  // namespace

const FormTable<CImWrapRequest>& CImWrapRequest::GetFormTable() {
  using T = FormTable<CImWrapRequest>;
  // Built once and maps the four URIs to this class's handlers, for the data handler to route by.
  static const T table{
      T::row<fpt_fun_vc, &CImWrapRequest::OnPCS_WrapRequest>(PCS_WrapRequest::kUri),
      T::row<fpt_fun_vc, &CImWrapRequest::OnPCS_UdpFragment>(PCS_UdpFragment::kUri),
      T::row<fpt_fun_vc, &CImWrapRequest::OnPCS_QueryStatistics>(PCS_QueryStatistics::kUri),
      T::row<fpt_fun_vc, &CImWrapRequest::OnPCS_CompressPacket>(kCompressPacketUri),
  };
  return table;
}

CImWrapRequest::CImWrapRequest() : repeatTimer_(this, &CImWrapRequest::__RepeatSweep) {
  // Sweeps start when the object is built and repeat every kRepeatSweepMs.
  repeatTimer_.restart(kRepeatSweepMs);
}

CImWrapRequest::~CImWrapRequest() { repeatTimer_.stopTimer(); }

bool CImWrapRequest::IsEarlierConnection(uint32_t task) const {
  // Signed distance from the connection's first task. With first task 0xFFFFFFFE, task 0 gives 2
  // and is accepted, while 0xFFFFFFFD gives -1 and is dropped.
  return static_cast<int32_t>(task - retryManager_->GetConnectionFirstTask()) < 0;
}

void CImWrapRequest::OnPCS_WrapRequest(PCS_WrapRequest& wrap) {
  // Without a retry manager, wrapped answers are dropped before any check or log.
  if (retryManager_ == nullptr) return;
  // These are cast to int only for the %d log fields; a task above 2^31 logs as negative.
  const int svid = static_cast<int>(wrap.svid);
  const int count = static_cast<int>(wrap.count);
  const int task = static_cast<int>(wrap.task);
  if (IsEarlierConnection(wrap.task)) {
    ModuleLog::Write(1, "[%s] Last Connection TaskId (SVID=%d, Count=%d, Task=%d)", kWrapName, svid, count, task);
    return;
  }
  // Only automatic tasks are filtered and cancelled; answers to other tasks are dispatched every
  // time they arrive.
  if (retryManager_->IsAutoTask(wrap.task) != 0) {
    if (repeatFilter_.count(wrap.task) != 0) {
      ModuleLog::Write(1, "[%s] Repeated (SVID=%d, Count=%d, Task=%d)", kWrapName, svid, count, task);
      return;
    }
    // First-seen time in seconds. With a 10 s sweep and an age limit of 601 s, a repeat 590 s
    // later is still dropped, but one 611 s later passes.
    repeatFilter_.emplace(wrap.task, MonotonicSeconds());
    // Stops further copies of the request, by TCP or UDP, once one answer has come.
    retryManager_->CancelRetryByTaskId(wrap.task);
  }
  ModuleLog::Write(1, "[%s] dispatch (SVID=%d, Count=%d, Task=%d URI=%u|%u)", kWrapName, svid, count, task,
                   UriCommand(wrap.uri), UriService(wrap.uri));
  // Handlers reached from here, including compressed packets nested inside, see this task as
  // current.
  const CurrentTaskScope answering(*retryManager_, wrap.task);
  // With the plugin-data flag, the payload is repacked as PCS_PluginData, carrying the wrapped
  // URI, and dispatched under PCS_PluginData::kUri.
  if ((wrap.flags & PCS_WrapRequest::kFlagPluginData) == 0) {
    Dispatch(wrap.uri, wrap.payload);
    return;
  }
  PCS_PluginData plugin;
  plugin.uri = wrap.uri;
  // Moved out, since wrap is not read again.
  plugin.data = std::move(wrap.payload);
  Dispatch(PCS_PluginData::kUri, sox::PacketToString(plugin));
}

void CImWrapRequest::OnPCS_UdpFragment(PCS_UdpFragment& fragment) {
  if (fragmentChannel_ == nullptr) return;
  uint32_t uri = 0;
  std::string body;
  // Receive reports true and fills uri and body once the pieces add up to a whole packet. Until
  // then nothing is dispatched, and no task is set.
  if (fragmentChannel_->Receive(fragment, uri, body)) Dispatch(uri, body);
}

void CImWrapRequest::OnPCS_CompressPacket(PCS_CompressPacket& packet) {
  // plain already holds the unpacked body. Any method other than STORE or ZIP is logged at level 2
  // and dropped.
  if (packet.method != PCS_CompressPacket::STORE_METHOD && packet.method != PCS_CompressPacket::ZIP_METHOD) {
    ModuleLog::Write(2, "[CImWrapRequest::OnPCS_CompressPacket] uri:%u|%u unknown method %u dropped",
                     UriCommand(packet.uri), UriService(packet.uri), static_cast<unsigned>(packet.method));
    return;
  }
  Dispatch(packet.uri, packet.plain);
}

void CImWrapRequest::Dispatch(uint32_t uri, const std::string& body) {
  // With no data handler set, the inner packet is dropped.
  if (dispatcher_ != nullptr) DispatchInnerPacket(*dispatcher_, uri, body);
}

void CImWrapRequest::OnPCS_QueryStatistics(PCS_QueryStatistics& request) {
  const uint64_t started = hostloop::MonotonicMs();
  PCS_QueryStatisticsRes answer;
  answer.tag = request.tag;
  // If the current file cannot be opened, the client's own offset comes back unchanged as the
  // cursor.
  answer.cursor = request.offset;  // kept when the current file cannot be read
  answer.fromTime = request.fromTime;
  answer.answerByTcp = request.answerByTcp;
  answer.logKind = request.logKind;
  AnswerStatistics(request, answer);

  // A nonzero answerByTcp sends through the retry manager; otherwise the answer goes as UDP
  // fragments, and only if a fragment channel is set.
  if (request.answerByTcp != 0) {
    if (retryManager_ != nullptr) retryManager_->SendByTcp(PCS_QueryStatisticsRes::kUri, answer);
  } else if (fragmentChannel_ != nullptr) {
    try {
      fragmentChannel_->Send(PCS_QueryStatisticsRes::kUri, answer);
    } catch (const sox::PackError& e) {
      ModuleLog::Write(3, "[%s] answer not sent: %s", kStatisticsName, e.what());
    }
  }
  ModuleLog::Write(1, "[%s] Time=%dms, Size=%d", kStatisticsName, static_cast<int>(hostloop::MonotonicMs() - started),
                   static_cast<int>(answer.data.size()));
}

// A P2P query with no P2P log leaves both paths empty, so no file opens and it never falls back to
// the module log.
void CImWrapRequest::AnswerStatistics(const PCS_QueryStatistics& request, PCS_QueryStatisticsRes& answer) {
  std::pair<std::string, std::string> files;
  if (request.logKind != PCS_QueryStatistics::kP2PLog) {
    files = ModuleLog::GetLogFiles();
  } else if (p2pLog_ != nullptr) {
    files = p2pLog_->GetFilePaths();
  }
  const auto& [currentPath, oldPath] = files;
  const File current = OpenForReading(currentPath);
  if (!current) return;
  // Only a cursor inside the current file moves the read position; 0 or an old-file cursor reads
  // the current file from the start.
  if (InCurrentFile(request.offset)) std::fseek(current.get(), request.offset, SEEK_SET);
  LogWindow window =
      LogWindowReader::Read(current.get(), request.fromTime, request.toTime, request.maxLines, 0);
  answer.data = std::move(window.text);
  // This is the end of what was read, so the next query carries on from it.
  answer.cursor = Position(current.get());
  // A position in the current file lies past the whole old file.
  if (!window.mayContinue || InCurrentFile(request.offset)) return;

  const File old = OpenForReading(oldPath);
  if (!old) return;
  // A cursor above the base seeks into the old file: 1,000,000,550 seeks to 550.
  if (request.offset > kOldFileBase) std::fseek(old.get(), request.offset - kOldFileBase, SEEK_SET);
  LogWindow earlier =
      LogWindowReader::Read(old.get(), request.fromTime, request.toTime, request.maxLines, answer.data.size());
  // The old file's text comes first because it holds the earlier lines.
  answer.data = std::move(earlier.text) + kFileJoin + answer.data;
  // Adding the base makes the next query continue in the old file: an old file of 600 bytes read
  // to its end gives 1,000,000,600.
  answer.cursor = Position(old.get()) + kOldFileBase;
}

void CImWrapRequest::__RepeatSweep() {
  const uint32_t now = MonotonicSeconds();
  // The subtraction is unsigned; entries at least kRepeatMaxAge seconds old are erased.
  std::erase_if(repeatFilter_, [now](const auto& item) { return now - item.second >= kRepeatMaxAge; });
}

}  // namespace protocol
