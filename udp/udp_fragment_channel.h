#pragma once
// UdpFragmentChannel: cuts a marshalled packet into pieces of at most 1024
// bytes, sends each as a PCS_UdpFragment over the best UDP link, and joins the
// pieces received from the server back into whole packets.
//
// Reassembly is bounded: a piece that cannot belong to a message within
// kMaxPacketSize is dropped, at most kMaxFragmentReassemblies messages holding
// at most kMaxFragmentBufferedBytes are kept (the least recently active one is
// evicted first), and a message idle for more than 60 s is forgotten.
// Host thread only.

#include <cstdint>
#include <map>
#include <string>

#include "engine/timer_sense.h"
#include "udp/fragment_channel.h"

namespace protocol {

namespace channel {
class IUdpLinkManager;
}

struct PCS_UdpFragment;

class UdpFragmentChannel : public FragmentChannel {
 public:
  static constexpr uint32_t kSweepPeriodMs = 10000;
  static constexpr uint32_t kMaxIdleSeconds = 60;

  UdpFragmentChannel();
  ~UdpFragmentChannel() override;
  UdpFragmentChannel(const UdpFragmentChannel&) = delete;
  UdpFragmentChannel& operator=(const UdpFragmentChannel&) = delete;

  void SetUdpLinkManager(channel::IUdpLinkManager* manager) { linkManager_ = manager; }
  // The high half of every message id from now on.
  void SetUid(uint32_t uid) { uid_ = uid; }

  // Nothing is sent for an empty body, yet it takes a sequence number.
  void Send(uint32_t uri, const sox::Marshallable& packet) override;
  // Stores one piece; true when it completed its message, whose URI and whole
  // body are then in `uri` and `body`.
  bool Receive(const PCS_UdpFragment& fragment, uint32_t& uri, std::string& body);
  // Forgets every reassembly and drops what the UDP links hold back.
  void Reset() override;

  void __SweepHandler();

  size_t reassemblyCount() const { return reassemblies_.size(); }
  size_t bufferedBytes() const { return bufferedBytes_; }

 private:
  struct FragmentReassembly {
    uint32_t idLow = 0;
    uint32_t idHigh = 0;
    uint32_t total = 0;
    uint32_t uri = 0;
    std::map<uint32_t, std::string> pieces;
    uint32_t lastTime = 0;
    uint64_t lastTouch = 0;  // orders reassemblies by activity for eviction
    size_t bytes = 0;
  };
  using ReassemblyMap = std::map<uint64_t, FragmentReassembly>;

  static bool Acceptable(const PCS_UdpFragment& fragment);
  void Erase(ReassemblyMap::iterator it);
  // Makes room for `incoming` more bytes in a new or growing reassembly,
  // never evicting `keep`.
  void MakeRoom(size_t incoming, uint64_t keep);
  static std::string Join(const FragmentReassembly& entry);

  channel::IUdpLinkManager* linkManager_ = nullptr;
  ReassemblyMap reassemblies_;
  TimerSense sweepTimer_;
  uint32_t sequence_;
  uint32_t uid_ = 0;
  size_t bufferedBytes_ = 0;
  uint64_t touches_ = 0;
};

}  // namespace protocol
