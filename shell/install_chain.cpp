#include "shell/install_chain.h"

#include <fstream>

#include "dos/dos_name.h"
#include "dos/install_batch_start.h"
#include "dos/work_area.h"
#include "shell/command_line.h"

namespace ql {

namespace {

std::string DriveFile(char drive, const char* path) {
  return std::string(1, drive) + ":" + path;
}

bool FileExists(const DosMachine& dos, const std::string& path) {
  return !dos.Find(path, kAttrReadOnly | kAttrHidden | kAttrSystem).empty();
}

// Whether the batch begins with the five lines the installer always writes,
// so that it is the installer's and reading on at byte 116 meets line 6.
// Anything else (cut short, another file) must not run.
bool BeginsAsInstallBatch(const DosMachine& dos, const std::string& batch) {
  const std::optional<ResolvedPath> file = dos.Resolve(batch);
  if (!file || !file->exists) return false;
  std::string expected;
  for (std::string_view line : kInstallBatchStartLines) expected.append(line).append("\r\n");
  std::string start(expected.size(), '\0');
  std::ifstream in(file->hostPath, std::ios::binary);
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  return in.gcount() == static_cast<std::streamsize>(start.size()) && start == expected;
}

}  // namespace

std::vector<std::string> UnmappedDrives(const DosMachine& dos,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> lines;
  if (args.size() != 2 || args[0].empty() || args[1].empty()) {
    bool anyDrive = false;
    for (int d = 0; d < 26; ++d) anyDrive = anyDrive || dos.DriveExists(d);
    if (!anyDrive)
      lines.push_back(
          "no drive is mapped: give the source and destination drives as folders, such as "
          "qlsetup --drive A=disk1 --drive C=dosc a c");
    return lines;
  }
  const char* const roles[] = {"source", "destination"};
  for (int i = 0; i < 2; ++i) {
    const std::string& arg = args[static_cast<size_t>(i)];
    const char letter = DosUpper(arg.substr(0, 1))[0];
    if (letter < 'A' || letter > 'Z' || dos.DriveExists(letter - 'A')) continue;
    const std::string drive = std::string(1, letter) + ":";
    lines.push_back("the " + std::string(roles[i]) + " drive " + drive +
                    " is not mapped: map a host folder as " + drive + " with --drive " +
                    std::string(1, letter) + "=FOLDER");
  }
  return lines;
}

void AddInstallBatchDirectory(DosMachine& dos, char destination) {
  const std::string wanted = DriveFile(destination, "\\EMTEX\\BIN");
  const std::string path = dos.GetEnv("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string entry = DosUpper(Trim(std::string_view(path).substr(start, end - start)));
    while (entry.size() > 3 && entry.back() == '\\') entry.pop_back();
    if (entry == wanted) return;
    start = end + 1;
  }
  dos.SetEnv("PATH", path.empty() ? wanted : path + (path.back() == ';' ? "" : ";") + wanted);
}

int RunInstallChain(Session& session, const std::vector<std::string>& args,
                    const std::function<void(const std::string&)>& warn) {
  DosMachine& dos = *session.dos;
  Interpreter& shell = *session.shell;
  Output& console = shell.console();
  CommandContext ctx{shell, dos, console, console, shell.keyboard()};

  const char destination =
      args.size() == 2 && !args[1].empty() ? DosUpper(args[1].substr(0, 1))[0] : 0;
  if (destination < 'A' || destination > 'Z') {
    // Not a chain at all: the installer says what is wrong with the arguments.
    std::string line = "ql____p";
    for (const std::string& a : args) line += " " + a;
    shell.LogCommand(line);
    shell.RunBody(line, ctx, false);
    return shell.errorLevel();
  }
  // One installation at a time on a destination: the lock goes with the
  // session, also when it is killed.
  std::string error;
  if (WorkArea* area = dos.WorkAreaOf(destination - 'A', error); area && !area->LockSession()) {
    console.Line(std::string("qlsetup: another installation is running on drive ") + destination +
                 ": now; start again when it has ended");
    return 2;
  }
  AddInstallBatchDirectory(dos, destination);

  const std::string setTex = DriveFile(destination, "\\EMTEX\\SET_TEX.BAT");
  if (!dos.GetEnv("EMTEXDIR") && FileExists(dos, setTex)) {
    if (shell.StartBatchFile(setTex, {})) shell.RunUntilIdle();
    shell.setEcho(true);
  }

  const std::string batch = DriveFile(destination, "\\EMTEX\\BIN\\QLSETUP.BAT");
  if (FileExists(dos, batch)) {
    if (BeginsAsInstallBatch(dos, batch)) {
      shell.StartBatchFile(batch, args, 0, "qlsetup");
      return shell.RunUntilIdle();
    }
    // Entered as for a missing batch: the installer writes a whole new one.
    warn(batch +
         " is damaged (it does not begin as an install batch); the installer writes a new one");
  }
  const std::string first = "ql____p " + args[0] + " " + args[1];
  shell.LogCommand(first);
  shell.RunBody(first, ctx, false);
  // A failed installer may have left the damaged file; it is never read.
  if (!BeginsAsInstallBatch(dos, batch)) return shell.errorLevel();
  // As if started from line 5 of the batch: "@echo off" has run.
  shell.setEcho(false);
  shell.StartBatchFile(batch, args, kInstallBatchReadOn, "qlsetup");
  return shell.RunUntilIdle();
}

}  // namespace ql
