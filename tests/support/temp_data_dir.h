#pragma once
// Environment and folders for tests that touch files: ScopedEnv sets or
// unsets one variable for a scope; TempDataDir points CHATCORE_DATA_DIR at a
// fresh temporary folder and removes it afterwards.

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempDataDir {
 public:
  TempDataDir() : path_(MakePath()), env_("CHATCORE_DATA_DIR", path_.c_str()) {
    std::filesystem::create_directories(path_);
  }
  ~TempDataDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  static std::filesystem::path MakePath() {
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path() /
           ("chatcore_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  }

  std::filesystem::path path_;
  ScopedEnv env_;
};
