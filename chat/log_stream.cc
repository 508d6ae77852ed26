/*
 * Builds the line in place until an append would not fit with its terminator, then moves it to a
 * heap buffer; the destructor hands the finished text to DoLog.
 */
#include "chat/log_stream.h"

#include <cstdio>
#include <cstring>

#include "platform/kelbase.h"

namespace protocol::im {

LogStream::LogStream(const char* file, int line, const char* function)
    : file_(file), line_(line), function_(function) {}

LogStream::~LogStream() { DoLog(kLevel, kModule, file_, line_, function_, text()); }

LogStream& LogStream::operator<<(std::u16string_view text) {
  // The +1 keeps room for the terminator that each append writes at the end.
  const size_t needed = size_ + text.size() + 1;
  if (needed > capacity()) {
    size_t n = kInPlace;
    while (n < needed) n *= 2;
    auto grown = std::make_unique<char16_t[]>(n);
    // Copies before heap_ changes, since data() still points at the old buffer here.
    std::memcpy(grown.get(), data(), size_ * sizeof(char16_t));
    heap_ = std::move(grown);
    heapSize_ = n;
  }
  std::memcpy(data() + size_, text.data(), text.size() * sizeof(char16_t));
  size_ += text.size();
  data()[size_] = u'\0';
  return *this;
}

LogStream& LogStream::operator<<(uint32_t value) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%u", value);
  std::u16string wide(digits, digits + n);
  return *this << std::u16string_view(wide);
}

}  // namespace protocol::im
