#pragma once
// Settings read from the environment that the module could not take as given:
// an entry it dropped, or a value it replaced by its default. Whoever reads a
// setting notes it here (from any thread); the login controller tells the
// host's module error listeners (ImModule::getErrorListeners), since a line in
// the module log alone is easily missed. One note per variable: a later one
// replaces the reason. Notes outlive a module object: the values they concern
// are read once per process.

#include <string>
#include <vector>

namespace protocol {

struct SettingNote {
  std::string variable;
  std::string reason;  // never the value of a secret
};

void NoteBadSetting(const std::string& variable, const std::string& reason);
// Every note so far, in the order the variables were first noted.
std::vector<SettingNote> BadSettings();

}  // namespace protocol
