#include <new>

#include "platform/strand/strand.h"

namespace strand {

Packet* PacketAlloc(uint32_t length) {
  void* memory = ::operator new(sizeof(Packet) + length, std::nothrow);
  if (!memory) return nullptr;
  return new (memory) Packet(length);
}

void PacketAddRef(Packet* packet) {
  if (packet) packet->refs_.fetch_add(1, std::memory_order_relaxed);
}

void PacketRelease(Packet* packet) {
  if (!packet) return;
  if (packet->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  packet->~Packet();
  ::operator delete(packet);
}

}  // namespace strand
