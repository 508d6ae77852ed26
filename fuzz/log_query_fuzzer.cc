// A server's statistics query (3323) against logs of any content: the input
// is [u16 length][current log bytes][u16 length][old log bytes][query body].
// The two files are written as the module's current and old log, then the
// query goes through the dispatcher to the wrapped-request receiver, which
// reads its window and answers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/module_log.h"
#include "engine/module_win_data_handler.h"
#include "fuzz/fuzz_data_dir.h"
#include "login/retry_manager.h"
#include "login/statistics_packets.h"
#include "login/wrap_request.h"
#include "udp/udp_fragment_channel.h"

CHATCORE_FUZZ_TEMP_DATA_DIR

namespace {

using namespace protocol;

struct Module {
  ModuleWinDataHandler dispatcher;
  UdpFragmentChannel fragments;
  CImRetryManager retry;
  CImWrapRequest wrap;

  Module() {
    retry.SetFragmentChannel(&fragments);
    wrap.SetDataHandler(&dispatcher);
    wrap.SetFragmentChannel(&fragments);
    wrap.SetRetryManager(&retry);
    dispatcher.addForms(CImWrapRequest::GetFormTable(), &wrap);
    ModuleLog::Write(1, "log query fuzzer");  // opens the log, so that its paths are known
  }
};

// Takes [u16 length][bytes] off the front.
std::string Take(const uint8_t*& data, size_t& size) {
  if (size < 2) {
    size = 0;
    return {};
  }
  size_t len = data[0] | size_t(data[1]) << 8;
  data += 2;
  size -= 2;
  len = len > size ? size : len;
  std::string bytes(reinterpret_cast<const char*>(data), len);
  data += len;
  size -= len;
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Module* const module = new Module();
  const std::string current = Take(data, size);
  const std::string old = Take(data, size);
  const auto [logPath, oldPath] = ModuleLog::GetLogFiles();
  WriteFile(logPath, current);
  WriteFile(oldPath, old);
  IncomingPacket packet(reinterpret_cast<const char*>(data), size);
  packet.setUri(PCS_QueryStatistics::kUri);
  module->dispatcher.onData(nullptr, packet);
  return 0;
}
