#pragma once
// Lets a test read back, in order, what the service assembly did: which
// objects it created, whose handler tables it registered, which services
// setMyUid and resetAll reached, and the order of deletion. It observes the
// assembly from its construction to its destruction.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/form_table.h"
#include "module/assembly_observer.h"

namespace protocol {

class AssemblyRecorder final : public AssemblyObserver {
 public:
  AssemblyRecorder() { Install(this); }
  ~AssemblyRecorder() override {
    if (Installed() == this) Install(nullptr);
  }
  AssemblyRecorder(const AssemblyRecorder&) = delete;
  AssemblyRecorder& operator=(const AssemblyRecorder&) = delete;

  // Names recorded for `step`, oldest first.
  std::vector<std::string> names(Step step) const {
    std::vector<std::string> out;
    for (const Entry& e : entries_) {
      if (e.step == step) out.push_back(e.name);
    }
    return out;
  }
  void clear() {
    entries_.clear();
    rowsByKind_.clear();
    rowsByTable_.clear();
  }

  // Registered handler rows by handler kind, over every table so far, and
  // the same per table.
  const std::map<HandlerKind, size_t>& rowsByKind() const { return rowsByKind_; }
  const std::map<std::string, std::map<HandlerKind, size_t>>& rowsByTable() const { return rowsByTable_; }

  void onStep(Step step, const char* name) override { entries_.push_back({step, name}); }
  void onRows(const char* table, std::span<const FormEntry> rows) override {
    std::map<HandlerKind, size_t>& ofTable = rowsByTable_[table];
    for (const FormEntry& row : rows) {
      ++rowsByKind_[row.kind];
      ++ofTable[row.kind];
    }
  }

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
