#pragma once
// The module's random source: a generator seeded once from the OS. Host
// thread only (every user runs there).

#include <random>

namespace protocol {

inline std::mt19937& OsSeededRandom() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}

}  // namespace protocol
