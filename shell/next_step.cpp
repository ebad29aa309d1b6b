#include "shell/next_step.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dos/chain_handoff.h"
#include "dos/dos_machine.h"
#include "host/process.h"
#include "image/disk_geometry.h"
#include "image/durable_file.h"

namespace ql {

namespace fs = std::filesystem;

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// DOSBox reads a quoted path whole.
std::string Quote(const std::string& path) {
  return "\"" + path + "\"";
}

}  // namespace

std::optional<std::string> DosboxMountLine(char letter, const std::string& hostPath, bool readOnly,
                                           std::string& error) {
  const std::string drive(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
  if (IsFolder(hostPath))
    return "mount " + drive + " " + Quote(hostPath) + (readOnly ? " -t cdrom" : "");
  const std::optional<DiskGeometry> g = ReadDiskGeometry(hostPath, error);
  if (!g) return std::nullopt;
  if (g->floppy) return "imgmount " + drive + " " + Quote(hostPath) + " -t floppy";
  return "imgmount " + drive + " " + Quote(hostPath) + " -size " + std::to_string(g->sectorBytes) +
         "," + std::to_string(g->trackSectors) + "," + std::to_string(g->heads) + "," +
         std::to_string(g->cylinders);
}

std::vector<std::string> WhereTheFilesAre(char letter, const std::string& hostPath, bool setTex) {
  const std::string drive = std::string(1, letter) + ":";
  std::vector<std::string> lines = {"The files: " + drive + " is the host " +
                                    (IsFolder(hostPath) ? "folder " : "image ") + hostPath};
  std::string error;
  if (const auto mount = DosboxMountLine(letter, hostPath, false, error)) {
    lines.push_back("Next, in DOSBox: " + *mount);
    lines.push_back("                 " + std::string(1, static_cast<char>(std::tolower(letter))) +
                    ":");
    if (setTex) lines.push_back("                 \\EMTEX\\SET_TEX.BAT");
  }
  return lines;
}

std::optional<std::string> DosboxConfiguration(
    char destination, const std::string& destinationHost,
    const std::vector<std::pair<char, std::string>>& sources, bool setTex, std::string& error) {
  const auto mount = DosboxMountLine(destination, destinationHost, false, error);
  if (!mount) return std::nullopt;
  std::string autoexec = *mount + "\n";
  for (const auto& [letter, host] : sources) {
    std::string why;
    if (const auto line = DosboxMountLine(letter, host, true, why)) autoexec += *line + "\n";
  }
  autoexec += std::string(1, destination) + ":\n";
  if (setTex) autoexec += "call " + std::string(1, destination) + ":\\EMTEX\\SET_TEX.BAT\n";
  return "# DOSBox on the drives of a qlsetup session: dosbox -conf THIS_FILE\n"
         "[autoexec]\n" +
         autoexec;
}

bool NoteDestination(const DosMachine& dos, const std::vector<std::string>& operands,
                     const std::string& dosboxConf, std::vector<std::string>& lines,
                     std::string& error) {
  if (operands.size() != 2 || operands[1].empty()) return true;
  const char destination =
      static_cast<char>(std::toupper(static_cast<unsigned char>(operands[1][0])));
  std::string host;
  std::vector<std::pair<char, std::string>> sources;
  for (int d = 0; d < 26; ++d) {
    const char letter = static_cast<char>('A' + d);
    const char* mapped = std::getenv(handoff::ForDrive(handoff::kDrivePrefix, letter).c_str());
    if (!mapped || !*mapped || !dos.DriveExists(d)) continue;
    if (letter == destination)
      host = mapped;
    else
      sources.emplace_back(letter, mapped);
  }
  if (host.empty()) return true;
  const auto setTex = dos.Resolve(std::string(1, destination) + ":\\EMTEX\\SET_TEX.BAT");
  const bool withSetTex = setTex && setTex->exists;
  lines = WhereTheFilesAre(destination, host, withSetTex);
  if (dosboxConf.empty()) return true;
  const auto conf = DosboxConfiguration(destination, host, sources, withSetTex, error);
  if (!conf) return false;
  if (!WriteUserFile(dosboxConf, *conf, error)) return false;
  lines.push_back("Or all of it: dosbox -conf " + fs::absolute(dosboxConf).string());
  return true;
}

namespace {

// The process's umask, read without changing it (umask() would, for a
// moment, for every thread).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

}  // namespace

bool WriteUserFile(const std::string& path, const std::string& text, std::string& error) {
  // A link is kept: the file it leads to is the one replaced.
  fs::path target = fs::absolute(path);
  std::error_code ec;
  if (fs::is_symlink(target, ec)) {
    const fs::path real = fs::weakly_canonical(target, ec);
    if (ec) {
      error = path + ": " + ec.message();
      return false;
    }
    target = real;
  }
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // A new file as any program makes one: 0666 less the user's umask.
  bool ok = fchmod(fd, 0666 & ~CurrentUmask()) == 0;
  if (!ok) error = path + ": " + std::strerror(errno);
  ok = ok && WriteAll(fd, text);
  if (!ok && error.empty()) error = path + ": " + std::strerror(errno);
  if (ok) {
    const int old = OpenRetrying(target.c_str(), O_RDONLY);
    if (old >= 0) {
      if (const auto why = KeepOwnership(old, temp)) error = path + ": " + *why, ok = false;
      close(old);
    }
  }
  if (ok && fsync(fd) != 0) error = path + ": " + std::strerror(errno), ok = false;
  close(fd);
  if (ok && rename(temp.c_str(), target.c_str()) != 0)
    error = path + ": " + std::strerror(errno), ok = false;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  if (const auto why = SyncFolder(target.parent_path().string())) {
    error = path + ": " + *why;
    return false;
  }
  return true;
}

}  // namespace ql
