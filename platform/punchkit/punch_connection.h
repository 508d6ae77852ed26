#pragma once
// A punched connection: the ICE agent of a finished punch keeps its selected
// pair (and answers the peer's checks and keep-alives on it); module packets
// travel over that pair either as plain datagrams (SendNow) or through a
// reliable-datagram association (Send), whose client side StartClient opens
// and whose server side a peer's handshake makes.
//
// The host thread calls the IPunchConnection operations; everything touching
// the agent or the association runs on the library's loop thread. Received
// packets go to the handler from the loop thread; those that come before a
// handler is set are held for it (a bounded number).

#include <nice/agent.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/punchkit/glib_loop.h"
#include "platform/punchkit/punchkit.h"
#include "platform/strand/rudp_association.h"

namespace punchkit {

// Reliable bytes a connection queues before further packets are dropped:
// a path slower than the camera must not grow memory without end.
inline constexpr size_t kMaxQueuedBytes = 8u << 20;
inline constexpr size_t kMaxHeldPackets = 256;
// Payload of a reliable datagram: inside a 1500-byte path with room for
// the IP, UDP and layer headers.
inline constexpr uint32_t kPunchPayload = 1400;

struct ConnectionSetup {
  uint32_t ownUid = 0;
  uint32_t peerUid = 0;
  std::string guid;
  bool lan = false;
  int id = 0;
};

class PunchConnection final : public IPunchConnection, private strand::RudpOwner {
 public:
  // Loop thread: takes over `agent` (one stream, one component) from a
  // finished punch; `early` holds datagrams that came before.
  PunchConnection(std::shared_ptr<GlibLoop> loop, NiceAgent* agent, guint stream, const ConnectionSetup& setup,
                  std::deque<std::string> early);

  void Destroy() override { Release(); }
  void Release() override;
  bool IsLan() override { return setup_.lan; }
  void StartClient() override;
  void Reserved4() override {}
  void SendNow(const std::string& packet) override { Queue(packet, false); }
  void Reserved6() override {}
  void Send(const std::string& packet, uint32_t sendValue, uint32_t type) override;
  void Commit(const std::string& record) override;
  void SetHandler(IPunchDataHandler* handler) override;
  void FlushSendQueue() override;
  int ConnId() override { return setup_.id; }

  // Datagrams a session received before the handover; loop thread.
  static void OnReceive(NiceAgent* agent, guint stream, guint component, guint len, gchar* buf, gpointer self);

 private:
  struct Outgoing {
    std::string packet;
    bool reliable = false;
  };

  ~PunchConnection() override;
  void Queue(const std::string& packet, bool reliable);
  void Deliver(const uint8_t* data, size_t len);
  void OnDatagram(const uint8_t* data, size_t len);
  void OnRudp(const uint8_t* data, size_t len);
  void Accept(const strand::RudpHello& hello, uint32_t tag);
  void StartAssociation(std::unique_ptr<strand::RudpAssociation> assoc);
  static gboolean OnWake(gpointer self);
  void Pump();
  void Teardown();

  void rudpSend(const uint8_t* head, size_t headLen, const uint8_t* data, size_t len,
                const strand::RudpBytes& keep) override;
  void rudpMessage(uint8_t stream, const uint8_t* message, size_t len, bool inDatagram) override;
  void rudpEstablished() override;
  void rudpDead(const char* why) override;

  std::shared_ptr<GlibLoop> loop_;
  const ConnectionSetup setup_;

  // Loop thread.
  NiceAgent* agent_;
  guint stream_;
  GSource* wake_ = nullptr;
  std::unique_ptr<strand::RudpAssociation> assoc_;
  bool assocDead_ = false;
  // Reliable packets sent before the peer's handshake made the association.
  std::deque<std::string> unassociated_;
  size_t receiveBuffer_ = 0;
  std::string datagram_;

  // Between the threads.
  std::mutex sendMutex_;
  std::deque<Outgoing> outbox_;
  size_t outboxBytes_ = 0;
  std::mutex handlerMutex_;
  IPunchDataHandler* handler_ = nullptr;
  std::deque<std::string> held_;
};

}  // namespace punchkit
