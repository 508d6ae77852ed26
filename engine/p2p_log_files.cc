/*
 * Keeps both P2P log paths in one function-local static under a mutex. Set replaces both together
 * and Get copies both together, so a reader never sees one new path with one old one.
 */
#include "engine/p2p_log_files.h"

#include <mutex>

namespace protocol {
namespace {

struct Paths {
  std::mutex lock;
  std::string current;
  std::string old;
};

Paths& State() {
  static Paths paths;
  return paths;
}

}  // namespace

void P2PLogFiles::Set(std::string current, std::string old) {
  Paths& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.current = std::move(current);
  s.old = std::move(old);
}

std::pair<std::string, std::string> P2PLogFiles::Get() {
  Paths& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return {s.current, s.old};
}

}  // namespace protocol
