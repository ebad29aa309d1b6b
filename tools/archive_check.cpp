#include "tools/archive_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "batch/install_batch.h"
#include "dos/dos_machine.h"
#include "dos/dos_name.h"
#include "dos/work_area.h"
#include "host/process.h"
#include "host/temp_folder.h"
#include "shell/archive_unpack.h"
#include "shell/command_line.h"
#include "shell/program_launcher.h"

namespace ql {

std::vector<Finding> CheckArchive(const std::filesystem::path& hostPath,
                                  const std::filesystem::path& drive) {
  std::vector<Finding> findings;
  const std::string file = hostPath.string();
  const bool zip = DosUpper(hostPath.extension().string()) == ".ZIP";
  const ProgramKind kind = zip ? ProgramKind::Unzip : ProgramKind::Arj;
  const char* hostSearch = std::getenv("PATH");
  const std::optional<std::string> program =
      FindHostProgram(zip ? kUnzipCommand : kArjCommand, hostSearch ? hostSearch : "/usr/bin:/bin");
  if (!program) return findings;  // nothing to ask: the disk check says so elsewhere

  // A check that cannot run says so: it found nothing, which is not "clean".
  const auto notChecked = [&](const std::string& why) {
    findings.push_back({file, 0, "archive-not-checked", "not unpacked to check it: " + why});
    return findings;
  };
  const WorkFolder scratch(MakeTemporaryFolder("qlcheck"));
  if (!scratch.ok())
    return notChecked("no scratch folder (" + std::string(std::strerror(errno)) + ")");
  const std::string target = drive.empty() ? scratch.path() + "/c" : drive.string();
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  // The archive's folder as drive A:, the scratch drive as C:.
  std::vector<std::string> env = {
      "QLSETUP_DRIVE_A=" + std::filesystem::absolute(hostPath).parent_path().string(),
      "QLSETUP_DRIVE_C=" + target, "TMPDIR=" + scratch.path()};
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string error;
  const std::unique_ptr<DosMachine> dos = DosMachine::FromEnvironment(envp.data(), error);
  if (!dos) return notChecked(error);

  // The line the install batch writes for the archive.
  const std::string archive = "A:\\" + hostPath.filename().string();
  ArchiveRun run;
  run.kind = kind;
  run.hostProgram = *program;
  run.call = ParseArchiverCall(
      kind, SplitArguments(std::string(zip ? kUnzipSwitches : kArjSwitches) + " " + archive));
  run.archiveHost = std::filesystem::absolute(hostPath).string();
  run.archive = DosUpper(archive);
  run.target = "C:\\";
  run.env = SessionEnvironment(*dos);
  const int in = OpenRetrying("/dev/null", O_RDWR);
  run.in = in;
  run.keyless = true;
  Output out(in);  // the tool's lines and the installer's are not shown
  const ArchiveOutcome outcome = UnpackArchive(*dos, out, run);
  if (in >= 0) close(in);
  if (!outcome.runnable) return notChecked(*program + " could not be started");
  if (!outcome.result.failure.empty()) {
    findings.push_back(
        {file, 0, "damaged-archive", "nothing installed: " + ShownName(outcome.result.failure)});
    return findings;
  }
  for (const SkippedEntry& entry : outcome.result.skipped)
    findings.push_back({file, 0, "entry-not-installed",
                        "the entry " + Quote(entry.stored.empty() ? entry.name : entry.stored) +
                            " is not installed: " + entry.reason});
  return findings;
}

}  // namespace ql
