// Where in an install-list file the installer's reader took each thing it
// read. The reader keeps no line numbers, so this runs the real reader on
// each line prefix of the file, once as it is and once followed by a probe
// line, and watches where the probe's tokens land: as a new row's first
// token, as an open row's script token, as its description, or nowhere
// (reading is over). What each field holds always comes from the reader.
#pragma once

#include <string>
#include <vector>

#include "media/install_list.h"

namespace ql {

// One pass of the reader's scan loop: an entry or a marker line.
struct RowScan {
  int row = 0;          // the InstallList row it filled
  bool marker = false;  // its first token began with "+"
  int tokenLine = 0;    // line of the first token
  int scriptLine = 0;   // line of the second token (0: none was read)
  int descLine = 0;     // line where the description was read (0: none)
  InstallList seen;     // the reader's result on the file through the scan's last line
};

struct ListTrace {
  std::vector<std::string> lines;  // [k - 1] is line k, carriage returns and line feed dropped
  bool endsWithLineFeed = false;
  int endOfFileLine = 0;       // the line with the first byte 0x1A, or 0
  int lastReadLine = 0;        // past it the reader reads nothing
  std::vector<RowScan> scans;  // in file order
  // The scan that made each row of the final result (rows 1 to 11), or null.
  const RowScan* ScanOfRow(int row) const;
  // Non-blank lines that the reader never reaches.
  std::vector<int> UnreadLines() const;
  bool IsBlank(int line) const;
};

ListTrace TraceInstallList(const std::string& fileName, const std::string& bytes,
                           const InstallList& final);

}  // namespace ql
