#include "shell/archive_unpack.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/work_area.h"
#include "shell/archive_dos_names.h"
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

ArchiveOutcome UnpackArchive(DosMachine& dos, Output& out, const ArchiveRun& run) {
  ArchiveOutcome outcome;
  ArchiveResult& result = outcome.result;
  result.archive = run.archive;
  const std::string tool = run.kind == ProgramKind::Arj ? "arj" : "unzip";
  const int drive = DosUpper(run.target.substr(0, 1))[0] - 'A';
  std::string error;
  WorkArea* area = dos.WorkAreaOf(drive, error);
  const WorkFolder job(area ? area->NewFolder(error) : std::string());
  if (!job.ok()) {
    result.failure =
        "no room to unpack it on drive " + run.target.substr(0, 2) + " (" + error + ")";
    out.Line("Nothing installed from " + run.archive + ": " + result.failure);
    result.level = kCannotStartLevel;
    outcome.started = false;
    return outcome;
  }
  // Every drive's root, to show host paths in the tools' output as DOS paths.
  std::vector<std::pair<std::string, std::string>> roots;
  for (int d = 0; d < 26; ++d) {
    const std::string letter = std::string(1, static_cast<char>('A' + d)) + ":\\";
    if (!dos.DriveExists(d)) continue;
    if (const auto root = dos.Resolve(letter)) roots.emplace_back(root->hostPath, letter);
  }
  const ArchiverCall& call = run.call;
  // Names the move-in would only put in upper case are so in the archive
  // the tool gets, where that saves renaming them; its messages name the
  // archive as the script did.
  std::string archiveHost = run.archiveHost;
  std::optional<WorkFolder> named;
  if (ExtractsFiles(run.kind, call) && NameCaseIsFree(run.kind, call)) {
    std::string ignored;  // without room for a copy, the archive as it is
    named.emplace(area->NewFolder(ignored));
    const std::string copy =
        named->path() + "/" + std::filesystem::path(run.archiveHost).filename().string();
    if (named->ok() && WriteDosNamedCopy(run.kind, run.archiveHost, copy, run.target)) {
      archiveHost = copy;
      roots.emplace_back(copy, run.archive);
    }
  }
  ProcessSpec process;
  process.argv.push_back(run.hostProgram);
  if (run.kind == ProgramKind::Arj) process.argv.push_back(call.command);
  process.argv.insert(process.argv.end(), call.options.begin(), call.options.end());
  // arj asks before it makes a directory unless told not to, and at the
  // end of its input it fails. It unpacks into an empty directory of its
  // own here, so with nothing to answer, yes is the only answer; a -y of
  // the script's own stays as given (a second one would cancel it).
  if (run.kind == ProgramKind::Arj && run.keyless && !ArjYesGiven(call.options))
    process.argv.push_back("-y");
  process.argv.push_back(archiveHost);
  process.argv.insert(process.argv.end(), call.members.begin(), call.members.end());
  process.env = run.env;
  // Both tools take more switches from these, past every check above.
  for (const char* name : {"UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT", "ARJ_SW"})
    RemoveEnvEntry(process.env, name);
  process.cwd = job.path();
  process.in = run.in;
  const OutputRewriter rewriter(run.kind, roots, job.path());
  OutputPump pump(rewriter, out);
  const HostResult ran = RunHostProcess(process, pump.ForTool());
  pump.Finish();
  outcome.interrupted = ran.interrupted;
  if (!ran.started) {
    out.Line("Cannot run " + tool + ": " + ran.error);
    result.failure = "cannot run " + tool + ": " + ran.error;
    result.level = kCannotStartLevel;
    outcome.started = outcome.runnable = false;
    return outcome;
  }
  int code = ran.signal != 0 ? 128 + ran.signal : ran.exitCode;
  if (!IsWorkingCode(code)) {
    // The tool's own first word of the problem, else its exit code's.
    const std::string why = ReasonForExitCode(run.kind, code);
    result.failure = !pump.problem().empty() ? pump.problem()
                                             : tool + " ended with code " + std::to_string(code) +
                                                   (why.empty() ? "" : " (" + why + ")");
    out.Line("Nothing installed from " + run.archive + ": " + result.failure);
  } else if (ExtractsFiles(run.kind, call)) {
    const ArchiveSource source{run.kind, archiveHost};
    InstallReport report = InstallUnpacked(dos, job.path(), run.target, out, &source);
    result.installed = report.installed;
    result.skipped = std::move(report.skipped);
    out.Line(run.archive + ": " +
             CountText(static_cast<std::size_t>(result.installed), "file", "files") +
             " installed, " + std::to_string(result.skipped.size()) + " not installed");
    if (!result.skipped.empty()) code = std::max(code, 1);
  }
  result.level = code;
  return outcome;
}

int RunArchiveCommand(CommandContext& ctx, ProgramKind kind, const std::string& hostProgram,
                      std::string_view rest) {
  const std::string tool = kind == ProgramKind::Arj ? "arj" : "unzip";
  const int notFound = kind == ProgramKind::Arj ? kArjFatal : kUnzipNotFound;
  ArchiveRun run;
  run.kind = kind;
  run.hostProgram = hostProgram;
  run.call = ParseArchiverCall(kind, SplitArguments(rest));
  const ArchiverCall& call = run.call;
  if (!call.error.empty()) {
    ctx.out.Line(tool + ": " + call.error);
    return notFound;
  }
  const auto archives = FindArchives(ctx.dos, call.archive, kind);
  if (archives.empty()) {
    ctx.out.Line(tool + ": cannot find " + call.archive);
    return notFound;
  }
  run.target = CurrentDosDirectory(ctx.dos);
  if (!call.target.empty()) {
    const std::optional<std::string> made = TargetDirectory(ctx.dos, kind, call.target);
    if (!made) {
      ctx.out.Line(tool + ": cannot make the directory " + call.target);
      return notFound;
    }
    run.target = *made;
  }
  const ProgramInput input(ctx);
  run.in = input.fd();
  run.keyless = input.keyless();
  run.env = SessionEnvironment(ctx.dos);
  const bool extracts = ExtractsFiles(kind, call);

  int level = 0;
  const std::string archiveDir = SplitDosPath(call.archive).dir;
  for (const DosEntry& archive : archives) {
    run.archive = DosUpper(JoinDosPath(archiveDir, archive.name));
    if (const auto resolved = ctx.dos.Resolve(run.archive)) run.archive = resolved->dosPath;
    run.archiveHost = archive.hostPath;
    ArchiveOutcome outcome = UnpackArchive(ctx.dos, ctx.out, run);
    const int code = outcome.result.level;
    if (!outcome.started) {
      // A program that cannot run is no archive's result; no room to
      // unpack is.
      if (outcome.runnable)
        ctx.shell.RecordArchive(std::move(outcome.result));
      else
        ctx.shell.report().AddFailure(outcome.result.failure);
      return kCannotStartLevel;
    }
    if (extracts || !outcome.result.failure.empty())
      ctx.shell.RecordArchive(std::move(outcome.result));
    level = std::max(level, code);
    if (outcome.interrupted) {
      ctx.shell.Break();
      break;
    }
  }
  return level;
}

}  // namespace ql
