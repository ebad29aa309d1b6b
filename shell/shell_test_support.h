// Helpers for the interpreter's tests: a DOS machine of real temporary
// directories and runs of the real qlcmd and qlsetup programs on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_drives.h"
#include "tests/test_support.h"

namespace ql::test {

// Drives A and C below one temporary directory, which also holds "outside",
// a folder no drive reaches, to prove that nothing lands there, and "tmp",
// where the programs' private temporary files go. The shell's name for the
// test drives (tests/test_drives.h), with its runs of qlcmd and qlsetup.
class DosDrives : public TestDrives {
 public:
  DosDrives() : TestDrives("ac") {
    MakeDir("outside");
    MakeDir("tmp");
    Set("PATH=/usr/bin:/bin");
    Set("HOME=" + path().string());
    Set("TMPDIR=" + (path() / "tmp").string());
  }
  std::filesystem::path A() const { return Drive('a'); }
  std::filesystem::path C() const { return Drive('c'); }
  std::filesystem::path Outside() const { return path() / "outside"; }
  // The temporary directory itself (root().path(), root().Write(...)).
  const TempDir& root() const { return dir(); }

  ProcessResult Qlcmd(const std::vector<std::string>& args, const std::string& input = "",
                      const std::vector<std::string>& extraEnv = {}) const {
    return Run("qlcmd", args, input, C(), extraEnv);
  }

  ProcessResult Qlsetup(const std::string& input, const std::vector<std::string>& extraEnv = {},
                        const std::vector<std::string>& args = {"a", "c"}) const {
    return Run("qlsetup", args, input, C(), extraEnv);
  }

  // Every host path below under, relative, sorted.
  std::vector<std::string> Tree(const std::filesystem::path& under) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(under, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      out.push_back(std::filesystem::relative(it->path(), under).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Runs a python3 program (zipfile, struct) that writes archives for a test.
inline void Python(const DosDrives& drives, const std::string& program,
                   const std::vector<std::string>& args) {
  const auto script = drives.root().Write("make.py", program);
  std::vector<std::string> argv = {"/usr/bin/python3", script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = RunProgram(argv, {"PATH=/usr/bin:/bin"}, "", drives.root().path());
  ASSERT_EQ(result.exitCode, 0) << result.out;
}

// One batch, C:\\T.BAT, run by the real qlcmd on the drives (with sh and
// false as host programs), and what it must print and leave as errorlevel.
struct BatchCase {
  const char* name = "";
  std::string batch = {};                                       // lines joined by CR LF
  std::vector<std::pair<std::string, std::string>> files = {};  // put on drive C first
  std::vector<std::string> args = {};
  std::string input = {};
  std::string output = {};  // exact, unless contains is given
  int level = 0;
  std::vector<std::string> contains = {};
};

// Names the case instead of dumping its bytes.
inline void PrintTo(const BatchCase& c, std::ostream* os) {
  *os << c.name;
}

// Each line followed by CR LF.
inline std::string Lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) out += std::string(line) + "\r\n";
  return out;
}

inline void ExpectBatchCase(const BatchCase& c) {
  DosDrives drives;
  for (const auto& [path, bytes] : c.files) drives.Write("c/" + path, bytes);
  drives.Write("c/T.BAT", c.batch);
  std::vector<std::string> args = {"C:\\T.BAT"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const auto result = drives.Qlcmd(args, c.input, {"QLSETUP_PROGRAMS=sh=/bin/sh;false=/bin/false"});
  if (c.contains.empty()) {
    EXPECT_EQ(result.out, c.output);
  } else {
    for (const std::string& piece : c.contains)
      EXPECT_NE(result.out.find(piece), std::string::npos) << piece << "\n" << result.out;
  }
  EXPECT_EQ(result.exitCode, c.level);
}

// A table of batch cases: a suite derives from it, runs ExpectBatchCase on
// its parameter and instantiates it with its table.
class BatchCases : public ::testing::TestWithParam<BatchCase> {};

// What a session printed before the summary's lines about the host (where
// the files are, the log), the only lines that name host paths.
inline std::string DosPart(const std::string& out) {
  size_t end = out.size();
  for (const char* start : {"The files: ", "The log: "}) {
    const size_t at = out.find(start);
    if (at != std::string::npos && at < end) end = at;
  }
  return out.substr(0, end);
}

// The output less the summary's lines about the host (where the files are,
// the DOSBox lines, the log), which name host paths that change every run.
inline std::string WithoutHostLines(const std::string& out) {
  std::string kept;
  size_t start = 0;
  bool inWhere = false;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string line = out.substr(start, end - start);
    const bool where = line.rfind("The files: ", 0) == 0 ||
                       line.rfind("Next, in DOSBox: ", 0) == 0 ||
                       line.rfind("Or all of it: ", 0) == 0 || line.rfind("The log: ", 0) == 0;
    inWhere = where || (inWhere && line.rfind(std::string(17, ' '), 0) == 0);
    if (!inWhere) kept += line;
    start = end;
  }
  return kept;
}

// The sample disks as the build made them.
inline std::filesystem::path SampleDisk(const std::string& name) {
  return std::filesystem::path(QL_SAMPLES_DIR) / name;
}

inline void CopyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  std::filesystem::copy(
      from, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace ql::test
