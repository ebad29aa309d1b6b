// Writing regions of a disk image in place so that a kill or a power cut at
// any moment leaves the old image or the whole new one: the old bytes of
// every region, where they are and a hash of each 512-byte unit's new
// content go into a journal on the disk first; then the image is written
// and synced, and the journal removed. A journal found at the next open
// means the last write-back did not finish: the old bytes go back. The
// journal is found from the image's path alone: ".NAME.qljournal" beside
// it (DOS cannot see a dot name), or, when that folder is read-only, in
// the user's cache under the image's name and a hash of its path.
// Nothing here prints or exits.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ql {

// A byte range of the image to be written.
struct Region {
  unsigned long long offset = 0, length = 0;
};

// The folder for this program's files of a user (XDG_CACHE_HOME/qlsetup,
// ~/.cache/qlsetup), and a hash of a path for names made there.
std::string UserCacheFolder();
std::string PathHash(const std::string& path);

// Where a write-back of the image puts its journal, and every place where
// a later run looks for one.
std::string JournalPath(const std::string& image);
std::vector<std::string> JournalPlaces(const std::string& image);

// The bytes a journal of these regions takes.
unsigned long long JournalBytes(const std::vector<Region>& regions);

// Writes the regions (sorted, not overlapping) from the file open as from
// into the image open as fd (read-write and locked by the caller) at the
// same offsets, under a journal at journal: synced with its folder before
// the image is touched, removed (and its folder synced) once the image is
// synced. stopped is asked between the steps; when it gives a reason the
// image is left as it was (what was written of it put back) and so is
// the reason returned. nullopt once the image holds all of it; else why
// not, and whether the image is as it was (else, when even putting it
// back failed, its journal is left for the next open to do it).
std::optional<std::string> WriteJournaled(
    int fd, int from, const std::vector<Region>& regions, const std::string& journal,
    const std::function<std::optional<std::string>()>& stopped, bool& unchanged);

// The journals of the image's write-backs that did not finish (at most
// one a place).
std::vector<std::string> FoundJournals(const std::string& image);

// Looks for the journal of a write-back of the image that did not finish
// and, when every unit it names holds its old or its new content, puts
// the old content back, syncs it and removes the journal. nullopt when
// there was none or it is rolled back; else why not (another program
// changed the image since, it is locked, it cannot be written), the image
// and the journal then left as they are.
std::optional<std::string> RollBackUnfinished(const std::string& image);

}  // namespace ql
