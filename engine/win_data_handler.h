#pragma once
// The dispatcher: turns received bytes into handler calls through the rows
// registered with addForms. Runs on the host thread; handlers may call onData
// again for packets they carry (re-entrant), and may register tables while
// a packet is being dispatched.
//
// Nothing thrown while a packet is handled leaves onData: unmarshalling
// failures and handler exceptions are logged and the next packet is handled
// normally.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "engine/form_table.h"
#include "engine/incoming_packet.h"
#include "engine/uri_table.h"

namespace protocol {

class LinkBase;

class WinDataHandler {
 public:
  static constexpr uint32_t kNoId = 0xFFFFFFFF;

  WinDataHandler() = default;
  virtual ~WinDataHandler() = default;
  WinDataHandler(const WinDataHandler&) = delete;
  WinDataHandler& operator=(const WinDataHandler&) = delete;

  // Registers every row of `table` with `target` as the object its handler is
  // called on. A URI registered before is logged and taken over by the new row.
  template <class C>
  void addForms(const FormTable<C>& table, std::type_identity_t<C>* target) {
    addRows(table.rows(), target);
  }

  // Entry point for the bytes of one received packet; fewer than 10 are dropped.
  virtual void onRawData(const char* bytes, size_t len, LinkBase* link);
  // Data arrived on a P2P connection of this channel number; the P2P
  // transports note the time.
  virtual void onDataActivity(uint16_t channel) { (void)channel; }
  // Uid and sid handed to kinds 11 to 16; kNoId skips the call.
  virtual uint32_t getUid(IncomingPacket& packet, LinkBase* link);
  virtual uint32_t getSid(IncomingPacket& packet, LinkBase* link);
  virtual void getList(std::vector<uint32_t>& list);
  // Looks up and dispatches one parsed packet (also inner packets, link null).
  virtual void onData(LinkBase* link, IncomingPacket& packet);

  void dispatchMessage(const FormEntry& entry, IncomingPacket& packet, LinkBase* link);

 private:
  void addRows(std::span<const FormEntry> rows, void* target);

  UriTable<FormEntry> forms_;
};

}  // namespace protocol
