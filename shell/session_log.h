// Where a session's log goes when the command line names no file: a new
// file in $XDG_STATE_HOME/qlsetup/ (~/.local/state/qlsetup/ without it),
// of which the newest 10 are kept. Nothing here prints or exits.
#pragma once

#include <string>

namespace ql {

// The new log's path, its folder made and the oldest logs beyond the newest
// 9 removed; empty when there is no home for it (error empty) or its folder
// cannot be made (error says why).
std::string NewDefaultLogPath(std::string& error);

}  // namespace ql
