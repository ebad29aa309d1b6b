#include "tests/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "dos/host_dos.h"
#include "host/process.h"
#include "term/console.h"
#include "term/cp437.h"

namespace ql::test {

namespace fs = std::filesystem;

namespace {

// A program under test may end before it has read all the input a test
// feeds it; the test must see a failed write, not die of the broken pipe.
const bool kBrokenPipesIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "qltest.XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give write access back first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path TempDir::Write(const std::string& relative, const std::string& bytes) const {
  const fs::path file = path_ / relative;
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file;
}

fs::path TempDir::MakeDir(const std::string& relative) const {
  const fs::path dir = path_ / relative;
  fs::create_directories(dir);
  return dir;
}

std::string ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void FillWithPattern(Console& console) {
  console.ClearScreen();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) {
      if (c == kColumns && r == kRows) continue;
      console.SetTextColour((c + r) % 16);
      console.MoveCursor(c, r);
      console.PutChar('a' + (c * 7 + r) % 26);
    }
}

std::unique_ptr<Dos> HostDosFor(const std::vector<std::string>& env) {
  std::vector<std::string> entries = env;
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string error;
  std::unique_ptr<Dos> dos = CreateHostDos(envp.data(), error);
  if (!dos) throw std::runtime_error(error);
  return dos;
}

std::string DosText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const char kBatchHeader[] =
    "@echo off\n"
    "rem Quillet installation batch\n"
    "rem will be overwritten at EACH call\n"
    "rem of ql____p.exe\n"
    "ql____p %1 %2\n"
    "if errorlevel 1 goto end\n";
const char kBatchTrailer[] =
    "goto end\n"
    "rem --- end of qlsetup.bat ---\n"
    ":end\n";

namespace {

// Far above any run of a test (the slowest take seconds, under the
// sanitizers too), below the test runner's own limit.
constexpr std::chrono::seconds kProgramTimeLimit{90};

}  // namespace

ProcessResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, const fs::path& cwd) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.env = env;
  spec.cwd = cwd.string();
  Capture capture;
  capture.input = input;
  capture.errorsWithOutput = true;
  // Bounded: a program that never ends is killed, and the test fails on it
  // instead of hanging.
  capture.limit = kProgramTimeLimit;
  const Captured ran = RunCapturing(spec, capture);
  ProcessResult result;
  result.out = ran.out;
  if (ran.timedOut)
    result.out +=
        "\n[killed: still running after " + std::to_string(kProgramTimeLimit.count()) + " s]\n";
  const ql::ProcessEnd& ended = ran.end;
  // A program that could not start ends as the shell reports it.
  result.exitCode = !ended.started ? 127 : ended.signal != 0 ? -1 : ended.exitCode;
  return result;
}

std::string BinPath(const std::string& program) {
  return std::string(QL_BIN_DIR) + "/" + program;
}

std::string RunnableByAnyone(const std::string& program, const fs::path& dir) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  fs::copy_file(BinPath(program), bin / program, fs::copy_options::overwrite_existing);
  constexpr fs::perms kRunnable = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;
  fs::permissions(bin, kRunnable);
  fs::permissions(bin / program, kRunnable);
  return (bin / program).string();
}

bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {

std::string EncodeUtf8(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) AppendUtf8(out, cp);
  return out;
}

}  // namespace

std::string Frame::Row(int r) const {
  return EncodeUtf8(text[r - 1]);
}

std::string Frame::TextAt(int col, int r, int length) const {
  return EncodeUtf8(text[r - 1].substr(col - 1, length));
}

std::vector<Frame> ParseFrames(const std::string& file) {
  std::vector<FrameImage> images;
  std::string error;
  ParseFrameFile(file, images, error);
  std::vector<Frame> frames;
  for (FrameImage& image : images) frames.push_back(Frame{std::move(image)});
  return frames;
}

}  // namespace ql::test
