#include "platform/host_dos.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/dos_write.h"

namespace ql {
namespace {

constexpr size_t kMaxDirectory = 63;

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do fd = open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

std::string AbsoluteHostProgram(const std::string& program) {
  if (program.empty() || program.front() == '/') return program;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(program, ec);
  return ec ? program : absolute.string();
}

}  // namespace

HostDos::HostDos(std::unique_ptr<DosMachine> machine, std::string stateFile)
    : machine_(std::move(machine)), stateFile_(std::move(stateFile)) {}

HostDos::~HostDos() = default;

void HostDos::SelectDrive(int drive) {
  machine_->SelectDrive(drive);
}

int HostDos::GetDriveDirectory(int drive, char* buffer) {
  const int d = drive == 0 ? machine_->CurrentDrive() : drive - 1;
  if (!buffer || !machine_->DriveExists(d)) return -1;
  const std::string dir = machine_->CurrentDirectory(d);
  if (dir.size() > kMaxDirectory) return -1;  // the machine never keeps one this long
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return 0;
}

int HostDos::ChangeDirectory(const char* path) {
  return path ? machine_->ChangeDirectory(path) : -1;
}

int HostDos::MakeDirectory(const char* path) {
  return path ? machine_->MakeDirectory(path) : -1;
}

int HostDos::FindFile(const char* pattern, FindRecord* record, int attributeMask) {
  if (!pattern || !record) return -1;
  const std::optional<DosEntry> found = machine_->FindFirst(pattern, attributeMask);
  if (!found || found->name.size() >= sizeof record->name) return -1;
  std::memcpy(record->name, found->name.c_str(), found->name.size() + 1);
  return 0;
}

std::optional<std::string> HostDos::GetEnvironment(const char* name) {
  if (!name) return std::nullopt;
  return machine_->GetEnv(name);
}

bool HostDos::SearchPath(const char* fileName) {
  return fileName && machine_->SearchPath(fileName).has_value();
}

int HostDos::RunCommand(const char* command, Console& console) {
  const std::optional<std::string> comspec = machine_->GetEnv("COMSPEC");
  if (!command || !comspec || comspec->empty()) return -1;
  // Everything the child needs is made before fork; after it only
  // async-signal-safe calls are made.
  const std::string program = AbsoluteHostProgram(*comspec);
  const std::vector<std::string> args = {program, "/c", command};
  const std::vector<std::string> env = machine_->ChildEnvironment();
  const std::string cwd = machine_->ChildWorkingDirectory();
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int output[2], report[2];
  if (pipe2(output, O_CLOEXEC) != 0) return -1;
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(output[0]);
    close(output[1]);
    return -1;
  }
  const int input = OpenRetrying("/dev/null", O_RDONLY);
  // Signals wait until the child has set its handlers back: until then it
  // carries ours, which would restore the terminal or wake the display.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  const pid_t pid = input < 0 ? -1 : fork();
  if (pid != 0) sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pid == 0) {
    // Signals the parent ignores (SIGPIPE, SIGXFSZ) are set back for the child.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);  // only now, with default handlers
    // No descriptor of ours (open DOS files, the terminal's) goes along.
    if (dup2(input, 0) >= 0 && dup2(output[1], 1) >= 0 && dup2(output[1], 2) >= 0 &&
        (cwd.empty() || chdir(cwd.c_str()) == 0)) {
      close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      execve(argv[0], argv.data(), envp.data());
    }
    const int failure = errno;
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  if (input >= 0) close(input);
  close(output[1]);
  close(report[1]);
  if (pid < 0) {
    close(output[0]);
    close(report[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(output[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    console.PutBytes(std::string_view(buffer, static_cast<size_t>(n)));
    console.Refresh();
  }
  close(output[0]);
  int failure = 0;
  ssize_t got;
  do got = read(report[0], &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof failure)) return -1;  // it never started
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TextFile* HostDos::OpenTextFile(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  const std::string_view m(mode);
  TextFile::Mode textMode;
  if (m == "r" || m == "rt")
    textMode = TextFile::Mode::Read;
  else if (m == "w" || m == "wt")
    textMode = TextFile::Mode::Write;
  else
    return nullptr;
  const std::optional<ResolvedPath> target = machine_->Resolve(path);
  if (!target) return nullptr;
  if (textMode == TextFile::Mode::Read) {
    if (!target->exists || (target->attributes & kAttrDirectory)) return nullptr;
  } else if (!DosWritable(*target) || !machine_->HasRoomFor(*target, 0)) {
    return nullptr;  // a full image has no room even for the name
  }
  // An existing file is not emptied here: the text file rewrites it in
  // place, so that a run killed before its first write leaves it whole. A
  // new name is never made through a link or over a host entry DOS cannot
  // see.
  std::unique_ptr<TextFile> file = textMode == TextFile::Mode::Write && !target->exists
                                       ? TextFile::OpenNew(target->hostPath)
                                       : TextFile::Open(target->hostPath, textMode);
  if (!file) return nullptr;
  if (textMode == TextFile::Mode::Write) writeTargets_[file.get()] = *target;
  files_.push_back(std::move(file));
  return files_.back().get();
}

int HostDos::CloseFile(TextFile* file) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->get() != file) continue;
    int result = (*it)->Close();
    // On an image, what does not fit is a failed write: "disk full".
    if (const auto target = writeTargets_.find(file); target != writeTargets_.end()) {
      struct stat st {};
      if (result == 0 && lstat(target->second.hostPath.c_str(), &st) == 0 &&
          !machine_->HasRoomFor(target->second, static_cast<unsigned long long>(st.st_size)))
        result = -1;
      writeTargets_.erase(target);
    }
    files_.erase(it);
    return result;
  }
  return -1;
}

void HostDos::CloseAllFiles() {
  for (std::unique_ptr<TextFile>& file : files_) file->Close();
  files_.clear();
  writeTargets_.clear();
  if (!stateFile_.empty()) machine_->SaveState(stateFile_);
}

std::unique_ptr<HostDos> CreateHostDos(char** envp, std::string& error, unsigned writableImages) {
  std::unique_ptr<DosMachine> machine = DosMachine::FromEnvironment(envp, error, writableImages);
  if (!machine) return nullptr;
  std::string stateFile;
  for (char** e = envp; e && *e; ++e)
    if (std::strncmp(*e, "QLSETUP_STATE_FILE=", 19) == 0) {
      stateFile = *e + 19;
      break;
    }
  return std::make_unique<HostDos>(std::move(machine), std::move(stateFile));
}

}  // namespace ql
