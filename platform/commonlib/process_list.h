#pragma once
// Stand-in for the tool-help process snapshot and the process image name
// (CreateToolhelp32Snapshot, OpenProcess, GetModuleFileNameExW), and for the
// debug privilege.
//
// What the module expects of it: FindProcesses lists the running processes
// whose executable name equals `exeName` ignoring ASCII case. The real source
// reads /proc: a process's name and image path come from its `exe` link, or,
// when that names something else (a Windows loader runs the game), from the
// first word of its `cmdline`. A process whose entry cannot be read, or whose
// matching first word is no absolute Linux path (a Windows path under a
// loader), is listed as not opened: its folder cannot be known.
// EnableDebugPriv never raises the process's privileges: it returns false.
// Tests swap the source with SetProcessSource. Any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace commonlib::usystem {

struct FoundProcess {
  bool opened = false;
  std::string imagePath;  // absolute, when opened
  int error = 0;          // errno of the failed open
};

class IProcessSource {
 public:
  virtual std::vector<FoundProcess> FindProcesses(std::string_view exeName) = 0;

 protected:
  ~IProcessSource() = default;
};

// Reads `root` (normally /proc).
class ProcProcessSource final : public IProcessSource {
 public:
  explicit ProcProcessSource(std::filesystem::path root = "/proc") : root_(std::move(root)) {}
  std::vector<FoundProcess> FindProcesses(std::string_view exeName) override;

 private:
  std::filesystem::path root_;
};

// The process-wide source: /proc unless a test set another (null: /proc).
IProcessSource& ProcessSource();
void SetProcessSource(IProcessSource* source);

bool EqualsIgnoringCase(std::string_view a, std::string_view b);

inline bool EnableDebugPriv(const char* /*privilege*/) { return false; }

}  // namespace commonlib::usystem
