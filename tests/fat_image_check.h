// The write-back on a real image, checked against the model: the image made
// to hold a tree (mformat, mcopy, mattrib), a session's tree written back
// in place (the work file, the regions, the journal), and the image read
// back byte by byte from its FAT and directories.
#pragma once

#include <filesystem>
#include <string>

#include "image/fat_commit.h"

namespace ql::test {

// What CheckInPlaceWriteBack says of a tree that mtools cannot make as
// given (an entry DOS cannot name, or a short name mtools gives otherwise).
extern const char* const kNoImageOfIt;

// The bytes of a model's file (FatTreeModel::Node::content): up to a few
// KB, drawn from its stamps.
std::string ModelBytes(const std::string& content);

// A 4 MB image of clusterSectors 512-byte sectors a cluster made in
// scratch (made anew) to hold before, the session's tree after in a host
// folder there, the plan of after written in place; empty when the image
// then holds what the model expects (names, kinds, attributes, long names,
// every file's bytes) and fsck.fat finds nothing; else what differs.
std::string CheckInPlaceWriteBack(const FatTree& before, const FatTree& after,
                                  unsigned clusterSectors, const std::filesystem::path& scratch);

}  // namespace ql::test
