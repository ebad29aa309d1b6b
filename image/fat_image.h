// A FAT disk image as a DOS drive. The image is read and written through
// Debian's mtools only (mdir, mattrib, mcopy, mtype, mmd, mdel, mdeltree;
// its geometry comes from the boot sector):
// its tree is unpacked into a private folder beside the image, which the
// drive then maps like any folder drive, and a writable image gets the
// folder's changes back all at once (Commit).
// - Reading: a source image is unpacked whole at open. A writable image
//   (the destination, often a hard disk far bigger than what a session
//   touches) is read a directory at a time, when the DOS layer first uses
//   the directory (Unfold): at open the tree holds the root's entries, each
//   directory below it empty but for a mark saying it is still to be read.
//   What an unfolded directory brought is logged beside the tree, so that
//   every program of the session counts it as the image's, not as new.
//
// - Layouts: a FAT volume at the start of the file (floppies, hard-disk
//   images without a partition table), or an MBR whose first FAT partition
//   holds the volume.
// - Attributes: read-only becomes a file without write permission, hidden
//   and system the user.DOSATTRIB bits that the DOS layer reads.
// - Private folder: "<dir>/.qlsetup-<image name>-<pid>" holding "tree" (the
//   drive's root) and "info" (what programs started on the drive need to
//   know of the image). Names beginning with "." are invisible to DOS. A
//   folder left by a killed run is removed by the next open.
// - Room: each process counts the tree's usage by walking it while it is
//   small; once it is big, it counts it once more and then follows the
//   tree's changes (inotify), whoever makes them, so that a check costs the
//   changes since the last one, not the files on the image.
// - Lock: an open file description lock on the image, shared for a source,
//   exclusive for a writable image, so that another session, or another
//   program holding a conflicting lock (an emulator writing it), is refused.
// Nothing here prints or exits.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "image/fat_commit.h"
#include "image/fat_room.h"

namespace ql {

class ChildProcess;
struct ToolResult;

class FatImage {
 public:
  // Checks, locks and unpacks an image. writable: Commit may write it back;
  // otherwise the tree is write-protected (its directories lose their write
  // permission). nullptr and a message naming the image on failure.
  static std::unique_ptr<FatImage> Open(const std::string& image, bool writable,
                                        std::string& error);
  // The tree of an image that a parent program opened, from its info file;
  // this object neither commits nor removes anything.
  static std::unique_ptr<FatImage> Attach(const std::string& infoFile, std::string& error);
  ~FatImage();
  // The bytes the volume has free now: what it had at open less what the
  // tree grew by.
  unsigned long long FreeBytes() const;
  FatImage(const FatImage&) = delete;
  FatImage& operator=(const FatImage&) = delete;

  const std::string& Image() const { return image_; }
  const std::string& Tree() const { return tree_; }
  const std::string& InfoFile() const { return info_; }
  const std::string& Label() const { return label_; }  // empty when it has none
  bool Writable() const { return writable_; }
  bool Owner() const { return owner_; }  // opened here, not by a parent

  // Whether the volume still holds the tree when the regular file at
  // hostPath (inside the tree; existing or new) gets size bytes, or, for
  // directory, when a new directory is made there. A refusal is remembered:
  // the session met a full disk, and Commit then refuses too.
  bool HasRoomFor(const std::string& hostPath, unsigned long long size, bool directory) const;

  // Writes what changed in the tree since it was unpacked into the image,
  // in place (image/in_place_commit.h): mtools applies the changes to a
  // sparse work file in the private folder, and the bytes they changed go
  // into the image under a rollback journal, synced, so that a kill or a
  // power cut leaves the old image or the new one (the next open rolls a
  // cut write-back back); the image stays the same file, with its owner,
  // mode and attributes. A termination held meanwhile (HeldTerminations)
  // stops it and leaves the image as it was. Nothing is written when
  // nothing changed. false and a message naming the image when the changes
  // cannot be written (the image is then as it was, or its journal is left
  // for the next open, as the message says).
  // It ends the session on the image: the private folder is gone after it.
  bool Commit(std::string& error);
  // Ends the session on the image without writing it: removes the private
  // folder (when opened here). Drives mapped on the tree are gone then.
  void Close();
  // Whether a write was refused for want of room during the session.
  bool MetFullDisk() const;
  // Reads a directory of the tree (hostDir, inside it) from the image if it
  // is not read yet, and with subtree every directory below it too; true at
  // once for anything else. A failure is remembered: the session could not
  // read its drive, and Commit then refuses.
  bool Unfold(const std::string& hostDir, bool subtree) const;
  // What the tree takes now, as kept up to date between checks, and as a
  // walk of the whole tree counts it.
  Usage Used() const;
  Usage Recount() const;

 private:
  FatImage() = default;
  bool Lock(const std::string& named, std::string& error);
  bool FindVolume(const std::string& named, std::string& error);
  bool MakePrivateFolder(const std::string& named, std::string& error);
  bool Unpack(std::string& error);
  bool UnpackWhole(const std::string& named, const std::vector<ToolResult>& read, bool small,
                   std::string& error);
  bool Finish(std::string& error);
  bool WriteInfo(std::string& error) const;
  bool Fits(const Usage& usage) const;
  // The tree as the image holds it: at open, and what was read since.
  FatTree ImageTree() const;
  bool SameAsImage(const TreeEntry& entry) const;

  bool UnfoldOne(const std::string& dir) const;
  // Makes a directory of the tree what the image holds there, from mtools'
  // listing of its names ("mdir -a -b"), attributes ("mattrib"), files
  // copied ("mcopy") and long names ("mdir -a"), read[0] to read[3];
  // logged: an unfolding during the session.
  bool TakeDirectory(const std::string& dir, const std::string& rel, const ToolResult* read,
                     bool logged, std::string& why) const;
  bool NameByShortNames(const std::string& dir, const std::string& rel,
                        const std::map<std::string, std::string>& hostName,
                        std::vector<std::pair<std::string, bool>>& entries, std::string& why) const;
  // Tree paths held under a short name, and the long name each has on the image.
  std::map<std::string, std::string> LongNames() const;
  bool LogDirectory(const std::string& dir, const std::string& rel,
                    const std::vector<std::pair<std::string, bool>>& entries,
                    std::string& why) const;
  unsigned long long UnfoldedClusters() const;
  FatTree LoggedEntries() const;
  void Remember(const char* flag) const;
  bool Remembered(const char* flag) const;

  std::string image_;
  std::string volume_;  // IMAGE or IMAGE@@OFFSET, as mtools takes it
  std::string folder_;  // the private folder
  std::string tree_;
  std::string info_;
  std::string label_;
  bool writable_ = false;
  bool lazy_ = false;   // read a directory at a time (Unfold)
  bool empty_ = false;  // the volume holds no files at open
  bool owner_ = false;  // opened here (removes the folder, may commit)
  int lockFd_ = -1;
  FatRoom room_;
  FatTree snapshot_;  // the tree at open
  // Counted at the first check, then kept up to date from the tree's changes.
  mutable std::unique_ptr<FatTally> tally_;
  // Unfolding: the tree's real path (the DOS layer's paths are real ones),
  // directories known read, and how far the log was read and what it said.
  std::string realTree_;
  mutable std::unordered_set<std::string> unfolded_;
  mutable unsigned long long logRead_ = 0;
  mutable unsigned long long unfoldedClusters_ = 0;
};

}  // namespace ql
