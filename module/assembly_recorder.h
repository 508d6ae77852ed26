#pragma once
// Lets a test read back, in order, what the service assembly did: which
// objects it created, whose handler tables it registered, which services
// setMyUid and resetAll reached, and the order of deletion. Nothing is
// recorded while no recorder is installed.

#include <string>
#include <vector>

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
  void clear() { entries_.clear(); }

  static void Note(Step step, const char* name);

 private:
  struct Entry {
    Step step;
    std::string name;
  };
  std::vector<Entry> entries_;
};

}  // namespace protocol
