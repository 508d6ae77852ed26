/*
 * Keeps one process-wide recorder pointer. Each newly constructed recorder takes it over, and a
 * destroyed recorder gives it up only if it is still the current one. The static Note and NoteRows
 * append to whichever recorder is installed and do nothing when none is.
 */
#include "module/assembly_recorder.h"

namespace protocol {
namespace {

AssemblyRecorder*& Installed() {
  static AssemblyRecorder* recorder = nullptr;
  return recorder;
}

}  // namespace

AssemblyRecorder::AssemblyRecorder() { Installed() = this; }

AssemblyRecorder::~AssemblyRecorder() {
  // A recorder that replaced this one keeps its place. An earlier recorder is not put back.
  if (Installed() == this) Installed() = nullptr;
}

std::vector<std::string> AssemblyRecorder::names(Step step) const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    if (e.step == step) out.push_back(e.name);
  }
  return out;
}

void AssemblyRecorder::Note(Step step, const char* name) {
  if (AssemblyRecorder* recorder = Installed()) recorder->entries_.push_back({step, name});
}

void AssemblyRecorder::NoteRows(const char* table, std::span<const FormEntry> rows) {
  AssemblyRecorder* recorder = Installed();
  if (!recorder) return;
  // operator[] creates the table's entry even for an empty span, so an empty registration still
  // appears in rowsByTable.
  std::map<HandlerKind, size_t>& ofTable = recorder->rowsByTable_[table];
  for (const FormEntry& row : rows) {
    ++recorder->rowsByKind_[row.kind];
    ++ofTable[row.kind];
  }
}

}  // namespace protocol
