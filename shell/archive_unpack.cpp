#include "shell/archive_unpack.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/work_area.h"
#include "shell/archive_move_in.h"
#include "shell/archiver_call.h"
#include "shell/archiver_output.h"
#include "shell/command_line.h"
#include "shell/host_process.h"
#include "shell/program_launcher.h"

namespace ql {

namespace {

// The target directory, made when missing as the tools do: arj makes its
// base directory with every missing parent, unzip the last part of -d only.
// Confined to the drive; new names in upper case. nullopt when it cannot be.
std::optional<std::string> TargetDirectory(DosMachine& dos, ProgramKind kind,
                                           const std::string& path) {
  const auto strip = [](std::string p) {  // "NAME\" is NAME, but "C:\" stays
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/') && p[p.size() - 2] != ':')
      p.pop_back();
    return p;
  };
  std::string at = strip(path);
  std::vector<std::string> missing;  // names to make, the deepest first
  for (;;) {
    const std::optional<ResolvedPath> resolved = dos.Resolve(at);
    if (resolved && resolved->exists) {
      if (!(resolved->attributes & kAttrDirectory)) return std::nullopt;
      at = resolved->dosPath;
      break;
    }
    const DosPathParts parts = SplitDosPath(at);
    if (parts.name.empty() || parts.name == "." || parts.name == ".." ||
        (kind != ProgramKind::Arj && !missing.empty()))
      return std::nullopt;
    missing.push_back(parts.name);
    at = parts.dir.empty() ? "." : strip(parts.dir);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    at = JoinDosPath(at, *it);
    if (dos.MakeDirectory(at) != 0) return std::nullopt;
  }
  const std::optional<ResolvedPath> made = dos.Resolve(at);
  if (!made || !made->exists || !(made->attributes & kAttrDirectory)) return std::nullopt;
  return made->dosPath;
}

std::vector<DosEntry> FindArchives(const DosMachine& dos, const std::string& archive,
                                   ProgramKind kind) {
  auto found = dos.Find(archive, kAttrReadOnly);
  if (found.empty() && !HasDosWildcard(archive) &&
      SplitDosPath(archive).name.find('.') == std::string::npos)
    found = dos.Find(archive + (kind == ProgramKind::Arj ? ".ARJ" : ".ZIP"), kAttrReadOnly);
  return found;
}

std::string CurrentDosDirectory(const DosMachine& dos) {
  const int drive = dos.CurrentDrive();
  return std::string(1, static_cast<char>('A' + drive)) + ":\\" + dos.CurrentDirectory(drive);
}

std::string CountText(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunArchiveCommand(CommandContext& ctx, ProgramKind kind, const std::string& hostProgram,
                      std::string_view rest) {
  const std::string tool = kind == ProgramKind::Arj ? "arj" : "unzip";
  const int notFound = kind == ProgramKind::Arj ? kArjFatal : kUnzipNotFound;
  const ArchiverCall call = ParseArchiverCall(kind, SplitArguments(rest));
  if (!call.error.empty()) {
    ctx.out.Line(tool + ": " + call.error);
    return notFound;
  }
  const auto archives = FindArchives(ctx.dos, call.archive, kind);
  if (archives.empty()) {
    ctx.out.Line(tool + ": cannot find " + call.archive);
    return notFound;
  }
  std::string target = CurrentDosDirectory(ctx.dos);
  if (!call.target.empty()) {
    const std::optional<std::string> made = TargetDirectory(ctx.dos, kind, call.target);
    if (!made) {
      ctx.out.Line(tool + ": cannot make the directory " + call.target);
      return notFound;
    }
    target = *made;
  }
  const int drive = DosUpper(target.substr(0, 1))[0] - 'A';
  const ProgramInput input(ctx);
  const bool extracts = ExtractsFiles(kind, call);
  // Every drive's root, to show host paths in the tools' output as DOS paths.
  std::vector<std::pair<std::string, std::string>> roots;
  for (int d = 0; d < 26; ++d) {
    const std::string letter = std::string(1, static_cast<char>('A' + d)) + ":\\";
    if (!ctx.dos.DriveExists(d)) continue;
    if (const auto root = ctx.dos.Resolve(letter)) roots.emplace_back(root->hostPath, letter);
  }

  int level = 0;
  const std::string archiveDir = SplitDosPath(call.archive).dir;
  for (const DosEntry& archive : archives) {
    ArchiveResult result;
    result.archive = DosUpper(JoinDosPath(archiveDir, archive.name));
    if (const auto resolved = ctx.dos.Resolve(result.archive)) result.archive = resolved->dosPath;
    const std::string& shown = result.archive;
    std::string error;
    WorkArea* area = ctx.dos.WorkAreaOf(drive, error);
    const WorkFolder job(area ? area->NewFolder(error) : std::string());
    if (!job.ok()) {
      result.failure = "no room to unpack it on drive " + target.substr(0, 2) + " (" + error + ")";
      ctx.out.Line("Nothing installed from " + shown + ": " + result.failure);
      result.level = kCannotStartLevel;
      ctx.shell.RecordArchive(std::move(result));
      return kCannotStartLevel;
    }
    ProcessSpec process;
    process.argv.push_back(hostProgram);
    if (kind == ProgramKind::Arj) process.argv.push_back(call.command);
    process.argv.insert(process.argv.end(), call.options.begin(), call.options.end());
    // arj asks before it makes a directory unless told not to, and at the
    // end of its input it fails. It unpacks into an empty directory of its
    // own here, so with nothing to answer, yes is the only answer; a -y of
    // the script's own stays as given (a second one would cancel it).
    if (kind == ProgramKind::Arj && input.keyless() && !ArjYesGiven(call.options))
      process.argv.push_back("-y");
    process.argv.push_back(archive.hostPath);
    process.argv.insert(process.argv.end(), call.members.begin(), call.members.end());
    process.env = SessionEnvironment(ctx.dos);
    // Both tools take more switches from these, past every check above.
    for (const char* name : {"UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT", "ARJ_SW"})
      RemoveEnvEntry(process.env, name);
    process.cwd = job.path();
    process.in = input.fd();
    const OutputRewriter rewriter(kind, roots, job.path());
    OutputPump pump(rewriter, ctx.out);
    const HostResult ran = RunHostProcess(process, pump.ForTool());
    pump.Finish();
    if (!ran.started) {
      ctx.out.Line("Cannot run " + tool + ": " + ran.error);
      return kCannotStartLevel;
    }
    int code = ran.signal != 0 ? 128 + ran.signal : ran.exitCode;
    if (!IsWorkingCode(code)) {
      // The tool's own first word of the problem, else its exit code's.
      const std::string why = ReasonForExitCode(kind, code);
      result.failure = !pump.problem().empty() ? pump.problem()
                                               : tool + " ended with code " + std::to_string(code) +
                                                     (why.empty() ? "" : " (" + why + ")");
      ctx.out.Line("Nothing installed from " + shown + ": " + result.failure);
    } else if (extracts) {
      InstallReport report = InstallUnpacked(ctx.dos, job.path(), target, ctx.out);
      result.installed = report.installed;
      result.skipped = std::move(report.skipped);
      ctx.out.Line(shown + ": " +
                   CountText(static_cast<std::size_t>(result.installed), "file", "files") +
                   " installed, " + std::to_string(result.skipped.size()) + " not installed");
      if (!result.skipped.empty()) code = std::max(code, 1);
    }
    result.level = code;
    if (extracts || !result.failure.empty()) ctx.shell.RecordArchive(std::move(result));
    level = std::max(level, code);
    if (ran.interrupted) {
      ctx.shell.Break();
      break;
    }
  }
  return level;
}

}  // namespace ql
