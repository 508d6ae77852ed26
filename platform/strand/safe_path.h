#pragma once
// File names that come from a peer: they must stay inside the folder they are
// stored in. A name is split on '\\' and '/'; an empty component (an absolute
// name among them), ".", "..", a drive letter ("C:..."), or a control
// character refuses the whole name. Files are opened below the folder one
// component at a time and no symbolic link is followed.

#include <string>
#include <vector>

namespace strand {

// The components of a peer's name, or false when it is refused.
bool SplitPeerName(const std::string& name, std::vector<std::string>* parts);

// Opens (creating the folders between) the file `parts` below `dir`; the
// descriptor, or -1 with errno set.
int OpenBelow(const std::string& dir, const std::vector<std::string>& parts, int flags, int mode = 0644);
// Renames `from` to `to`, both the last component in the folder of `parts`;
// false with errno set.
bool RenameBelow(const std::string& dir, const std::vector<std::string>& parts, const std::string& from,
                 const std::string& to);
// True when the file exists below dir (no link followed).
bool ExistsBelow(const std::string& dir, const std::vector<std::string>& parts);

}  // namespace strand
