#pragma once
// Lets a test read back, in order, what the service assembly did: which
// objects it created, whose handler tables it registered, which services
// setMyUid and resetAll reached, and the order of deletion. Nothing is
// recorded while no recorder is installed.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/form_table.h"

namespace protocol {

class AssemblyRecorder {
 public:
  enum class Step { Create, Register, SetMyUid, ResetAll, Delete };

  // Installs itself as the one recorder until destroyed.
  AssemblyRecorder();
  ~AssemblyRecorder();
  AssemblyRecorder(const AssemblyRecorder&) = delete;
  AssemblyRecorder& operator=(const AssemblyRecorder&) = delete;

  // Names recorded for `step`, oldest first.
  std::vector<std::string> names(Step step) const;
  void clear() {
    entries_.clear();
    rowsByKind_.clear();
    rowsByTable_.clear();
  }

  // Registered handler rows by handler kind, over every table so far, and
  // the same per table.
  const std::map<HandlerKind, size_t>& rowsByKind() const { return rowsByKind_; }
  const std::map<std::string, std::map<HandlerKind, size_t>>& rowsByTable() const { return rowsByTable_; }

  static void Note(Step step, const char* name);
  static void NoteRows(const char* table, std::span<const FormEntry> rows);

 private:
  struct Entry {
    Step step;
    std::string name;
  };
  std::vector<Entry> entries_;
  std::map<HandlerKind, size_t> rowsByKind_;
  std::map<std::string, std::map<HandlerKind, size_t>> rowsByTable_;
};

}  // namespace protocol
