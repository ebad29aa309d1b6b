// Replacing a user's file by a new version of it so that it stays the
// user's and survives a power cut: the new version gets the old one's
// owner, group, mode and extended attributes, its data is on the disk
// before it takes the name, and the name is on the disk before the caller
// reports the work done. Nothing here prints or exits.
#pragma once

#include <optional>
#include <string>

namespace ql {

// Gives the file at to the owner, group, mode and extended attributes of
// the file open as from. nullopt, or why not.
std::optional<std::string> KeepOwnership(int from, const std::string& to);

// Writes the folder's entries (a rename into it) to the disk: the folder's
// own sync, else its whole file system's. nullopt, or why not.
std::optional<std::string> SyncFolder(const std::string& folder);

}  // namespace ql
