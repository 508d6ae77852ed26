#pragma once
// What the library did, one line per step: standard error, and a bounded
// journal that punchkit_journal returns.

#include <string>

namespace punchkit {

void Log(const std::string& line);
// A copy of the journal so far, oldest line first.
std::string JournalCopy();

}  // namespace punchkit
