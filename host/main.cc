// chatcore-host: the example host. It loads libchatcore.so the way a client
// does, drives the module's host loop, reads commands from standard input and
// prints one line per event on standard output (see host_session.h; `help`
// lists the commands).
//
//   chatcore-host [--lib PATH]
//
// PATH defaults to libchatcore.so beside this program (the build tree), or else
// the installed libchatcore.so.1 in the library folder of the same prefix.

#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_session.h"
#include "host/module_library.h"

namespace {

std::string DefaultLibraryPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path beside = self.parent_path() / "libchatcore.so";
  if (std::filesystem::exists(beside, ec)) return beside.string();
#ifdef CHATCORE_LIB_FROM_BIN
  // Spelled out: the host has no run path (and a sanitizer's dlopen
  // interceptor, the caller then, would have none either).
  std::filesystem::path installed = self.parent_path() / CHATCORE_LIB_FROM_BIN / "libchatcore.so.1";
  if (std::filesystem::exists(installed, ec)) return installed.string();
#endif
  return "libchatcore.so.1";
}

// Lines are flushed once a turn, before the host waits (one write for all of a turn's lines).
void PrintLine(const std::string& line) { std::cout << line << '\n'; }

// Splits what arrived on standard input into lines; false at end of input.
class LineReader {
 public:
  template <class F>
  bool readAvailable(F onLine) {
    char chunk[4096];
    ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
      if (!pending_.empty()) onLine(pending_);
      pending_.clear();
      return false;
    }
    pending_.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      onLine(line);
    }
    return true;
  }

 private:
  std::string pending_;
};

int Run(chatcore_host::ModuleLibrary& library) {
  chatcore_host::HostSession session(library, PrintLine);
  if (!session.start()) return 1;
  LineReader reader;
  bool input = true;
  while (!session.done()) {
    pollfd fds[2] = {{library.loopFd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int64_t next = library.loopNextTimerMs();
    if (std::optional<int64_t> wait = session.waitLeftMs()) next = next < 0 ? *wait : std::min(next, *wait);
    int timeout = next < 0 ? -1 : static_cast<int>(std::min<int64_t>(next, INT_MAX));
    std::cout.flush();
    poll(fds, input ? 2 : 1, timeout);
    // Commands that came before the module's events are taken before them: an
    // `autoaccept` typed before an offer arrived answers that offer.
    if (input && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      // Whatever follows `quit` is not read.
      input = reader.readAvailable([&](const std::string& line) {
        if (!session.done()) session.command(line);
      });
      if (!input && !session.done()) session.command("quit");
    }
    library.loopDispatch();
    session.pump();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = DefaultLibraryPath();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--lib" && i + 1 < argc) {
      path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--lib PATH]\n", argv[0]);
      return 2;
    }
  }
  chatcore_host::ModuleLibrary library(path);
  if (!library.ok()) {
    PrintLine("error " + library.error());
    return 1;
  }
  return Run(library);
}
