#pragma once
// The P2P log: one file of its own, apart from the module log, that every
// peer-to-peer class writes its trace to. Lines are "<time>:<level name><text>";
// only levels above 0 are written, each line flushed at once. The file is
// "<log dir>p2p.<account>.log"; once it holds 2,048,000 bytes or more it is
// moved to "p2p.<account>.old.log" (one backup) and started anew, at the next
// Open (every login) or the next line, whichever comes first.
//
// Write may be called from any thread; before the first Open it writes nothing.

#include <cstdarg>
#include <string>
#include <utility>

#include "login/login_peer_services.h"

namespace protocol::p2p {

enum P2PLogLevel { kP2PDebug = 0, kP2PInfo = 1, kP2PNotice = 2, kP2PWarn = 3, kP2PError = 4, kP2PFatal = 5 };

class P2PLog {
 public:
  static constexpr uint64_t kRotateBytes = 2048000;
  static constexpr size_t kMaxLine = 4096;

  // Opens (or switches to) the file of this account; the same file again is
  // left open as it is unless it reached the limit.
  static void Open(const std::u16string& suffix);
  static void Write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void VWrite(int level, const char* format, va_list args);
  // (current path, backup path); empty before the first Open.
  static std::pair<std::string, std::string> GetFilePaths();
  // Name written for a level, eight characters.
  static const char* LevelName(int level);
  // Closes the file and forgets the paths: the next Open starts afresh.
  static void Close();

  // The login's view of the log: opens it at every login; the log query reads
  // its files.
  static LoginP2PLog& ForLogin();
};

}  // namespace protocol::p2p
