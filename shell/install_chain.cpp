#include "shell/install_chain.h"

#include "platform/dos_name.h"
#include "shell/command_line.h"

namespace ql {

namespace {

std::string DriveFile(char drive, const char* path) {
  return std::string(1, drive) + ":" + path;
}

bool FileExists(const DosMachine& dos, const std::string& path) {
  return !dos.Find(path, kAttrReadOnly | kAttrHidden | kAttrSystem).empty();
}

}  // namespace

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

int RunInstallChain(Session& session, const std::vector<std::string>& args) {
  DosMachine& dos = *session.dos;
  Interpreter& shell = *session.shell;
  Output& console = shell.console();
  CommandContext ctx{shell, dos, console, shell.keyboard()};

  const char destination =
      args.size() == 2 && !args[1].empty() ? DosUpper(args[1].substr(0, 1))[0] : 0;
  if (destination < 'A' || destination > 'Z') {
    // Not a chain at all: the installer says what is wrong with the arguments.
    std::string line = "ql____p";
    for (const std::string& a : args) line += " " + a;
    shell.RunBody(line, ctx, false);
    return shell.errorLevel();
  }
  AddInstallBatchDirectory(dos, destination);

  const std::string setTex = DriveFile(destination, "\\EMTEX\\SET_TEX.BAT");
  if (!dos.GetEnv("EMTEXDIR") && FileExists(dos, setTex)) {
    if (shell.StartBatchFile(setTex, {})) shell.RunUntilIdle();
    shell.setEcho(true);
  }

  const std::string batch = DriveFile(destination, "\\EMTEX\\BIN\\QLSETUP.BAT");
  if (FileExists(dos, batch)) {
    shell.StartBatchFile(batch, args, 0, "qlsetup");
    return shell.RunUntilIdle();
  }
  shell.RunBody("ql____p " + args[0] + " " + args[1], ctx, false);
  if (!FileExists(dos, batch)) return shell.errorLevel();
  // As if started from line 5 of the batch: "@echo off" has run.
  shell.setEcho(false);
  shell.StartBatchFile(batch, args, kInstallBatchReadOn, "qlsetup");
  return shell.RunUntilIdle();
}

}  // namespace ql
