// BM_HostStartup: chatcore-host started with an empty standard input (it
// loads the library, makes the module, then quits at the end of input),
// beside a trivial program, alternately (bench/compare.h); medians compared.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/compare.h"

extern char** environ;

namespace {

// Starts the program with standard input and output on /dev/null and waits for it.
bool RunProgram(const char* path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_HostStartup(benchmark::State& state) {
  // The module's files go to a folder of the benchmark's own.
  const std::filesystem::path data = std::filesystem::temp_directory_path() / "chatcore-startup-bench";
  std::filesystem::create_directories(data);
  setenv("CHATCORE_DATA_DIR", data.c_str(), 1);
  bench::Alternation alt;
  bool ok = true;
  for (auto _ : state) {
    alt.time("ours", [&] { ok = RunProgram(CHATCORE_HOST_PATH) && ok; });
    alt.time("trivial", [&] { ok = RunProgram(TRIVIAL_PROGRAM_PATH) && ok; });
  }
  if (!ok) return state.SkipWithError("a program failed");
  alt.report(state, 0, true);
  state.counters["median_ms"] = alt.median("ours") / 1e6;
  state.counters["trivial_median_ms"] = alt.median("trivial") / 1e6;
  std::error_code ignored;
  std::filesystem::remove_all(data, ignored);
}
BENCHMARK(BM_HostStartup)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
