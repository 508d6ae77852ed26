#pragma once
// Small routines the transfer code shares.

#include <cstdint>
#include <string>
#include <vector>

namespace protocol::p2p {

// Bytes sampled for a fingerprint: the head, the middle and the tail.
inline constexpr uint32_t kFingerprintSample = 100;
inline constexpr uint32_t kFingerprintBytes = 3 * kFingerprintSample;

// MD5 text of an open file's three 100-byte samples (the whole file when it
// is smaller than 300 bytes); the file position is back at 0 afterwards.
std::string FileFingerprint(int fd);
// The u32 sum of the two halves of the FILETIME (100 ns since 1601) of the
// file's last write, or of the directory's creation (its birth time where the
// file system keeps one, else its last change); 0 for an invalid handle.
uint32_t GetFileWriteTime(int fd);
uint32_t GetDirectoryCreateTime(int fd);
uint32_t FileTimeHalfSum(int64_t unixSeconds, uint32_t nanoseconds);

// True for 0.x, 10.x, 172.16-31.x, 192.168.x; false for anything else,
// text that is no address included.
bool IsPrivateIp(const std::string& ip);

// This machine's IPv4 addresses, dotted. CHATCORE_P2P_LOCAL_IPS (addresses
// separated by commas or blanks) replaces the answer when set and not empty.
void GetLocalIP(std::vector<std::string>& ips);
// The address whose route picks the outgoing interface when the host name
// gives none: CHATCORE_P2P_PROBE_IP, else a public resolver's address.
std::string LocalIpProbeTarget();

// Why a file failed, from Strand's error feedback: its text, unless the text
// only names the file (then nothing is known).
std::string FileFailureCause(const std::u16string& name, const std::string& text);
// The cause of a failure the peer reported without saying why.
std::string PeerFailureCause(uint32_t state);

// The system code page is UTF-8 here.
std::string WideToAnsi(const char16_t* text, int count);

}  // namespace protocol::p2p
