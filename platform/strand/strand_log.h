#pragma once
// Strand's own log lines, handed to the sink of SetLogSink.

namespace strand {

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace strand
