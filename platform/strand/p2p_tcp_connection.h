#pragma once
// A peer-to-peer TCP connection: module packets and the file engine's frames
// share the stream. Both start with a u32 length word counting the whole
// frame; the file engine's have its top bit set, which no module packet
// (at most the packet bound, far below 2 GiB) has.

#include <asio/ip/tcp.hpp>
#include <deque>
#include <vector>

#include "platform/strand/connection.h"
#include "platform/strand/file_engine.h"

namespace strand {

inline constexpr uint32_t kEngineFrameBit = 0x80000000u;

// What the next frame of a stream is: kMore while its bytes are not all
// there, kBad for a length out of bounds (the stream is then unusable).
enum class StreamFrame { kMore, kPacket, kEngine, kBad };
StreamFrame NextStreamFrame(const uint8_t* data, size_t len, PacketBounds bounds, size_t* frameLen);

class P2PTcpConnection : public Connection, public FileLink {
 public:
  P2PTcpConnection(Network& net, ConnAttr attr);
  ~P2PTcpConnection() override;

  void start() override;
  void send(PacketRef packet, uint32_t destIp, uint16_t destPort) override;
  void shutdown() override;
  void resume() override {}

  uint32_t fileLinkId() const override { return id(); }
  uint32_t fileLinkOwnUid() const override { return attr().ext->ownUid; }
  uint32_t fileLinkPeerUid() const override { return attr().ext->peerUid; }
  bool sendFrame(std::vector<uint8_t>&& frame) override;
  size_t framesPending() const override { return queuedBytes_; }
  void emitProgress(const std::string& transferId, uint64_t bytes) override;
  void emitFeedback(const Feedback& feedback) override;

 private:
  enum class State { kIdle, kConnecting, kConnected, kDone };

  std::shared_ptr<P2PTcpConnection> self();
  void lose(const char* why);
  // Reads on, or stops while the file writers lag (the kernel's window then
  // holds the peer back) until they make room.
  void readOrWait();
  void readMore();
  void onRead(const asio::error_code& ec, size_t n);
  void queue(std::vector<uint8_t>&& bytes);
  void writeMore();

  State state_ = State::kIdle;
  asio::ip::tcp::socket socket_;
  PacketBounds bounds_;
  // Reads go into a pooled buffer whose front is the front of a frame. A
  // big frame is read on its own, so that the file engine can keep the
  // buffer a block came in instead of copying the block out of it.
  RxBuffer rx_;
  size_t rxLen_ = 0;
  size_t predicted_ = 0;  // the last big frame's length: the next is likely the same
  bool waitingForRoom_ = false;  // no read pending: the writers of its blocks lag
  bool watching_ = false;        // a wait for a socket error is pending
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> writing_;
  size_t queuedBytes_ = 0;
};

}  // namespace strand
