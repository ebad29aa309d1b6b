// The chain's own files on a drive, where DOS cannot see them: ".qlsetup" at
// the drive's root, a name that is no 8.3 name, so no listing or lookup of
// the DOS layer shows it. It lies on the drive's own file system, so files
// unpacked there move onto the drive by rename and a full disk is the
// drive's. Nothing of the chain needs TMPDIR while some drive can hold this.
//
// Each process keeps a private folder in it ("p<pid>.XXXXXX", flocked while
// it lives) for its jobs; one whose holder died (a kill) is removed by the
// next process that opens the area on that drive. The lock of an
// installation session is a flock on ".qlsetup" itself, which the system
// lets go of when its holder dies. Nothing here prints or exits.
#pragma once

#include <memory>
#include <string>

namespace ql {

class WorkArea {
 public:
  // The area on the drive whose host root is given; nullptr and a message
  // when it cannot be made (a write-protected or full drive).
  static std::unique_ptr<WorkArea> Open(const std::string& root, std::string& error);
  // The private folder goes, and ".qlsetup" when nothing else is left in it.
  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  // A new empty folder for one job, inside the private folder; empty and a
  // message when it cannot be made.
  std::string NewFolder(std::string& error);

  // Takes the drive's session lock for this process; false when another
  // session holds it.
  bool LockSession();

  const std::string& folder() const { return folder_; }

 private:
  WorkArea() = default;
  std::string area_;    // <root>/.qlsetup
  std::string folder_;  // the private folder
  int folderFd_ = -1;   // holds the folder's lock
  int sessionFd_ = -1;  // holds the session lock
  unsigned jobs_ = 0;
};

// A folder that NewFolder made, removed with the object.
class WorkFolder {
 public:
  WorkFolder() = default;
  explicit WorkFolder(std::string path) : path_(std::move(path)) {}
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The name of the area's folder at a drive's root.
constexpr const char* kWorkAreaName = ".qlsetup";

}  // namespace ql
