// One mapped drive of the DOS machine: a host folder, or a FAT disk image
// whose tree, unpacked into a private folder, is the drive's root
// (image/fat_image.h). The machine resolves DOS names on the root the same
// way for both; what differs is here.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace ql {

class Drive {
 public:
  virtual ~Drive() = default;

  // The real host path of the drive's root.
  virtual const std::string& Root() const = 0;
  // The volume label; nullopt when it has none (a folder never has).
  virtual std::optional<std::string> Label() const = 0;
  // Readies a directory below the root (an image reads it on first use),
  // with subtree every one below it too. false when it could not be read.
  virtual bool Ready(const std::string& hostDir, bool subtree) const = 0;
  // Whether the drive holds everything once the entry at hostPath is a
  // regular file of size bytes, or, for directory, a new directory.
  virtual bool HasRoomFor(const std::string& hostPath, unsigned long long size,
                          bool directory) const = 0;
  // The bytes free on the drive, as DIR shows them.
  virtual unsigned long long FreeBytes() const = 0;
  // For a program started on the drive: the file that tells it the drive is
  // this image (QLSETUP_IMAGE_<L>); nullopt for a folder.
  virtual std::optional<std::string> ImageInfo() const = 0;

  // The end of a session: a drive only read lets go of what it holds
  // (Release); one written gets the session's changes (Commit, false and a
  // message naming the image when they could not be written).
  virtual void Release() = 0;
  virtual bool Commit(std::string& error) = 0;
  // After a failed session: what to tell of a destination image (unchanged,
  // and why); nullopt for anything else.
  virtual std::optional<std::string> FailedNote() const = 0;
};

// The drive QLSETUP_DRIVE_<L> maps: value a folder, or a regular file (a
// disk image, written back when writable), or a folder that a parent
// program unpacked an image into (imageInfo, from QLSETUP_IMAGE_<L>).
// nullptr and a message (naming variable) when it is none of these.
std::unique_ptr<Drive> OpenDrive(const std::string& variable, const std::string& value,
                                 const std::string& imageInfo, bool writable, std::string& error);

}  // namespace ql
