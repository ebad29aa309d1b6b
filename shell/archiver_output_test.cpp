// What arj and unzip say reaches the screen, the summary and the log: their
// own lines, with only host paths made DOS names.
#include "shell/archiver_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "host/process.h"
#include "shell/shell_test_support.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

struct ProblemCase {
  ProgramKind kind;
  std::string line;
  std::string problem;  // empty: a line of progress
};

TEST(ArchiverOutput, ProblemLinesAndProgressLines) {
  const ProblemCase cases[] = {
      {ProgramKind::Unzip, "Archive:  A:\\BASE.ZIP", ""},
      {ProgramKind::Unzip, "  inflating: EMTEX\\DOC\\F0.TXT        ", ""},
      {ProgramKind::Unzip, "   creating: EMTEX\\", ""},
      {ProgramKind::Unzip, "    linking: EMTEX\\L              -> /etc", ""},
      {ProgramKind::Unzip,
       "  inflating: EMTEX\\DOC\\F2.TXT          bad CRC 4f4b292e  (should be c8d2b12d)\n",
       "bad CRC 4f4b292e  (should be c8d2b12d) in EMTEX\\DOC\\F2.TXT"},
      {ProgramKind::Unzip,
       "   skipping: EMTEX\\A.TXT             unsupported compression method 99",
       "unsupported compression method 99 in EMTEX\\A.TXT"},
      {ProgramKind::Unzip,
       "  End-of-central-directory signature not found.  Either this file is not",
       "End-of-central-directory signature not found."},
      {ProgramKind::Unzip, "warning:  skipped \"../\" path component(s) in ../evil.txt",
       "warning:  skipped \"../\" path component(s) in ../evil.txt"},
      {ProgramKind::Arj, "ARJ32 v 3.10, Copyright (c) 1998-2004, ARJ Software Russia.", ""},
      {ProgramKind::Arj, "", ""},
      {ProgramKind::Arj, "Processing archive: A:\\FONTS.ARJ", ""},
      {ProgramKind::Arj, "Archive created: 2026-12-19 08:33:07, modified: 2026-12-19 08:33:07", ""},
      {ProgramKind::Arj,
       "Extracting EMTEX\\F4.TXT          \b\b\b\b\b   0%\b\b\b\b\b 100%\b\b\b\b\bOK        \r\n",
       ""},
      {ProgramKind::Arj,
       "Extracting EMTEX\\F4.TXT   \b\b\b\b\b 100%\b\b\b\b\bContinued on next volume, OK        ",
       ""},
      {ProgramKind::Arj, "     3 file(s)", ""},
      {ProgramKind::Arj, "Extracting EMTEX\\F1.TXT          \b\b\b\b\b  98%\b\b\b\b\bCRC error!",
       "CRC error! in EMTEX\\F1.TXT"},
      {ProgramKind::Arj, "Can't open A:\\MV.A01", "Can't open A:\\MV.A01"},
  };
  for (const ProblemCase& c : cases) EXPECT_EQ(ProblemIn(c.kind, c.line), c.problem) << c.line;
}

// The tool writes in pieces, pausing between them: every piece reaches the
// screen, host paths become DOS names however they were cut, and the rest
// of each line stays as the tool wrote it.
TEST(ArchiverOutput, OutputInPiecesKeepsItsLines) {
  test::TempDir dir;
  const std::string job = (dir.path() / "job").string();
  fs::create_directories(dir.path() / "job/emtex/doc");
  const std::string drive = (dir.path() / "c").string();
  const fs::path shown = dir.path() / "screen";
  const int fd = open(shown.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  Output out(fd);
  const OutputRewriter rewriter(ProgramKind::Unzip, {{drive, "C:\\"}}, job);
  std::string problem;
  {
    OutputPump pump(rewriter, out);
    const std::vector<std::string> pieces = {
        "Archive:  " + drive.substr(0, 5),
        drive.substr(5) + "/BASE.ZIP\n",
        "  inflating: " + job + "/emtex/d",
        "oc/f2.txt   ",
        " bad CRC 4f4b292e  (should be c8d2b12d)\n",
        "  inflating: emtex/doc/f3.txt   \n",
        "checkdir error:  emtex/doc exists but is not directory\n",
        "                 unable to process emtex/doc/x.txt.\n",
        "replace emtex/x.txt? [y]es, [n]o: "};
    // Each piece written apart, past the pump's wait for more.
    ProcessSpec tool;
    tool.argv = {"/bin/sh", "-c", "for p in \"$@\"; do printf '%s' \"$p\"; sleep 0.06; done", "sh"};
    tool.argv.insert(tool.argv.end(), pieces.begin(), pieces.end());
    tool.env = {"PATH=/usr/bin:/bin"};
    ASSERT_EQ(RunCapturing(tool, pump.ForTool()).end.exitCode, 0);
    pump.Finish();
    problem = pump.problem();
  }
  close(fd);
  EXPECT_EQ(test::ReadFileBytes(shown),
            "Archive:  C:\\BASE.ZIP\n"
            "  inflating: EMTEX\\DOC\\F2.TXT    bad CRC 4f4b292e  (should be c8d2b12d)\n"
            "  inflating: EMTEX\\DOC\\F3.TXT   \n"
            // What the tool unpacked is named as DOS names it, the rest as written.
            "checkdir error:  EMTEX\\DOC exists but is not directory\n"
            "                 unable to process emtex/doc/x.txt.\n"
            "replace emtex/x.txt? [y]es, [n]o: ");
  EXPECT_EQ(problem, "bad CRC 4f4b292e  (should be c8d2b12d) in EMTEX\\DOC\\F2.TXT");
}

// Writers of damaged archives, in python3, for the real tools' own errors.
constexpr const char* kDamage = R"(
import os, struct, subprocess, sys, tempfile, zipfile
kind, path = sys.argv[1], sys.argv[2]
if kind == 'badcrc':
    z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
    for i in range(5):
        z.writestr('emtex/doc/f%d.txt' % i, ('hello %d ' % i) * 100)
    z.close()
    d = bytearray(open(path, 'rb').read())
    at = -1
    for _ in range(3):
        at = d.find(b'PK\x03\x04', at + 1)
    start = at + 30 + struct.unpack_from('<H', d, at + 26)[0] + struct.unpack_from('<H', d, at + 28)[0]
    d[start + 5] ^= 0xff
    open(path, 'wb').write(d)
elif kind == 'truncated':
    z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
    z.writestr('emtex/big.bin', os.urandom(100000))
    z.writestr('emtex/x.txt', 'x')
    z.close()
    d = open(path, 'rb').read()
    open(path, 'wb').write(d[:len(d) // 2])
elif kind == 'method':
    z = zipfile.ZipFile(path, 'w')
    z.writestr('emtex/a.txt', 'aaaa')
    z.writestr('emtex/b.txt', 'bbbb')
    z.close()
    d = bytearray(open(path, 'rb').read())
    struct.pack_into('<H', d, d.find(b'PK\x03\x04') + 8, 99)
    struct.pack_into('<H', d, d.find(b'PK\x01\x02') + 10, 99)
    open(path, 'wb').write(d)
else:
    stage = tempfile.mkdtemp()
    os.makedirs(stage + '/emtex')
    for i in range(4):
        open(stage + '/emtex/f%d.txt' % i, 'wb').write((('file %d ' % i) * 4000).encode())
    volumes = kind == 'volume'
    made = os.path.dirname(path) + '/MADE.ARJ'
    subprocess.run(['/usr/bin/arj', 'a', '-r', '-y', '-m0'] + (['-v20K'] if volumes else []) +
                   [made, 'emtex'], cwd=stage, check=True, stdout=subprocess.DEVNULL)
    if volumes:
        os.rename(made, path)
        for n in range(1, 9):
            v = made[:-3] + 'A%02d' % n
            if os.path.exists(v):
                os.rename(v, path[:-3] + 'A%02d' % n)
        os.remove(path[:-3] + 'A01')
    else:
        d = bytearray(open(made, 'rb').read())
        d[d.find(b'file 2 file 2') + 100] ^= 0xff
        os.remove(made)
        open(path, 'wb').write(d)
)";

// Whether a whole line of text matches pattern, where "*" stands for any
// run of characters.
bool LineMatches(std::string_view line, std::string_view pattern) {
  if (pattern.empty()) return line.empty();
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= line.size(); ++skip)
      if (LineMatches(line.substr(skip), pattern.substr(1))) return true;
    return false;
  }
  return !line.empty() && line[0] == pattern[0] && LineMatches(line.substr(1), pattern.substr(1));
}

bool HasLine(const std::string& text, std::string_view pattern) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (LineMatches(line, pattern)) return true;
  }
  return false;
}

struct ToolErrorCase {
  const char* name;
  const char* damage;  // see kDamage
  const char* archive;
  const char* command;
  std::string shown;   // a line on the screen ("*": any characters)
  std::string reason;  // after "nothing installed: " ("*": any characters)
};

void PrintTo(const ToolErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ToolErrors : public testing::TestWithParam<ToolErrorCase> {};

// The reason is on the screen, in the summary and in the log.
TEST_P(ToolErrors, ReachScreenSummaryAndLog) {
  const ToolErrorCase& c = GetParam();
  test::DosDrives drives;
  test::CopyTree(test::SampleDisk("disk1"), drives.A());
  test::Python(drives, kDamage, {c.damage, (drives.A() / c.archive).string()});
  drives.root().Write("a/SETUP.BAT", std::string("@echo off\r\n") + c.command +
                                         "\r\n%2:\r\ncd \\emtex\r\nqlsetup %1 %2\r\n");
  const fs::path log = drives.root().path() / "session.log";
  const auto result = drives.Qlsetup("CQ", {}, {"--log", log.string(), "a", "c"});
  const std::string text = test::ReadFileBytes(log);
  const std::string archive = std::string("A:\\") + c.archive;
  EXPECT_TRUE(HasLine(result.out, c.shown)) << c.shown << "\n" << result.out;
  EXPECT_TRUE(HasLine(text, c.shown)) << c.shown << "\n" << text;
  const std::string summary = "    " + archive + ": nothing installed: " + c.reason;
  EXPECT_TRUE(HasLine(result.out, summary)) << summary << "\n" << result.out;
  EXPECT_NE(text.find(archive + ": nothing installed: "), std::string::npos) << text;
  EXPECT_EQ(result.out.find(drives.root().path().string()), std::string::npos) << result.out;
  EXPECT_TRUE(drives.Tree(drives.C() / "EMTEX/DOC").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ToolErrors,
    testing::Values(
        ToolErrorCase{"ZipBadCrc", "badcrc", "BAD.ZIP", "unzip -o %1:\\BAD.ZIP",
                      "  inflating: EMTEX\\DOC\\F2.TXT * bad CRC *  (should be *)",
                      "bad CRC *  (should be *) in EMTEX\\DOC\\F2.TXT"},
        ToolErrorCase{"ZipTruncated", "truncated", "CUT.ZIP", "unzip -o %1:\\CUT.ZIP",
                      "  End-of-central-directory signature not found.  Either this file is not",
                      "End-of-central-directory signature not found."},
        ToolErrorCase{"ZipUnsupportedMethod", "method", "METH.ZIP", "unzip -o %1:\\METH.ZIP",
                      "   skipping: EMTEX\\A.TXT * unsupported compression method 99",
                      "unsupported compression method 99 in EMTEX\\A.TXT"},
        ToolErrorCase{"ArjCrcError", "crc", "CRC.ARJ", "arj x -y %1:\\CRC.ARJ",
                      "Extracting EMTEX\\F2.TXT *CRC error!", "CRC error! in EMTEX\\F2.TXT"},
        ToolErrorCase{"ArjMissingVolume", "volume", "MV.ARJ", "arj x -v -y %1:\\MV.ARJ",
                      "Can't open A:\\MV.A01",
                      "Can't open A:\\MV.A01 (Error (2): No such file or directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The log holds what the screen showed: arj's progress as it ended up, not
// its backspaces; the queue's prompts and each disk's summary; LF alone.
TEST(ArchiverOutput, LogHoldsWhatTheScreenShowed) {
  test::DosDrives drives;
  test::CopyTree(test::SampleDisk("disk1"), drives.A());
  const fs::path second = drives.root().MakeDir("disk2");
  test::CopyTree(test::SampleDisk("disk2"), second);
  const fs::path log = drives.root().path() / "session.log";
  const auto result =
      drives.Qlsetup("BQ Q", {},
                     {"--log", log.string(), "--drive",
                      "A=" + drives.A().string() + "," + second.string(), "a", "c"});
  const std::string text = test::ReadFileBytes(log);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\b'), std::string::npos);
  EXPECT_EQ(text.find("\xe2\x97\x98"), std::string::npos);  // the glyph of a backspace
  EXPECT_TRUE(HasLine(text, "Extracting EMTEX\\TFM\\CMR10.TFM * OK *")) << text;
  for (const std::string line :
       {"Insert disk 2 (disk2) in drive A: and press a key, Q to stop\n",
        "Summary of this qlsetup session:\n  A:\\FONTS.ARJ: 3 files installed\n",
        "Summary of the queue of disks in drive A:\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // Disk 2 needs the environment of disk 1's set_tex.bat: its session fails.
  EXPECT_EQ(result.exitCode, 2) << result.out;
}

}  // namespace
}  // namespace ql
