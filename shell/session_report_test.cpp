// The session's summary and log: in-process for the summary's wording, and
// through the real qlsetup on a disk whose packages install well, install
// nothing and skip an entry.
#include "shell/session_report.h"

#include <gtest/gtest.h>

#include "shell/shell_test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::DosDrives;

TEST(SessionReport, OneLinePerPackageThenTheEnding) {
  SessionReport report;
  EXPECT_EQ(report.Summary(), "Summary of this qlsetup session:\r\n  no package was installed\r\n");
  const auto skipped = [](int n) {
    std::vector<SkippedEntry> entries;
    for (int i = 1; i <= n; ++i)
      entries.push_back({"EMTEX\\F" + std::to_string(i) + ".TXT", "disk full"});
    return entries;
  };
  report.AddArchive({"A:\\BASE.ZIP", 1, {}, "", 0});
  report.AddArchive({"A:\\FONTS.ARJ", 12, skipped(2), "", 1});
  report.AddArchive({"A:\\BAD.ZIP", 0, {}, "unzip ended with code 9", 9});
  report.AddScript("A:\\GRINST.BAT");
  report.AddArchive({"A:\\GRAPHICS.ZIP", 4, skipped(5), "", 1});
  report.EndScript();
  report.AddArchive({"A:\\LAST.ZIP", 2, {}, "", 0});
  report.AddFailure("qlsetup: no key to read: input ended before a choice");
  report.SetInterrupted();
  EXPECT_EQ(report.Summary(),
            "Summary of this qlsetup session:\r\n"
            "  A:\\BASE.ZIP: 1 file installed\r\n"
            "  A:\\FONTS.ARJ: 12 files installed, 2 entries not installed\r\n"
            "    EMTEX\\F1.TXT (disk full)\r\n"
            "    EMTEX\\F2.TXT (disk full)\r\n"
            "  A:\\BAD.ZIP: nothing installed: unzip ended with code 9\r\n"
            "  A:\\GRINST.BAT: package script run\r\n"
            "    A:\\GRAPHICS.ZIP: 4 files installed, 5 entries not installed\r\n"
            "      EMTEX\\F1.TXT (disk full)\r\n"
            "      EMTEX\\F2.TXT (disk full)\r\n"
            "      EMTEX\\F3.TXT (disk full)\r\n"
            "      and 2 more\r\n"
            "  A:\\LAST.ZIP: 2 files installed\r\n"
            "Failed: qlsetup: no key to read: input ended before a choice\r\n"
            "Interrupted: the batch job was terminated\r\n");
}

// A session whose changes never reached its image installed nothing.
TEST(SessionReport, ASessionNotWrittenInstalledNothing) {
  SessionReport report;
  report.AddArchive({"A:\\BASE.ZIP", 3, {}, "", 0});
  report.AddArchive({"A:\\BAD.ZIP", 0, {}, "unzip ended with code 9", 9});
  report.AddScript("A:\\GRINST.BAT");
  report.SetNotWritten("the disk image c.img: disk full");
  EXPECT_EQ(report.Summary(),
            "Summary of this qlsetup session:\r\n"
            "  A:\\BASE.ZIP: nothing installed: not written to the image\r\n"
            "  A:\\BAD.ZIP: nothing installed: unzip ended with code 9\r\n"
            "  A:\\GRINST.BAT: package script run, nothing of it written\r\n"
            "Failed: nothing of this session was installed: the disk image c.img: disk full\r\n");
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CopyTree(test::SampleDisk("disk1"), drives.A());
    fs::remove(drives.A() / "QUILET01.INS");
    drives.root().Write("a/QUILET01.INS",
                        test::DosText("1  Summary test disk\n"
                                      "base     -        Base (ZIP archive)\n"
                                      "broken   -        Not an archive at all\n"
                                      "clash    -        One entry clashes with a directory\n"
                                      "envtools setup    Environment (script)\n"));
    drives.root().Write("a/BROKEN.ZIP", "this is no zip file");
    const auto script =
        drives.root().Write("make.py",
                            "import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                            "z.writestr('emtex/doc', 'a file where base made a directory')\n"
                            "z.writestr('emtex/clash.txt', 'x')\n"
                            "z.close()\n");
    const auto made =
        test::RunProgram({"/usr/bin/python3", script.string(), (drives.A() / "CLASH.ZIP").string()},
                         {"PATH=/usr/bin:/bin"}, "", drives.root().path());
    ASSERT_EQ(made.exitCode, 0) << made.out;
  }
  DosDrives drives;
};

TEST_F(Session, SummaryAndLogOfAWholeSession) {
  const fs::path log = drives.root().path() / "session.log";
  const auto result = drives.Qlsetup("ABCDQ", {}, {"--log", log.string(), "a", "c"});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  const std::string summary =
      "Summary of this qlsetup session:\r\n"
      "  A:\\BASE.ZIP: 3 files installed\r\n"
      "  A:\\BROKEN.ZIP: nothing installed: End-of-central-directory signature not found.\r\n"
      "  A:\\CLASH.ZIP: 1 file installed, 1 entry not installed\r\n"
      "    EMTEX\\DOC (clashes with a directory)\r\n"
      "  A:\\SETUP.BAT: package script run\r\n";
  ASSERT_GE(result.out.size(), summary.size());
  EXPECT_EQ(result.out.substr(result.out.size() - summary.size()), summary) << result.out;
  // Headless, nothing waits for a key that nobody will press.
  EXPECT_EQ(result.out.find("Press a key when ready"), std::string::npos) << result.out;

  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  for (const char* line : {
           "C:\\>unzip -x -C -o A:\\base.zip\n",              // a command of the install batch
           "C:\\>unzip -x -C -o A:\\broken.zip\n",            //
           "C:\\>A:\\setup A C\n",                            // the script started from it
           "C:\\>copy A:\\unzip.exe C:\\emtex\\bin > nul\n",  // and the script's own commands
           "Installing the environment on C:\\EMTEX\n",       // what they printed
           "Archive:  A:\\BASE.ZIP\n",                        // and what unzip printed
           "Not installed: ",                                 //
           "Summary of this qlsetup session:\n  A:\\BASE.ZIP: 3 files installed\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find(drives.root().path().string()), std::string::npos) << text;
}

TEST_F(Session, FailureOnStandardErrorAndInTheSummary) {
  // A later disk with no environment: the installer fails before its menu.
  fs::remove(drives.A() / "QUILET01.INS");
  drives.root().Write("a/QUILET02.INS", test::DosText("2  Later disk\nbase     -        Base\n"));
  const fs::path err = drives.root().path() / "err.txt";
  const auto result = test::RunProgram(
      {"/bin/sh", "-c", "exec \"$0\" a c 2>\"$1\"", test::BinPath("qlsetup"), err.string()},
      drives.Env(), "", drives.C());
  const char message[] = "EMTEXDIR not found in environment. Run set_tex.bat";
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_EQ(test::ReadFileBytes(err), std::string(message) + "\n");
  EXPECT_EQ(result.out,
            "Summary of this qlsetup session:\r\n  no package was installed\r\nFailed: " +
                std::string(message) + "\r\n");
}

}  // namespace
}  // namespace ql
