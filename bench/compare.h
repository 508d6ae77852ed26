#pragma once
// Comparisons for the benchmarks: the project's path and its baselines run
// alternately in one process, each call timed on its own, so that a busy
// machine slows both sides alike. Each baseline gets a counter "vs_<name>":
// the baseline's time over ours, that is our speed as a multiple of the
// baseline's (0.5 = half as fast, 3 = three times as fast).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace bench {

class Alternation {
 public:
  using Clock = std::chrono::steady_clock;

  // Runs f once and adds its time to `side` ("ours" or a baseline's name).
  template <class F>
  void time(const std::string& side, F&& f) {
    const Clock::time_point start = Clock::now();
    f();
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    totals_[side] += ns;
    samples_[side].push_back(ns);
  }

  // Sets vs_<name> for every baseline from the totals (medians when
  // `medians`), and ours_per_s when each call of ours handles `items`.
  void report(benchmark::State& state, double items = 0, bool medians = false) {
    const double ours = medians ? median("ours") : totals_["ours"];
    for (auto& [side, total] : totals_) {
      if (side == "ours" || ours <= 0) continue;
      state.counters["vs_" + side] = (medians ? median(side) : total) / ours;
    }
    if (items > 0 && totals_["ours"] > 0) {
      state.counters["ours_per_s"] = items * static_cast<double>(samples_["ours"].size()) * 1e9 / totals_["ours"];
    }
  }

  double median(const std::string& side) {
    std::vector<double>& s = samples_[side];
    if (s.empty()) return 0;
    std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.end());
    return s[s.size() / 2];
  }

 private:
  std::map<std::string, double> totals_;
  std::map<std::string, std::vector<double>> samples_;
};

}  // namespace bench
