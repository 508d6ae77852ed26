#pragma once
// Commonlib user folders.
//
// The application-data folder is $CHATCORE_DATA_DIR when set and not empty,
// else $XDG_DATA_HOME, else $HOME/.local/share (the home folder from the user
// database when $HOME is unset). The module's own folder names go below it.

#include <filesystem>

namespace commonlib::ufile {

// The folder, created (with its parents) when missing. Creation errors are not
// reported: the file operations that follow fail instead.
std::filesystem::path GetUserAppDataDir();

// The same folder's path alone: nothing is looked at or made. For callers
// that make what they need below it themselves.
std::filesystem::path UserAppDataPath();

}  // namespace commonlib::ufile
