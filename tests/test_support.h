// Shared helpers for tests: temporary directories and running the programs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "term/frame_file.h"

namespace ql {
class Console;
class Dos;
}  // namespace ql

namespace ql::test {

// Gives each cell its own character and colour (all but the bottom-right,
// which would scroll), so any cell a drawing writes or leaves out shows.
void FillWithPattern(Console& console);

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file (creating its folders) with exactly these bytes.
  std::filesystem::path Write(const std::string& relative, const std::string& bytes) const;
  std::filesystem::path MakeDir(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& path);

// The host DOS machine of this environment (NAME=VALUE entries); throws
// when the drive map is unusable, since no test can go on without it.
std::unique_ptr<Dos> HostDosFor(const std::vector<std::string>& env);

// DOS text: every "\n" becomes 13 10, as the installer writes its files.
std::string DosText(const std::string& text);
// The install batch's fixed header and trailer, with "\n" line ends.
extern const char kBatchHeader[];
extern const char kBatchTrailer[];

struct ProcessResult {
  int exitCode = -1;  // -1 when killed by a signal
  std::string out;    // standard output and standard error together
};

// Runs a program with exactly this environment, input and working directory.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, const std::filesystem::path& cwd);

std::string BinPath(const std::string& program);
// A copy of the built program in DIR/bin that every user may run, for a test
// that runs it as another user: the build may sit where that user cannot
// reach (a checkout under /root). DIR itself must be reachable.
std::string RunnableByAnyone(const std::string& program, const std::filesystem::path& dir);

// Polls until ready() holds, for at most limit; whether it came to hold.
// Every wait of a test is bounded, so a broken run fails instead of hanging.
bool Eventually(const std::function<bool()>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// One frame of a QLSETUP_SCREEN file, read by the frame file's own parser.
// Positions are 1-based, as on the console. Text comes back as UTF-8, a
// colour as the hex digit the file holds.
struct Frame : FrameImage {
  std::string Row(int r) const;
  std::string TextAt(int col, int r, int length) const;
  char ColourAt(int col, int r) const { return "0123456789abcdef"[colour[r - 1][col - 1] & 0x0f]; }
};
// The frames of the file up to anything malformed (a frame cut off by a
// kill while it was written).
std::vector<Frame> ParseFrames(const std::string& file);

}  // namespace ql::test
