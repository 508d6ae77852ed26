#include <array>
#include <mutex>
#include <new>
#include <vector>

#include "platform/strand/strand.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace strand {
namespace {

// Under AddressSanitizer a pooled buffer is poisoned, so a packet used after
// its release is still caught.
void Poison(void* memory, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(memory, bytes);
#else
  (void)memory;
  (void)bytes;
#endif
}

void Unpoison(void* memory, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(memory, bytes);
#else
  (void)memory;
  (void)bytes;
#endif
}

// Allocations are rounded up to powers of two from 256 B to 128 KiB; larger
// ones go straight to the heap.
constexpr size_t kMinClassBytes = 256;
constexpr uint8_t kClasses = 10;
constexpr uint8_t kNoClass = kClasses;
// The pool keeps at most this much memory for reuse.
constexpr size_t kMaxPooledBytes = 16u * 1024 * 1024;

size_t ClassBytes(uint8_t sizeClass) { return kMinClassBytes << sizeClass; }

uint8_t ClassFor(size_t bytes) {
  for (uint8_t c = 0; c < kClasses; ++c) {
    if (bytes <= ClassBytes(c)) return c;
  }
  return kNoClass;
}

class Pool {
 public:
  void* take(uint8_t sizeClass) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      std::vector<void*>& spare = free_[sizeClass];
      if (!spare.empty()) {
        void* memory = spare.back();
        spare.pop_back();
        pooled_ -= ClassBytes(sizeClass);
        Unpoison(memory, ClassBytes(sizeClass));
        return memory;
      }
    }
    return ::operator new(ClassBytes(sizeClass), std::nothrow);
  }

  void give(void* memory, uint8_t sizeClass) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (pooled_ + ClassBytes(sizeClass) <= kMaxPooledBytes) {
        Poison(memory, ClassBytes(sizeClass));
        free_[sizeClass].push_back(memory);
        pooled_ += ClassBytes(sizeClass);
        return;
      }
    }
    ::operator delete(memory);
  }

 private:
  std::mutex lock_;
  std::array<std::vector<void*>, kClasses> free_;
  size_t pooled_ = 0;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // never destroyed: packets may be released until exit
  return *pool;
}

}  // namespace

Packet* PacketAlloc(uint32_t length) {
  size_t bytes = sizeof(Packet) + length;
  uint8_t sizeClass = ClassFor(bytes);
  void* memory = sizeClass == kNoClass ? ::operator new(bytes, std::nothrow) : ThePool().take(sizeClass);
  if (!memory) return nullptr;
  return new (memory) Packet(length, sizeClass);
}

void PacketAddRef(Packet* packet) {
  if (packet) packet->refs_.fetch_add(1, std::memory_order_relaxed);
}

void PacketRelease(Packet* packet) {
  if (!packet) return;
  if (packet->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  uint8_t sizeClass = packet->sizeClass_;
  packet->~Packet();
  if (sizeClass == kNoClass) {
    ::operator delete(packet);
  } else {
    ThePool().give(packet, sizeClass);
  }
}

}  // namespace strand
