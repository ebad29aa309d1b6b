// A program's --help, made from its man page, so the two never disagree.
// The page is written in the man macros' common subset (.TH .SH .SS .PP
// .TP .IP .RS .RE .nf .fi .br .sp, the font macros and escapes); the help
// takes the SYNOPSIS as its usage lines, the first paragraph of the
// DESCRIPTION, then the OPTIONS, ENVIRONMENT, EXIT STATUS and EXAMPLES
// sections, as plain text filled to 79 columns.
#pragma once

#include <string>
#include <string_view>

namespace ql {

std::string RenderManPageHelp(std::string_view page);
// Only the usage lines ("Usage: ..." and "  or:  ..."), for a usage error.
std::string ManPageUsage(std::string_view page);

}  // namespace ql
