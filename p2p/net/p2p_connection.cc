/*
 * Wraps one Strand connection for a channel. Strand's events are queued under a lock and replayed
 * on the host through a message window, where each one is matched against the current connection
 * id and then dispatched. Peer packets that carry a URI only Strand produces are dropped, so
 * progress and feedback records reach the event sink only through Strand's own events. Close and
 * markDead mark the object dead, while the deletion itself is posted and runs later in WndProc.
 */
#include "p2p/net/p2p_connection.h"

#include <cstring>

#include "engine/packet_header.h"
#include "p2p/common/p2p_log.h"

namespace protocol::p2p {
namespace {

// Bytes 4 to 7 form a little-endian URI: 01 02 00 00 gives 0x0201, which is 513.
uint32_t WireUri(const char* header) {
  uint32_t uri = 0;
  for (int i = 0; i < 4; ++i) uri |= static_cast<uint32_t>(static_cast<uint8_t>(header[4 + i])) << (8 * i);
  return uri;
}

}  // namespace

P2PConnection::P2PConnection(uint16_t channel) : channel_(channel) {
  window_ = hostloop::CreateMessageWindow(this);
}

P2PConnection::~P2PConnection() {
  // Unregistering first stops Strand from queuing new events while the window and queue are torn
  // down. Packets still queued are released here because OnMessage never saw them.
  strand::UnregEvHandler(this);
  hostloop::DestroyWindow(window_);
  std::lock_guard<std::mutex> guard(lock_);
  for (strand::CNetEvent& ev : queue_) strand::PacketRelease(ev.packet);
  queue_.clear();
}

void P2PConnection::Close() {
  if (connId_ != -1) {
    strand::ConnClose(static_cast<uint32_t>(connId_));
    connId_ = -1;
  }
  dataHandler_ = nullptr;
  events_ = nullptr;
  dead_ = true;
  // closing_ ensures that repeated Close calls post only one delete. The object lives until the
  // window handles kMsgDelete, so a caller can still return through it.
  if (closing_) return;
  closing_ = true;
  hostloop::PostMessageW(window_, kMsgDelete, 0, 0);
}

int P2PConnection::OnEvent(const strand::CNetEvent& ev) {
  {
    // The queue is shared with OnMessage and the destructor. Each event posts a message, but one
    // OnMessage drains the whole queue, so a later message may find it empty.
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(ev);
  }
  hostloop::PostMessageW(window_, kMsgNetEvents, 0, 0);
  return strand::kEventTaken;
}

intptr_t P2PConnection::WndProc(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  (void)wparam;
  (void)lparam;
  if (msg == kMsgNetEvents) {
    OnMessage();
  } else if (msg == kMsgDelete) {
    P2PLog::Write(kP2PInfo, "[P2PConnection::OnMessage](chan:%u)Deleted transmit connection(cid:%d,port:%d).",
                  channel_, connId_, attr_.localPort);
    delete this;
  }
  return 0;
}

void P2PConnection::OnMessage() {
  std::vector<strand::CNetEvent> batch;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapping takes the whole queue and frees the lock before handlers run, so events that arrive
    // meanwhile go into a fresh queue for a later message.
    batch.swap(queue_);
  }
  for (strand::CNetEvent& ev : batch) {
    // Events of an earlier Strand connection (before a reconnect or Close).
    if (connId_ == -1 || ev.connId != static_cast<uint32_t>(connId_)) {
      strand::PacketRelease(ev.packet);
      continue;
    }
    switch (ev.type) {
      case strand::kNetConnected:
        onConnected(ev.packet);
        break;
      case strand::kNetData:
        onData(ev.packet);
        break;
      case strand::kNetClosed:
      case strand::kNetConnectFailed:
        // markDead sets connId_ to -1, so the check above drops the rest of the batch.
        markDead(ev);
        break;
      case strand::kNetActivity:
        onActivity();
        break;
      case strand::kNetProgress:
        OnProgress(ev.text, ev.word1, ev.word2);
        break;
      case strand::kNetFeedback:
        OnFeedback(ev.feedback.get());
        break;
      default:
        break;
    }
    // Each packet is released after dispatch, whether or not a handler used it.
    strand::PacketRelease(ev.packet);
  }
}

void P2PConnection::markDead(const strand::CNetEvent& ev) {
  if (ev.errorNo != 0) {
    lastError_ = ev.errorNo;
    P2PLog::Write(kP2PError, "[P2PConnection::OnMessage](chan:%u) Strand connection errno(%d)!", channel_,
                  ev.errorNo);
  }
  P2PLog::Write(kP2PWarn, "[P2PConnection::OnMessage](chan:%u)Strand %s the connection(cid:%d,port:%d), now dead.",
                channel_, ev.type == strand::kNetClosed ? "closed" : "failed to connect", connId_, attr_.localPort);
  strand::ConnClose(static_cast<uint32_t>(connId_));
  connId_ = -1;
  dead_ = true;
  onLost();
}

bool P2PConnection::dropWhenDead(const char* where) {
  if (!dead_) return false;
  P2PLog::Write(kP2PWarn, "[%s](chan:%u)Drop send request,since the connection is dead!", where, channel_);
  return true;
}

int P2PConnection::createConnection() {
  attr_.handler = this;
  const uint32_t id = strand::ConnCreate(attr_);
  // Failure leaves connId_ at -1, which OnMessage, ConnSendFile and handRecord treat as no
  // connection.
  connId_ = id == strand::kInvalidConnId ? -1 : static_cast<int>(id);
  return connId_;
}

void P2PConnection::onData(strand::Packet* packet) {
  if (!dataHandler_ || !packet) {
    P2PLog::Write(kP2PError, "[P2PConnection::onData]Invalid data handler!");
    return;
  }
  const char* bytes = reinterpret_cast<const char*>(packet->data());
  // The URI is checked only when a full header is present. Shorter packets reach the handler
  // unchecked.
  if (packet->length() >= kPacketHeaderSize && IsLocalRecordUri(WireUri(bytes))) {
    P2PLog::Write(kP2PWarn, "[P2PConnection::onData](chan:%u)Drop a peer's uri(%u|%u) that only Strand makes!", channel_,
                  UriCommand(WireUri(bytes)), UriService(WireUri(bytes)));
    return;
  }
  rememberSource(*packet);
  dataHandler_->onDataActivity(channel_);
  dataHandler_->onRawData(bytes, packet->length(), this);
}

void P2PConnection::SendPacket(RequestPacket& packet, uint32_t sendWord) {
  packet.writeHeader();
  SendBin(packet.data(), packet.size(), packet.uri(), sendWord);
}

void P2PConnection::OnProgress(const std::string& transferId, uint32_t low, uint32_t high) {
  TransmitProgress progress;
  progress.transferId = transferId;
  // A high of 1 and a low of 5 give 4294967301 bytes. Zero is never reported.
  progress.bytes = (static_cast<uint64_t>(high) << 32) | low;
  if (progress.bytes == 0 || !dataHandler_ || !events_) return;
  dataHandler_->onDataActivity(channel_);
  events_->OnProgressRecord(progress, *this);
}

void P2PConnection::OnFeedback(const StrandConnFeedback* feedback) {
  if (!feedback || !dataHandler_ || !events_) return;
  events_->OnFeedbackRecord(*feedback, *this);
}

int P2PConnection::ConnSendFile(const strand::CP2PAppSendParam& param) {
  if (connId_ == -1) return -1;
  return strand::ConnSendFile(static_cast<uint32_t>(connId_), param);
}

void P2PConnection::CommitFileTransmit(const CommitFileTransRecord& record) { handRecord(record, true); }

void P2PConnection::BroadcastTaskXChanState(const TaskXChanStateRecord& record) { handRecord(record, false); }

void P2PConnection::handRecord(const sox::Marshallable& record, bool commit) {
  std::string bytes;
  try {
    sox::PacketToString(record, bytes);
  } catch (const sox::PackError&) {
    P2PLog::Write(kP2PError, "[P2PConnection::%s]Record does not marshal!",
                  commit ? "CommitFileTransmit" : "BroadcastTaskXChanState");
    return;
  }
  strand::Packet* packet = strand::PacketAlloc(static_cast<uint32_t>(bytes.size()));
  if (!packet) {
    P2PLog::Write(kP2PError, commit ? "[P2PConnection::CommitFileTransmit]Fafiled to malloc packet!"
                                    : "[P2PConnection::BroadcastTaskXChanState]Fafiled to malloc packet!");
    return;
  }
  if (!bytes.empty()) std::memcpy(packet->data(), bytes.data(), bytes.size());
  packet->setDest(0, 0);
  // Without a Strand connection the record is dropped without a log. The packet is released in
  // either case.
  if (connId_ != -1) {
    const uint32_t id = static_cast<uint32_t>(connId_);
    if (commit) {
      strand::PostStrandWinCommitFileTrans(id, packet);
    } else {
      strand::PostStrandWinP2PTaskXChanState(id, packet);
    }
  }
  strand::PacketRelease(packet);
}

}  // namespace protocol::p2p
