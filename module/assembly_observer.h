#pragma once
// An optional observer of the service assembly: told, in order, which objects
// it created, whose handler tables it registered, which services setMyUid and
// resetAll reached, and the order of deletion. None is installed unless a
// test installs one.

#include <span>

#include "engine/form_table.h"

namespace protocol {

class AssemblyObserver {
 public:
  enum class Step { Create, Register, SetMyUid, ResetAll, Delete };

  virtual ~AssemblyObserver() = default;
  virtual void onStep(Step step, const char* name) = 0;
  virtual void onRows(const char* table, std::span<const FormEntry> rows) = 0;

  // The observer every assembly tells, or null for none.
  static void Install(AssemblyObserver* observer);
  static AssemblyObserver* Installed();

  static void Note(Step step, const char* name) {
    if (AssemblyObserver* observer = Installed()) observer->onStep(step, name);
  }
  static void NoteRows(const char* table, std::span<const FormEntry> rows) {
    if (AssemblyObserver* observer = Installed()) observer->onRows(table, rows);
  }
};

}  // namespace protocol
