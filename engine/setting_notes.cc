/*
 * Keeps the process-wide setting notes in function-local statics behind one mutex. A repeated
 * variable has its reason replaced in place, so the order is that of first noting; BadSettings
 * returns a copy taken under the lock.
 */
#include "engine/setting_notes.h"

#include <algorithm>
#include <mutex>

namespace protocol {
namespace {

// The function-local statics are built on first use, so notes can be taken from any thread before
// or after other statics exist.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<SettingNote>& Notes() {
  static std::vector<SettingNote> notes;
  return notes;
}

}  // namespace

void NoteBadSetting(const std::string& variable, const std::string& reason) {
  std::lock_guard<std::mutex> hold(Lock());
  std::vector<SettingNote>& notes = Notes();
  auto it = std::find_if(notes.begin(), notes.end(), [&](const SettingNote& n) { return n.variable == variable; });
  if (it != notes.end()) {
    it->reason = reason;
    return;
  }
  notes.push_back({variable, reason});
}

std::vector<SettingNote> BadSettings() {
  std::lock_guard<std::mutex> hold(Lock());
  return Notes();
}

}  // namespace protocol
