// The hand-off between the programs of the chain: qlsetup (which runs the
// interpreter itself), qlcmd and ql____p start one another and tell the next
// what it needs through the environment and two files. Every program reads
// and writes them through these names, whose formats are stated here.
#pragma once

#include <string>
#include <string_view>

namespace ql::handoff {

// The drive map, one variable per drive letter L (A to Z), the letter
// appended to the name:
//   QLSETUP_DRIVE_L  the host folder or FAT image that is drive L (absolute,
//                    or relative to the working directory); empty or unset:
//                    no drive L
//   QLSETUP_CWD_L    the DOS directory drive L starts in, such as \DISKS\D1
//   QLSETUP_IMAGE_L  for an image drive passed on to a child: the host file
//                    in which the parent's open image describes itself, so
//                    that the child works on the same private tree
inline constexpr char kDrivePrefix[] = "QLSETUP_DRIVE_";
inline constexpr char kCwdPrefix[] = "QLSETUP_CWD_";
inline constexpr char kImagePrefix[] = "QLSETUP_IMAGE_";
// The DOS PATH: DOS directories separated by ";".
inline constexpr char kDosPath[] = "QLSETUP_PATH";
// More DOS programs and the host programs behind them: NAME=HOSTPROGRAM;...
inline constexpr char kPrograms[] = "QLSETUP_PROGRAMS";
// A host file the installer appends each screen to (term/frame_file.h).
inline constexpr char kScreen[] = "QLSETUP_SCREEN";

// The state file: where a child left the current drive and directories, for
// the program that started it (a DOS program's "cd" outlives it, as on DOS).
// The child writes it at its end, aside and renamed over the name, so that
// a reader never sees half of one. Plain text, one item a line, LF or CR LF:
//   QLSETUP-DOS-STATE 1
//   drive C                (the current drive)
//   cwd A \                (one line per mapped drive: its directory)
//   cwd C \DISKS\D1
// A reader refuses a file whose first line is not the header or that holds
// another kind of line; a drive no longer mapped is passed over.
inline constexpr char kStateFile[] = "QLSETUP_STATE_FILE";
inline constexpr char kStateHeader[] = "QLSETUP-DOS-STATE 1";

// The failure file: ql____p's failure for the summary of the session that
// started it. One line: the message the installer showed on row 10, control
// characters as spaces, then " (" the host's reason ")" when one is known,
// then LF. No file: no failure.
inline constexpr char kFailureFile[] = "QLSETUP_FAILURE_FILE";

inline std::string FailureFileText(std::string_view message, std::string_view cause) {
  std::string text(message);
  if (!cause.empty()) text.append(" (").append(cause).append(")");
  return text + "\n";
}

// The variable for drive letter L of a prefix above: "QLSETUP_DRIVE_C".
inline std::string ForDrive(const char* prefix, char letter) {
  return std::string(prefix) + letter;
}

}  // namespace ql::handoff
