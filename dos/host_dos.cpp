#include "dos/host_dos.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "dos/dos_path.h"
#include "dos/dos_write.h"
#include "host/process.h"
#include "term/console.h"

namespace ql {
namespace {

constexpr size_t kMaxDirectory = 63;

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
  errno = EINVAL;
  const int result = path ? machine_->MakeDirectory(path) : -1;
  makeDirectoryFailure_ = result == 0 ? std::string() : std::strerror(errno);
  return result;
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
  ProcessSpec spec;
  spec.argv = {AbsoluteHostProgram(*comspec), "/c", command};
  spec.env = machine_->ChildEnvironment();
  spec.cwd = machine_->ChildWorkingDirectory();
  spec.in = ProcessSpec::kNullDevice;
  // Shown as it comes, errors and output as on a console.
  Capture shown;
  shown.errorsWithOutput = true;
  shown.onOutput = [&console](int, std::string_view bytes) {
    console.PutBytes(bytes);
    console.Refresh();
    return false;
  };
  const ProcessEnd ended = RunCapturing(spec, shown).end;
  if (!ended.started || ended.signal != 0) return -1;
  return ended.exitCode;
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
  // Nothing is written here: the text file replaces an existing file whole
  // at its close, so that a run killed or failing before then leaves it as
  // it was. A new name is never made through a link or over a host entry
  // DOS cannot see.
  std::unique_ptr<TextFile> file = textMode == TextFile::Mode::Write && !target->exists
                                       ? TextFile::OpenNew(target->hostPath)
                                       : TextFile::Open(target->hostPath, textMode);
  if (!file) return nullptr;
  if (textMode == TextFile::Mode::Write) writeTargets_[file.get()] = *target;
  files_.push_back(std::move(file));
  return files_.back().get();
}

int HostDos::CloseFile(TextFile* file, TextFile::Keeping keeping) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->get() != file) continue;
    int result = (*it)->Close(keeping);
    int cause = errno;  // why it failed, for the caller
    // On an image, what does not fit is a failed write: "disk full".
    if (const auto target = writeTargets_.find(file); target != writeTargets_.end()) {
      struct stat st {};
      if (result == 0 && lstat(target->second.hostPath.c_str(), &st) == 0 &&
          !machine_->HasRoomFor(target->second, static_cast<unsigned long long>(st.st_size))) {
        result = -1;
        cause = ENOSPC;
      }
      writeTargets_.erase(target);
    }
    files_.erase(it);
    errno = cause;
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
