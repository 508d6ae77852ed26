#pragma once
// LogStream: one wide log line built by appends and handed to the base
// library's DoLog when the builder goes (level 1, module "ImMsg", with the
// source position and function it was made at). Short lines stay in a
// 512-character buffer inside the builder; a longer one moves to the heap,
// whose size doubles from 512 until the line and its terminator fit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace protocol::im {

class LogStream {
 public:
  static constexpr size_t kInPlace = 512;
  static constexpr int kLevel = 1;
  static constexpr const char* kModule = "ImMsg";

  LogStream(const char* file, int line, const char* function);
  ~LogStream();
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

  LogStream& operator<<(std::u16string_view text);
  LogStream& operator<<(uint32_t value);

  std::u16string_view text() const { return {data(), size_}; }
  // Characters the current buffer holds, terminator included.
  size_t capacity() const { return heap_ ? heapSize_ : kInPlace; }

 private:
  const char16_t* data() const { return heap_ ? heap_.get() : inPlace_; }
  char16_t* data() { return heap_ ? heap_.get() : inPlace_; }

  const char* file_;
  int line_;
  const char* function_;
  char16_t inPlace_[kInPlace] = {};
  std::unique_ptr<char16_t[]> heap_;
  size_t heapSize_ = 0;
  size_t size_ = 0;
};

}  // namespace protocol::im
