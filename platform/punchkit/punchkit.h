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
// All calls come on the host thread. The component works on a thread of its
// own (a GLib main loop driving libnice ICE agents) and calls back from
// there: its sinks' calls, the data of its connections and IPunchHost slots
// 1 and 4 (the module takes each onto its host thread; slots 2 and 3 are
// called on the host thread only). Unregistering a session (a null sink)
// returns once no call into that sink is running, and none comes after.
//
// Our build's library logs each step (standard error, and a journal that
// punchkit_journal returns). Its messages to the peer travel in envelopes
// (URI 52827, GUID "punchkit:" + the call's; punch_message.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace punchkit {

class IPunchHost;
class IPunchSink;
class IPunchConnection;
struct PunchMessage;

// A relayed message for the component: the link it came by and the inner
// message (URI and marshalled body, no header).
struct PunchMessage {
  void* link = nullptr;
  uint32_t uri = 0;
  std::string body;
};

struct PunchResult {
  int32_t result = 0;  // 1 success
  uint32_t peerUid = 0;
  std::string info;    // names the connection for DetachConnectionByInfo
};

// What the component reaches of the module, by slot (0 is the destructor).
class IPunchHost {
 public:
  virtual ~IPunchHost() = default;
  // 1: forwards a message to a user through the server.
  virtual void SendToPeer(uint32_t uid, uint32_t uri, const std::string& body) = 0;
  // 2: the front server's address and ports, then the UDP link's address.
  virtual void GetServerAddresses(std::vector<std::string>& out, std::vector<uint16_t>& ports) = 0;
  // 3
  virtual uint32_t GetMyUid() = 0;
  // 4: a request on the front link.
  virtual void SendToServer(uint32_t uri, const std::string& body) = 0;
};

// Where a punch connection delivers the packets it receives (whole packets,
// header included); any thread.
class IPunchDataHandler {
 public:
  virtual void OnPunchData(const char* bytes, size_t len) = 0;

 protected:
  ~IPunchDataHandler() = default;
};

// A ready connection the component hands over, by slot.
class IPunchConnection {
 public:
  virtual void Destroy() = 0;                      // 0
  virtual void Release() = 0;                      // 1
  virtual bool IsLan() = 0;                        // 2
  virtual void StartClient() = 0;                  // 3
  virtual void Reserved4() = 0;                    // 4
  virtual void SendNow(const std::string& packet) = 0;  // 5: a whole packet
  virtual void Reserved6() = 0;                    // 6
  virtual void Send(const std::string& packet, uint32_t sendValue, uint32_t type) = 0;  // 7
  virtual void Commit(const std::string& record) = 0;  // 8: marshalled commit record
  virtual void SetHandler(IPunchDataHandler* handler) = 0;  // 9
  virtual void FlushSendQueue() = 0;               // 10
  virtual int ConnId() = 0;                        // 11

 protected:
  ~IPunchConnection() = default;
};

// A session's callbacks, by slot; the component calls them on the host thread.
class IPunchSink {
 public:
  virtual bool On_DetachConnection(int32_t kind, uint32_t peerUid, IPunchConnection* conn) = 0;  // 0
  virtual bool On_PunchResult(const PunchResult& result) = 0;                                   // 1

 protected:
  ~IPunchSink() = default;
};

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
