// Replacing a user's file by a new version of it so that it stays the
// user's and survives a power cut: the new version gets the old one's
// owner, group, mode and extended attributes, its data is on the disk
// before it takes the name, and the name is on the disk before the caller
// reports the work done. And what would keep the replacement from working,
// found before any work starts. Nothing here prints or exits.
#pragma once

#include <optional>
#include <string>

namespace ql {

// Why a file (open as fd) at path cannot be replaced by a new version made
// beside it, or nullopt: its folder keeps others from replacing it (sticky,
// not ours), the new version could not keep its owner or group (not ours
// to give), or the folder lacks the room for the new version (roomNeeded
// bytes; say which folder and how much).
std::optional<std::string> ReplacementBlocked(const std::string& path, int fd,
                                              unsigned long long roomNeeded);

// Gives the file at to the owner, group, mode and extended attributes of
// the file open as from. nullopt, or why not.
std::optional<std::string> KeepOwnership(int from, const std::string& to);

// Writes the file's data to the disk. nullopt, or why not.
std::optional<std::string> SyncFile(const std::string& path);

// Writes the folder's entries (a rename into it) to the disk: the folder's
// own sync, else its whole file system's. nullopt, or why not.
std::optional<std::string> SyncFolder(const std::string& folder);

}  // namespace ql
