// A session's changes written into its image in place, at a cost that
// follows the changes, not the image's size: mtools applies the plan to a
// sparse work file of the image's size that holds only what mtools reads
// (the boot sector and what comes before it, the FATs, the root directory
// and every directory's clusters); then exactly these go into the image,
// under a rollback journal (image/rollback_journal.h): the sectors of the
// boot sector, FAT and root region that changed, the directory clusters
// that changed, and the clusters of the files the plan wrote. Nothing else
// of the work file is read, so that a cluster smaller than the file
// system's block, which mtools wrote beside a hole of the work file, never
// reaches the image. Nothing here prints or exits.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "image/fat_commit.h"
#include "image/rollback_journal.h"

namespace ql {

// Runs the plan (its files from the host folder tree) on a work file made
// at work and gives the byte ranges of the image (open as fd) that must
// take its content. The work file is left for the caller (who removes it).
// nullopt, or why not.
std::optional<std::string> PlanInWorkFile(int fd, const std::string& work, const CommitPlan& plan,
                                          const std::string& tree, std::vector<Region>& regions);

// Writes the plan into the image (open read-write and locked as fd, named
// image) in place: the work file and the regions made, no other program
// holding the image open, the room for the journal checked, then the
// journaled write (WriteJournaled, stopped asked between its steps;
// planned called as it starts, the tree no longer read). nullopt once the
// image holds it all; else why not, and whether the image is as it was
// (else its journal is left for the next open).
std::optional<std::string> CommitInPlace(int fd, const std::string& image, const std::string& work,
                                         const CommitPlan& plan, const std::string& tree,
                                         const std::function<std::optional<std::string>()>& stopped,
                                         bool& unchanged,
                                         const std::function<void()>& planned = {});

}  // namespace ql
