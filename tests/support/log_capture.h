/*
 * The constructor installs a lambda as the module log's sink that appends each level and text to
 * lines_, and the destructor sets the sink to nullptr, so capturing ends with the object. The sink
 * and every reader take the same mutex, and lines() returns a copy, so a test gets a stable
 * snapshot even while logging goes on.
 */
#pragma once
// Collects module log lines while alive, for assertions on exact texts.

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/module_log.h"

class LogCapture {
 public:
  struct Line {
    int level;
    std::string text;
  };

  LogCapture() {
    ModuleLog::SetSink([this](int level, std::string_view text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back({level, std::string(text)});
    });
  }
  ~LogCapture() { ModuleLog::SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }
  // Number of lines at `level` whose text equals `text`.
  size_t count(int level, const std::string& text) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const Line& l) { return l.level == level && l.text == text; });
  }
  bool has(int level, const std::string& text) const { return count(level, text) > 0; }
  // Number of lines whose text contains `part`, any level.
  size_t countContaining(const std::string& part) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const Line& l) { return l.text.find(part) != std::string::npos; });
  }
  size_t size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_.size();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex lock_;
  std::vector<Line> lines_;
};
