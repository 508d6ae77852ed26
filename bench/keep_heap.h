#pragma once
// For benchmarks whose iterations free everything they allocated: with
// glibc's default thresholds the heap top then goes back to the kernel after
// each iteration and the next one pays page faults for it, which a running
// module, whose heap stays warm, does not.

#include <malloc.h>

namespace bench {

inline void KeepHeap() {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// Defined once at namespace scope by a program using BENCHMARK_MAIN, so the
// heap is kept before the first benchmark runs.
struct HeapKeeper {
  HeapKeeper() { KeepHeap(); }
};

}  // namespace bench
