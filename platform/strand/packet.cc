#include <algorithm>
#include <array>
#include <cstddef>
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

// The shared pool behind the per-thread caches; blocks move between the two
// in runs, so a lock is taken once per run, not per packet.
class Pool {
 public:
  // Moves up to `want` spare blocks of the class into `out`; how many moved.
  size_t take(uint8_t sizeClass, std::vector<void*>& out, size_t want) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<void*>& spare = free_[sizeClass];
    size_t n = std::min(want, spare.size());
    out.insert(out.end(), spare.end() - static_cast<std::ptrdiff_t>(n), spare.end());
    spare.resize(spare.size() - n);
    pooled_ -= n * ClassBytes(sizeClass);
    return n;
  }

  // Keeps the first `n` blocks of `from` while the bound allows, frees the
  // rest, and removes them from `from`.
  void give(uint8_t sizeClass, std::vector<void*>& from, size_t n) {
    size_t kept = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (; kept < n && pooled_ + ClassBytes(sizeClass) <= kMaxPooledBytes; ++kept) {
        free_[sizeClass].push_back(from[kept]);
        pooled_ += ClassBytes(sizeClass);
      }
    }
    for (size_t i = kept; i < n; ++i) {
      Unpoison(from[i], ClassBytes(sizeClass));
      ::operator delete(from[i]);
    }
    from.erase(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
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

// A thread's own spare blocks: most packets are taken and given back here
// without a lock. Blocks are poisoned while spare, here as in the pool.
class ThreadCache {
 public:
  ~ThreadCache();

  void* take(uint8_t sizeClass) {
    std::vector<void*>& spare = spare_[sizeClass];
    if (spare.empty() && ThePool().take(sizeClass, spare, Run(sizeClass)) == 0) {
      return ::operator new(ClassBytes(sizeClass), std::nothrow);
    }
    void* memory = spare.back();
    spare.pop_back();
    Unpoison(memory, ClassBytes(sizeClass));
    return memory;
  }

  void give(void* memory, uint8_t sizeClass) {
    std::vector<void*>& spare = spare_[sizeClass];
    Poison(memory, ClassBytes(sizeClass));
    spare.push_back(memory);
    // Full: the older blocks go back to the pool in one run.
    if (spare.size() > 2 * Run(sizeClass)) ThePool().give(sizeClass, spare, Run(sizeClass));
  }

 private:
  // Blocks moved at once, and half of what a thread keeps of a class: many
  // small ones, one or two large ones.
  static size_t Run(uint8_t sizeClass) { return std::max<size_t>(1, 64 >> sizeClass); }

  std::array<std::vector<void*>, kClasses> spare_;
};

thread_local bool t_cacheGone = false;

ThreadCache::~ThreadCache() {
  t_cacheGone = true;
  for (uint8_t c = 0; c < kClasses; ++c) ThePool().give(c, spare_[c], spare_[c].size());
}

// Null once the thread's cache was destroyed at thread exit (a later
// thread-exit destructor may still release packets).
ThreadCache* Cache() {
  if (t_cacheGone) return nullptr;
  thread_local ThreadCache cache;
  return &cache;
}

void* Take(uint8_t sizeClass) {
  if (ThreadCache* cache = Cache()) return cache->take(sizeClass);
  return ::operator new(ClassBytes(sizeClass), std::nothrow);
}

void Give(void* memory, uint8_t sizeClass) {
  if (ThreadCache* cache = Cache()) return cache->give(memory, sizeClass);
  ::operator delete(memory);
}

}  // namespace

Packet* PacketAlloc(uint32_t length) {
  size_t bytes = sizeof(Packet) + length;
  uint8_t sizeClass = ClassFor(bytes);
  void* memory = sizeClass == kNoClass ? ::operator new(bytes, std::nothrow) : Take(sizeClass);
  if (!memory) return nullptr;
  return new (memory) Packet(length, sizeClass);
}

void PacketAddRef(Packet* packet) {
  if (packet) packet->refs_.fetch_add(1, std::memory_order_relaxed);
}

void PacketRelease(Packet* packet) {
  if (!packet) return;
  // The last reference needs no atomic write: no other thread holds one to
  // add or drop (the acquire load orders their earlier drops before the reuse).
  if (packet->refs_.load(std::memory_order_acquire) != 1 &&
      packet->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  uint8_t sizeClass = packet->sizeClass_;
  packet->~Packet();
  if (sizeClass == kNoClass) {
    ::operator delete(packet);
  } else {
    Give(packet, sizeClass);
  }
}

}  // namespace strand
