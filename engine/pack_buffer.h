#pragma once
// The growable byte buffer behind sox::Pack. Capacity grows in whole blocks of
// 16384 bytes, exactly as many as needed (no doubling), up to 65536 blocks
// (1 GiB). Two process-wide counters track the blocks held by all buffers
// together, for diagnosis. An owner may lend a small buffer of its own to
// start in (a small packet then allocates nothing); blocks are taken only
// once the data outgrows it.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sox {

// Copies len bytes (no overlap). Most fields are short strings: up to 32
// bytes take a few overlapping loads and stores inline instead of a call.
inline void CopyBytes(char* to, const void* from, size_t len) {
  const char* f = static_cast<const char*>(from);
  if (len > 32) {
    std::memcpy(to, f, len);
  } else if (len >= 16) {
    char head[16], tail[16];
    std::memcpy(head, f, 16);
    std::memcpy(tail, f + len - 16, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + len - 16, tail, 16);
  } else if (len >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, f, 8);
    std::memcpy(&tail, f + len - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + len - 8, &tail, 8);
  } else if (len >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, f, 4);
    std::memcpy(&tail, f + len - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + len - 4, &tail, 4);
  } else if (len != 0) {
    const char first = f[0], middle = f[len / 2], last = f[len - 1];
    to[0] = first;
    to[len / 2] = middle;
    to[len - 1] = last;
  }
}

class PackBuffer {
 public:
  static constexpr uint32_t kBlockSize = 16384;
  static constexpr uint32_t kMaxBlocks = 65536;

  PackBuffer() = default;
  // Starts in the caller's `bytes`, which must outlive the buffer.
  PackBuffer(char* bytes, uint32_t size) : data_(bytes), capacity_(size), inline_(bytes), inlineCapacity_(size) {}
  ~PackBuffer() { free(); }
  PackBuffer(const PackBuffer&) = delete;
  PackBuffer& operator=(const PackBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t blocks() const { return blocks_; }
  size_t capacity() const { return capacity_; }

  // Appends len bytes; false (and the buffer unchanged) when the capacity
  // cannot grow.
  bool append(const void* bytes, size_t len) {
    if (len > capacity_ - size_) [[unlikely]] {
      if (!grow(len)) return false;
    }
    // Through locals: a byte store may alias the members, which would
    // otherwise be read again after it.
    const uint32_t at = size_;
    CopyBytes(data_ + at, bytes, len);
    size_ = at + static_cast<uint32_t>(len);
    return true;
  }
  // append of a fixed size: the copy is a plain store.
  template <size_t N>
  bool appendFixed(const void* bytes) {
    if (N > capacity_ - size_) [[unlikely]] {
      if (!grow(N)) return false;
    }
    const uint32_t at = size_;
    std::memcpy(data_ + at, bytes, N);
    size_ = at + static_cast<uint32_t>(N);
    return true;
  }
  // A fixed-size prefix (a length word) and then len bytes, with one check
  // for both; nothing is written when the room cannot be made.
  template <size_t N>
  bool appendPrefixed(const void* prefix, const void* bytes, size_t len) {
    if (N + len > capacity_ - size_) [[unlikely]] {
      if (!grow(N + len)) return false;
    }
    const uint32_t at = size_;
    char* to = data_ + at;
    std::memcpy(to, prefix, N);
    CopyBytes(to + N, bytes, len);
    size_ = at + static_cast<uint32_t>(N + len);
    return true;
  }
  // Makes room for len more bytes at once (one check for a whole record);
  // false when the capacity cannot grow.
  bool reserve(size_t len) { return len <= capacity_ - size_ || grow(len); }

  // Grows (zero-filled) or truncates to n bytes. Throws PackError.
  void resize(size_t n);
  // Overwrites in place when [pos, pos+len) lies inside the data, else cuts
  // the data at pos (or keeps it when pos is beyond) and appends. Throws
  // PackError.
  void replace(size_t pos, const void* bytes, size_t len);
  // Releases the storage; the buffer is empty afterwards.
  void free();

  static uint32_t CurrentBlocks();
  static uint32_t PeakBlocks();

 private:
  // Makes room for len more bytes.
  bool grow(size_t len);

  char* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t blocks_ = 0;
  size_t capacity_ = 0;
  char* inline_ = nullptr;  // the owner's buffer, used until the first block
  uint32_t inlineCapacity_ = 0;
};

}  // namespace sox
