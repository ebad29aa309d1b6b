// What a disk's install-list file says: title, disk id and package entries.
#pragma once

namespace ql {

constexpr int kMaxEntries = 11;
constexpr int kEverythingRow = 12;

struct PackageEntry {
  char archiveName[12] = {};   // at most 8 characters
  char scriptName[12] = {};    // at most 8; "-" means unpack the archive
  char description[128] = {};  // at most 79, with its line feed when it fits
};

struct InstallList {
  char title[128] = {};         // at most 79 characters
  char diskId[2] = {'0', '0'};  // "00" until the file is found
  bool scriptsOnly = false;
  int entryCount = 0;
  PackageEntry entries[13];  // row 0 unused, 12 is Install Everything
};

}  // namespace ql
