#pragma once
// File names that come from a peer: they must stay inside the folder they are
// stored in. A name is split on '\\' and '/'; an empty component (an absolute
// name among them), ".", "..", a drive letter ("C:..."), or a control
// character refuses the whole name. Files are opened below the folder one
// component at a time and no symbolic link is followed.

#include <cstdint>
#include <string>
#include <vector>

namespace strand {

// The components of a peer's name, or false when it is refused.
bool SplitPeerName(const std::string& name, std::vector<std::string>* parts);

// Opens (creating the folders between) the file `parts` below `dir`; the
// descriptor, or -1 with errno set.
int OpenBelow(const std::string& dir, const std::vector<std::string>& parts, int flags, int mode = 0644);
// A received file or folder never replaces one that is there: it takes the
// first free name of `name`, "name (1).ext", "name (2).ext", ... (a folder,
// or a name without an extension: "name (1)"). The n-th of them, 0 the name itself.
std::string NumberedName(const std::string& name, uint32_t n, bool folder);
// Renames `from` in the folder of `parts` to the first free numbered name of
// parts.back(), with no replacing (decided by the kernel, not by a look
// first); the name taken, or empty with errno set.
std::string RenameFreeBelow(const std::string& dir, const std::vector<std::string>& parts, const std::string& from);
// Makes the folder `name` in `dir`, or the first free numbered name of it;
// the name made, or empty with errno set.
std::string MakeFreeFolderBelow(const std::string& dir, const std::string& name);
// Creates a file of its own beside parts.back() (the folders between made):
// "<name>.<16 hex digits><suffix>", the digits random and the name cut so
// that the whole is one file name. Created exclusively, so no other caller,
// in this process or another, ever has the same. The descriptor (read and
// write), or -1 with errno set; *taken is the name made.
int CreateUniqueBelow(const std::string& dir, const std::vector<std::string>& parts, const std::string& suffix,
                      std::string* taken);
// Opens the regular file `parts` below dir only when it is still the file
// of that device and inode (nothing created, no link followed); the
// descriptor and *size, or -1.
int OpenSameFileBelow(const std::string& dir, const std::vector<std::string>& parts, uint64_t dev, uint64_t ino,
                      int flags, uint64_t* size);
// True when the file exists below dir (no link followed).
bool ExistsBelow(const std::string& dir, const std::vector<std::string>& parts);
// True when `name` is a folder (not a link) in `dir`.
bool FolderBelow(const std::string& dir, const std::string& name);

}  // namespace strand
