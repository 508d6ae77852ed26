#pragma once
// One Strand connection owned by a P2P transport. Strand's events arrive on
// its network thread; they are queued under the connection's lock and handled
// on the host thread when the connection's window gets message 1025. Received
// packets go, as raw bytes with the connection, to the data handler (the
// transport); progress and feedback events go as records to its
// StrandEventSink, never through the packet dispatcher.
//
// Lifetime: the transport creates a connection with new and ends its use with
// Close, which schedules the deletion on the connection's window; it never
// deletes one itself. A close that Strand reports unasked (the peer or the
// relay dropped it, the connect failed) only marks the connection dead: its
// id becomes -1 and sends are dropped, while the transport still holds it.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/link_base.h"
#include "engine/request_packet.h"
#include "engine/win_data_handler.h"
#include "p2p/net/p2p_messages.h"
#include "p2p/net/strand_event_sink.h"
#include "platform/host_loop.h"
#include "platform/strand/strand.h"
#include "platform/strand/strand_p2p.h"

namespace protocol::p2p {

class P2PConnection : public LinkBase, public strand::IEventHandler, private hostloop::WindowProc {
 public:
  static constexpr uint32_t kMsgNetEvents = 1025;
  static constexpr uint32_t kMsgDelete = 1026;
  // Channel numbers of connections that belong to no multi-channel channel.
  static constexpr uint16_t kNoChannel = 0xFFFF;
  static constexpr uint16_t kTTChannel = 0xFFFE;

  explicit P2PConnection(uint16_t channel);
  P2PConnection(const P2PConnection&) = delete;
  P2PConnection& operator=(const P2PConnection&) = delete;

  void SetDataHandler(WinDataHandler* handler, StrandEventSink* events) {
    dataHandler_ = handler;
    events_ = events;
  }
  // Closes the Strand connection, forgets the handlers and deletes the
  // connection on its window later. The transport forgets its pointer.
  void Close();

  // Strand's network thread.
  int OnEvent(const strand::CNetEvent& ev) override;

  int GetConnId() const { return connId_; }
  int GetLastError() const { return lastError_; }
  uint16_t GetChannel() const { return channel_; }
  bool IsDead() const { return dead_; }
  virtual uint32_t GetPeerIp() const = 0;  // network order
  virtual uint16_t GetPeerPort() const = 0;
  uint16_t GetLocalPort() const { return attr_.localPort; }
  virtual void Reconnect() = 0;

  // Completes the header and sends the whole packet.
  void SendPacket(RequestPacket& packet, uint32_t sendWord = 0xFFFFFFFF);
  virtual void SendBin(const char* bytes, size_t len, uint32_t uri, uint32_t sendWord) = 0;
  int ConnSendFile(const strand::CP2PAppSendParam& param);
  void CommitFileTransmit(const CommitFileTransRecord& record);
  void BroadcastTaskXChanState(const TaskXChanStateRecord& record);

  // LinkBase
  void onConnectFailed() override {}
  void onData(strand::Packet* packet) override;
  void onActivity() override {}
  void onClosed() override {}
  uint32_t getTag() const override { return channel_; }
  uint32_t getConnId() const override { return connId_ < 0 ? strand::kInvalidConnId : static_cast<uint32_t>(connId_); }
  uint32_t getIp() const override { return GetPeerIp(); }
  uint32_t getLocalIp() const override { return 0; }
  uint16_t getPort() const override { return GetPeerPort(); }
  uint16_t getTag2() const override { return GetLocalPort(); }

 protected:
  // Deleted only through its window (Close).
  ~P2PConnection() override;

  // The connection's own handling of data before it goes to the handler.
  virtual void rememberSource(const strand::Packet& packet) { (void)packet; }
  // Strand reported the connection gone without being asked.
  virtual void onLost() {}

  void OnProgress(const std::string& transferId, uint32_t low, uint32_t high);
  void OnFeedback(const StrandConnFeedback* feedback);
  // Drops a send while the connection is dead; true when dropped.
  bool dropWhenDead(const char* where);
  // Starts the Strand connection from attr_; false (and logged by the
  // caller) when it could not be made.
  int createConnection();

  int connId_ = -1;
  int lastError_ = 0;
  uint16_t channel_;
  strand::ConnAttr attr_;
  WinDataHandler* dataHandler_ = nullptr;
  StrandEventSink* events_ = nullptr;
  bool dead_ = false;

 private:
  intptr_t WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) override;
  void OnMessage();
  void markDead(const strand::CNetEvent& ev);
  void handRecord(const sox::Marshallable& record, bool commit);

  hostloop::HWND window_ = 0;
  std::mutex lock_;
  std::vector<strand::CNetEvent> queue_;
  bool closing_ = false;
};

}  // namespace protocol::p2p
