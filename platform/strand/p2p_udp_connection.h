#pragma once
// A peer-to-peer UDP socket (see strand_p2p.h): bound to a chosen port,
// datagrams from any source, and at most one reliable association with one
// peer beside them.

#include <sys/socket.h>

#include <array>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/strand/connection.h"
#include "platform/strand/file_engine.h"
#include "platform/strand/link_feedback.h"
#include "platform/strand/rudp_association.h"

namespace strand {

class P2PUdpConnection : public Connection, public RudpOwner, public FileLink {
 public:
  P2PUdpConnection(Network& net, ConnAttr attr);

  // Caller's thread, before start: opens and binds the socket; false with
  // the system error in *error when that fails.
  bool bindNow(int* error);

  void start() override;
  void send(PacketRef packet, uint32_t destIp, uint16_t destPort) override;
  void shutdown() override;
  void resume() override;

  // Network thread.
  void connectUdt(uint32_t ip, uint16_t port, uint32_t key);
  void bindTransfer(const std::string& transferId, uint32_t key);
  void msgSend(PacketRef packet, uint32_t type, uint32_t flag);
  // Starts an association with (ip, port) for committed files unless one
  // exists; only an active side (extension word 2 not 1) starts one.
  void associateForFiles(uint32_t ip, uint16_t port);

  // FileLink: the file engine's frames travel over the association.
  uint32_t fileLinkId() const override { return id(); }
  uint32_t fileLinkOwnUid() const override { return attr().ext->ownUid; }
  uint32_t fileLinkPeerUid() const override { return attr().ext->peerUid; }
  bool sendFrame(std::vector<uint8_t>&& frame) override;
  size_t framesPending() const override;
  void emitProgress(const std::string& transferId, uint64_t bytes) override;
  void emitFeedback(const Feedback& feedback) override;
  // A video stream was committed here: from now on the association's round
  // trip and bandwidth are reported as feedback 42/43 (reportLinkFeedback).
  void watchLinkForVideo() { videoFeedback_ = true; }
  void reportLinkFeedback();

 private:
  enum class State { kIdle, kOpen, kDone };

  // The association's datagrams wait here and leave together.
  struct Outgoing {
    std::array<uint8_t, 320> head;
    size_t headLen = 0;
    const uint8_t* data = nullptr;
    size_t len = 0;
    RudpBytes keep;
  };
  static constexpr size_t kOutbox = 64;
  static constexpr size_t kRecvBatch = 8;

  std::shared_ptr<P2PUdpConnection> self();
  void receive();
  void onReadable(const asio::error_code& ec);
  void onDatagram(const uint8_t* data, size_t n);
  void onRudpDatagram(const uint8_t* data, size_t len);
  // Sends what waits in the outbox.
  void flushOutbox();
  bool mayAccept(const RudpHello& hello);
  // The hello of a handshake this socket starts.
  RudpHello ownHello(uint32_t key) const;
  // The association's peer is set before the association is made: it sends at once.
  void beginAssociation(const asio::ip::udp::endpoint& peer);
  void startAssociation(std::unique_ptr<RudpAssociation> assoc);
  void dropAssociation();
  // The window the association offers leaves room for the blocks that wait
  // for the file writers: its own, and those of all connections.
  void boundWindow();
  void arm();
  void onTick();
  void sendTo(const uint8_t* data, size_t len, const asio::ip::udp::endpoint& to);
  void deliver(const uint8_t* bytes, size_t len, const asio::ip::udp::endpoint& from);
  void sendReliable(const uint8_t* data, size_t len);
  uint32_t payloadFor(const asio::ip::udp::endpoint& peer) const;

  // RudpOwner
  void rudpSend(const uint8_t* head, size_t headLen, const uint8_t* data, size_t len, const RudpBytes& keep) override;
  void rudpMessage(uint8_t stream, const uint8_t* message, size_t len, bool inDatagram) override;
  void rudpEstablished() override;
  void rudpDead(const char* why) override;

  State state_ = State::kIdle;
  asio::ip::udp::socket socket_;
  asio::steady_timer timer_;
  bool ticking_ = false;
  // Datagrams are read kRecvBatch at a time; the file engine may keep the
  // buffer of a block it was given (rxAt_ names the datagram being handled).
  std::array<RxBuffer, kRecvBatch> rx_;
  size_t rxAt_ = 0;
  asio::ip::udp::endpoint from_;
  std::vector<Outgoing> outbox_;
  bool held_ = false;
  uint64_t droppedWhileHeld_ = 0;
  uint64_t sendDrops_ = 0;
  int errorsInRow_ = 0;
  size_t receiveBuffer_ = 0;  // as the system gave it

  std::unique_ptr<RudpAssociation> assoc_;
  asio::ip::udp::endpoint assocPeer_;
  bool udtRequested_ = false;  // ConnConnectUdt asked: report its outcome
  bool udtReported_ = false;
  uint32_t nextTag_;
  // The transfer and session key bound on the socket (ConnBindUdt).
  bool bound_ = false;
  std::string boundId_;
  uint32_t boundKey_ = 0;
  bool strangerLogged_ = false;
  bool videoFeedback_ = false;
  LinkFeedback linkFeedback_;
};

}  // namespace strand
