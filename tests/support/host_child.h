#pragma once
// A chatcore-host child process driven over pipes: commands go to its
// standard input, its output lines are collected by a reader thread. Each
// child has its own CHATCORE_DATA_DIR, so two of them are two real module
// instances side by side. StartLoggedIn starts one logged in to test servers
// on loopback; the file helpers serve the tests that send files between them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/lbs_env.h"
#include "testserver/lbs_server.h"
#include "tests/support/wait.h"

namespace hostchild {

class HostChild {
 public:
  // Runs `program` with the current environment plus `env`.
  HostChild(const std::string& program, const std::map<std::string, std::string>& env) {
    // The child's environment is made before the fork: between fork and exec
    // the child may only make async-signal-safe calls, as another thread of
    // this process may hold the allocator's or the environment's lock.
    std::map<std::string, std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) all[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : all) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    // A child that has gone already (it took `quit`, or failed) makes a
    // later command fail with EPIPE instead of ending the test program.
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execve(path.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    reader_ = std::thread([this] { read(); });
  }

  ~HostChild() {
    if (in_ >= 0) {
      send("quit");
      ::close(in_);
    }
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) ::close(out_);
  }
  HostChild(const HostChild&) = delete;
  HostChild& operator=(const HostChild&) = delete;

  // Ends the child at once, as a crash would: nothing of it runs after.
  void crash() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0) (void)!::write(in_, text.data(), text.size());
  }

  // The groups (the whole line first) of the first line matching `pattern`
  // that no earlier wait took, waiting for it; the line is taken.
  std::optional<std::vector<std::string>> waitFor(const std::string& pattern, int seconds = testwait::kDeadlineSeconds) {
    const std::regex re(pattern);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      {
        std::lock_guard<std::mutex> lock(lock_);
        for (size_t i = 0; i < lines_.size(); ++i) {
          std::smatch m;
          if (taken_.count(i) || !std::regex_match(lines_[i], m, re)) continue;
          taken_.insert(i);
          return std::vector<std::string>(m.begin(), m.end());
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

  pid_t pid() const { return pid_; }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
  }

 private:
  void read() {
    std::string partial;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out_, chunk, sizeof chunk)) > 0;) {
      partial.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::set<size_t> taken_;
};

#ifdef CHATCORE_BIN_DIR
// The chatcore-host program of this build.
inline std::string HostProgram() { return (std::filesystem::path(CHATCORE_BIN_DIR) / "chatcore-host").string(); }
#endif

// Runs `program` as user `uid` with `dir` as its data folder, logged in as
// `name` through `lbs` on loopback; it prints "waited code=25" once online
// (a minute at most: a loaded sanitizer run can be slow to log in).
// `extra` adds variables to the environment (or replaces them).
inline std::unique_ptr<HostChild> StartLoggedIn(const std::string& program, const std::filesystem::path& dir,
                                                testserver::LbsServer& lbs, uint32_t uid, const std::string& name,
                                                const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string> env = LbsLoopbackVars(lbs);
  env["CHATCORE_DATA_DIR"] = dir.string();
  // Loopback only: the direct path is a WAN path between the children.
  env["CHATCORE_P2P_LOCAL_IPS"] = "127.0.0.1";
  for (const auto& [name, value] : extra) env[name] = value;
  auto child = std::make_unique<HostChild>(program, env);
  const std::string id = std::to_string(uid);
  child->send("setuid " + id);
  child->send("login " + id + " " + name + "-token " + name + "-key " + name + " 1");
  child->send("wait 25 60");
  return child;
}

// Has the child accept every offer into `dir` and waits until it confirmed
// that: its commands and the network's events are not ordered, so an offer
// sent earlier could find it not yet accepting.
inline bool AutoAccept(HostChild& child, const std::filesystem::path& dir) {
  child.send("autoaccept " + dir.string());
  return child.waitFor("autoaccept dir=.*").has_value();
}

// A child's lines as one text, for failure messages.
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

inline std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The P2P logs (p2p.<account>.log) a child wrote under its data folder.
inline std::string P2PLogText(const std::filesystem::path& dir) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("p2p.", 0) == 0 && entry.path().extension() == ".log") all += Contents(entry.path());
  }
  return all;
}

// `size` bytes of noise from `seed`, so each file is its own.
inline void WriteRandom(const std::filesystem::path& path, size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace hostchild
