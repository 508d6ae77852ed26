/*
 * Platform helpers for the P2P classes: a content fingerprint of an open file, file and directory
 * times folded into 32 bits, a private IPv4 check, discovery of the host's IPv4 addresses, and
 * failure texts. Two environment settings steer discovery: CHATCORE_P2P_LOCAL_IPS replaces it with
 * a fixed list, and CHATCORE_P2P_PROBE_IP picks where the last-resort UDP probe routes. Malformed
 * values are reported through NoteBadSetting and ignored. No state is kept between calls.
 */
#include "p2p/common/p2p_utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "engine/setting_notes.h"
#include "engine/text_convert.h"
#include "p2p/common/p2p_log.h"
#include "p2p/common/transmit_names.h"
#include "platform/md5.h"
#include "platform/utf.h"

namespace protocol::p2p {
namespace {

constexpr const char* kDefaultProbeIp = "8.8.8.8";
constexpr uint16_t kProbePort = 7;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 11644473600;
// Cap applied by AddIfAddress to both the fixed list and the host lookup.
constexpr size_t kMaxLocalIps = 64;

// Reads up to len bytes at offset; returns how many arrived.
size_t ReadAt(int fd, char* into, size_t len, off_t offset) {
  size_t got = 0;
  // pread may return fewer bytes than asked, so the loop retries until len or until EOF or an
  // error ends it; bytes never read keep their prior contents.
  while (got < len) {
    ssize_t n = ::pread(fd, into + got, len - got, offset + static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

void AddIfAddress(std::vector<std::string>& ips, const std::string& text) {
  in_addr addr{};
  if (ips.size() < kMaxLocalIps && inet_pton(AF_INET, text.c_str(), &addr) == 1) ips.push_back(text);
}

}  // namespace

std::string FileFingerprint(int fd) {
  struct stat st {};
  // A bad descriptor or failed fstat gives the digest of zero bytes.
  if (fd < 0 || ::fstat(fd, &st) != 0) return commonlib::encrypt::md5("", 0);
  const uint32_t size = static_cast<uint32_t>(st.st_size);
  std::string digest;
  // Files of at least 300 bytes hash three 100-byte samples: start, middle and end. At 300 they
  // are 0, 150 and 200, so the last two overlap.
  if (size >= kFingerprintBytes) {
    // A file that shrinks meanwhile leaves zeros where its bytes are missing.
    char samples[kFingerprintBytes] = {};
    ReadAt(fd, samples, kFingerprintSample, 0);
    ReadAt(fd, samples + kFingerprintSample, kFingerprintSample, size / 2);
    ReadAt(fd, samples + 2 * kFingerprintSample, kFingerprintSample, size - kFingerprintSample);
    digest = commonlib::encrypt::md5(samples, sizeof samples);
  } else {
    char whole[kFingerprintBytes] = {};
    ReadAt(fd, whole, size, 0);
    digest = commonlib::encrypt::md5(whole, size);
  }
  ::lseek(fd, 0, SEEK_SET);
  return digest;
}

uint32_t FileTimeHalfSum(int64_t unixSeconds, uint32_t nanoseconds) {
  // Converts to 100-nanosecond ticks since 1601 and adds the high and low 32-bit halves, wrapping;
  // ticks 0x1_00000002 give 1 + 2 = 3.
  const uint64_t ticks = static_cast<uint64_t>(unixSeconds + kFileTimeEpochOffset) * 10000000u + nanoseconds / 100;
  return static_cast<uint32_t>(ticks >> 32) + static_cast<uint32_t>(ticks);
}

uint32_t GetFileWriteTime(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  return FileTimeHalfSum(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
}

uint32_t GetDirectoryCreateTime(int fd) {
  if (fd < 0) return 0;
  struct statx sx {};
  // AT_EMPTY_PATH with an empty path stats the descriptor itself, directory or not.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  // Birth time is used only when the filesystem reports it; otherwise the modification time stands
  // in.
  if (sx.stx_mask & STATX_BTIME) return FileTimeHalfSum(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  return FileTimeHalfSum(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
}

bool IsPrivateIp(const std::string& ip) {
  const uint32_t addr = ::inet_addr(ip.c_str());
  const uint8_t a = static_cast<uint8_t>(addr);
  const uint8_t b = static_cast<uint8_t>(addr >> 8);
  // An unparsable text yields INADDR_NONE, every byte 255, which matches no range; 0.x.x.x counts
  // as private.
  return a == 0 || a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::string LocalIpProbeTarget() {
  const char* value = std::getenv("CHATCORE_P2P_PROBE_IP");
  in_addr addr{};
  if (value && inet_pton(AF_INET, value, &addr) == 1) return value;
  if (value) {
    NoteBadSetting("CHATCORE_P2P_PROBE_IP", std::string(value) + " is not an IPv4 address, " + kDefaultProbeIp + " kept");
  }
  return kDefaultProbeIp;
}

void GetLocalIP(std::vector<std::string>& ips) {
  ips.clear();
  // An empty setting counts as unset; a list whose every word is invalid falls through to the host
  // lookup.
  if (const char* fixed = std::getenv("CHATCORE_P2P_LOCAL_IPS"); fixed && *fixed) {
    std::string word;
    for (const char* p = fixed;; ++p) {
      // Commas, spaces and the terminator all end a word, so ", " produces an empty word, which is
      // skipped without a note.
      if (*p == ',' || *p == ' ' || *p == '\0') {
        in_addr addr{};
        if (!word.empty() && inet_pton(AF_INET, word.c_str(), &addr) != 1) {
          NoteBadSetting("CHATCORE_P2P_LOCAL_IPS", word + " is not an IPv4 address, dropped");
        }
        if (!word.empty()) AddIfAddress(ips, word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word.push_back(*p);
      }
    }
    if (!ips.empty()) return;
  }
  char host[256] = {};
  // One byte is held back so the zero-filled buffer stays terminated even if the name is
  // truncated.
  if (::gethostname(host, sizeof host - 1) == 0) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) == 0) {
      for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        auto* sin = reinterpret_cast<sockaddr_in*>(ai->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) {
          bool seen = false;
          // Host lookup can return one address once per matching entry; only the first is kept.
          for (const std::string& ip : ips) seen = seen || ip == text;
          if (!seen) AddIfAddress(ips, text);
        }
      }
      ::freeaddrinfo(found);
    }
  }
  if (!ips.empty()) return;
  P2PLog::Write(kP2PWarn, "[GetLocalIP]Try another way to get local ip address!");
  int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (sock < 0) {
    P2PLog::Write(kP2PError, "[GetLocalIP]Failed to create udp socket!");
    return;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(kProbePort);
  inet_pton(AF_INET, LocalIpProbeTarget().c_str(), &target.sin_addr);
  sockaddr_in local{};
  // Connecting a UDP socket sends nothing; it only makes the kernel choose a route, and
  // getsockname then reports the local address on that route.
  if (::connect(sock, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
    socklen_t len = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) local.sin_addr.s_addr = 0;
  }
  ::close(sock);
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  ips.push_back(text);
}

std::string WideToAnsi(const char16_t* text, int count) { return WideToAnsiString(text, count); }

std::string FileFailureCause(const std::u16string& name, const std::string& text) {
  // An empty cause when the text merely repeats the file name in UTF-8.
  return text == platform::Utf16ToUtf8(name) ? std::string() : text;
}

// State 13 gives "peer: server ready"; a state outside the table gives "peer: Unknown".
std::string PeerFailureCause(uint32_t state) { return std::string("peer: ") + TransmitStateName(state); }

}  // namespace protocol::p2p
