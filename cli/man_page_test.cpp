#include "cli/man_page.h"

#include <gtest/gtest.h>

namespace ql {
namespace {

TEST(ManPageHelp, TakesTheUsageTheSummaryAndTheReferenceSections) {
  const char page[] =
      ".TH PROG 1 2026-01-01 \"prog 1.0\" \"User Commands\"\n"
      ".\\\" a comment\n"
      ".nh\n"
      ".SH NAME\n"
      "prog \\- does things\n"
      ".SH SYNOPSIS\n"
      ".B prog\n"
      "[\\fIOPTION\\fR]... \\fIFILE\\fR\n"
      ".br\n"
      ".B prog\n"
      ".B \\-\\-list\n"
      ".SH DESCRIPTION\n"
      "Does things to\n"
      ".IR FILE ,\n"
      "in \\fBC:\\e\\%DOS\\fR \\(em quickly.\n"
      ".PP\n"
      "Only in the page.\n"
      ".SH OPTIONS\n"
      ".TP\n"
      ".BI \\-\\-drive \" L\" = PATH\n"
      "Map a drive; this text is long enough to be filled over more than one line of the "
      "help.\n"
      ".TP\n"
      ".B \\-\\-a\\-very\\-long\\-option\\-name\n"
      "Its text on the next line.\n"
      ".SS More\n"
      ".IP \\(bu 2\n"
      "a point\n"
      ".SH FILES\n"
      "Not in the help.\n"
      ".SH EXAMPLES\n"
      ".nf\n"
      "prog  \\-\\-drive A=x\n"
      ".RS\n"
      "indented\n"
      ".RE\n"
      ".fi\n"
      ".SH SEE ALSO\n"
      ".BR other (1)\n";
  EXPECT_EQ(RenderManPageHelp(page),
            "Usage: prog [OPTION]... FILE\n"
            "  or:  prog --list\n"
            "\n"
            "Does things to FILE, in C:\\DOS -- quickly.\n"
            "\n"
            "Options:\n"
            "  --drive L=PATH      Map a drive; this text is long enough to be filled over\n"
            "                      more than one line of the help.\n"
            "  --a-very-long-option-name\n"
            "                      Its text on the next line.\n"
            "\n"
            "  More:\n"
            "  *                   a point\n"
            "\n"
            "Examples:\n"
            "  prog  --drive A=x\n"
            "      indented\n");
  EXPECT_EQ(ManPageUsage(page), "Usage: prog [OPTION]... FILE\n  or:  prog --list\n");
}

}  // namespace
}  // namespace ql
