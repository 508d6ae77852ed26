#pragma once
// punchkit: the NAT hole-punching library. The module does not link against it:
// it loads libpunchkit.so at run time from the application root path (the
// folder of libchatcore.so) and reaches it only through the "CreateInstance"
// export, which makes the punch component for the interface identifier below.
//
// What the module expects of the component, by slot:
//   0 Release: the module is done with it (at module release).
//   1 Start: the login service starts it after a login.
//   2-4, 6-8: the video transport's punching sessions and their connections.
//   5 SetPunchHost: the host side through which the component sends; given
//     once, right after creation.
// All calls come on the host thread; the component calls its sinks there too.
//
// Our build's library logs each call (standard error, and a journal that
// punchkit_journal returns) and does nothing else yet.

#include <cstdint>
#include <string>

namespace punchkit {

class IPunchHost;
class IPunchSink;
class IPunchConnection;
struct PunchMessage;

class IPunchComponent {
 public:
  virtual void Release() = 0;
  virtual void Start() = 0;
  virtual void StartPunch(uint32_t peerUid, uint32_t mode, const std::string& guid) = 0;
  virtual void StopPunch(uint32_t peerUid) = 0;
  // A null sink unregisters the session.
  virtual void RegisterSession(const std::string& guid, IPunchSink* sink) = 0;
  virtual void SetPunchHost(IPunchHost* host) = 0;
  virtual void DeliverPunchMessage(const std::string& guid, const PunchMessage& msg) = 0;
  // Hands over the ready connection to the peer; null when there is none.
  virtual void DetachConnection(uint32_t peerUid, IPunchConnection*& out) = 0;
  virtual void DetachConnectionByInfo(const std::string& info, IPunchConnection*& out) = 0;

 protected:
  ~IPunchComponent() = default;
};

inline constexpr char kLibraryName[] = "libpunchkit.so";
inline constexpr char kCreateInstanceName[] = "CreateInstance";
inline constexpr char kComponentId[] = "{B66AF802-47DB-44cb-A6D2-7945F1BF07F8}";

constexpr uint32_t kOk = 0;
constexpr uint32_t kFail = 0x80004005;         // E_FAIL
constexpr uint32_t kNoInterface = 0x80004002;  // E_NOINTERFACE

// "CreateInstance": for a known interface id writes the new component into *out
// and returns kOk; otherwise leaves *out untouched and returns a failure status.
using CreateInstanceFn = uint32_t (*)(const char* iid, void** out);

}  // namespace punchkit
