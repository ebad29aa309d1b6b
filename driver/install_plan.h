// An unattended install by package name (qlsetup --install): on one disk,
// the entries whose archive or script name is among the names asked for,
// read with the installer's own ReadInstallList, and the menu keys that
// choose them one run after another, then Quit.
#pragma once

#include <string>
#include <vector>

#include "dos/dos.h"

namespace ql {

struct PlannedChoice {
  char key = 0;                         // the entry's letter, or Y for Install Everything
  std::string name;                     // the name asked for that chose it (as given)
  std::string description;              // the entry's, without its line end
  std::vector<std::string> batchLines;  // the body the install batch then runs
  // A package script takes the batch's place: the body's lines after it are
  // written but never run (the script starts qlsetup again itself).
  bool scriptTakesOver = false;
};

struct DiskPlan {
  std::string error;  // the installer's failure message when the disk cannot be read
  std::string diskId, title;
  std::vector<PlannedChoice> choices;  // in the list's order
  std::string keys;                    // every choice's key, then Q
  // Names asked for that are on this disk (as given).
  std::vector<std::string> found;
  // Install Everything: the package scripts it leaves out, as "NAME (SCRIPT.BAT)".
  std::vector<std::string> skippedScripts;
};

// dos: the session's drives, with dest a scratch drive holding \EMTEX\BIN
// (the batch of each choice is written there to read its lines).
// everything: Install Everything in place of names.
DiskPlan PlanDisk(Dos& dos, char source, char dest, const std::vector<std::string>& names,
                  bool everything);

// The plan as --dry-run writes it, each line ending in "\n".
std::string PlanText(const DiskPlan& plan);

}  // namespace ql
