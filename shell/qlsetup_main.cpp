// qlsetup: what typing "qlsetup <source> <destination>" at the DOS prompt
// does, on the host. A DOS session (drive map, DOS PATH with the
// destination's \EMTEX\BIN, COMSPEC naming qlcmd) that
//   - first calls the destination's \EMTEX\SET_TEX.BAT when it exists and
//     EMTEXDIR is not set, as a DOS user would have done before a later disk;
//   - then runs the destination's \EMTEX\BIN\QLSETUP.BAT with the two
//     arguments when it exists, or else enters the chain the first time:
//     starts the installer with them and reads on in the install batch it
//     wrote from byte 116, as if the installer had been started from its
//     fifth line.
// Exits with the last ERRORLEVEL: 4 after Quit, 2 after a failure, 128+N
// after an interrupt (the break key answered Y: 130; signal N) (a drive
// that is not mapped among them). With a queue of disks for a drive
// (--drive A=disk1.img,disk2.img) it does that once per disk, asking for the
// next after each session that ended with Quit. Every session ends with a
// summary of what it installed. --install NAME,... chooses by name instead
// of keys (driver/install_plan.h), --dry-run writes that plan. Long options
// (--drive, --cwd, --log, --plain, --install, --dry-run, --help, --version)
// may stand before or after the two arguments.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/program_start.h"
#include "dos/chain_handoff.h"
#include "dos/dos_name.h"
#include "driver/install_plan.h"
#include "host/held_signals.h"
#include "host/process.h"
#include "image/fat_image.h"
#include "qlsetup_info.h"
#include "shell/command_line.h"
#include "shell/disk_queue.h"
#include "shell/front_end.h"
#include "shell/host_process.h"
#include "shell/install_chain.h"
#include "shell/next_step.h"
#include "shell/output.h"
#include "shell/session.h"
#include "shell/session_log.h"
#include "shell/session_report.h"
#include "shell/unattended.h"
#include "term/line_display.h"

namespace {

// The summary goes to the screen a person reads: at a terminal that is the
// terminal, also when standard output is redirected (it still goes into
// the log); headless it is standard output.
void PrintSummary(const std::string& summary, ql::Output& console) {
  if (isatty(STDIN_FILENO) && !console.terminal()) {
    const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
      if (ql::Transcript* log = console.transcript()) log->Append(summary);
      ql::Output(tty).Write(summary);
      close(tty);
      return;
    }
  }
  console.Write(summary);
}

void PrintSummary(ql::Session& session) {
  PrintSummary(session.shell->report().Summary(), session.shell->console());
}

// The summary of a queue of disks: each disk's session as its own summary
// told it, under the disk's number and name.
std::string QueueSummary(const ql::DiskQueue& queue,
                         const std::vector<std::vector<std::string>>& sessions,
                         const std::vector<std::string>& where) {
  std::string out =
      "Summary of the queue of disks in drive " + std::string(1, queue.letter) + ":\r\n";
  for (size_t i = 0; i < sessions.size(); ++i) {
    out += "Disk " + std::to_string(i + 1) + " (" +
           std::filesystem::path(queue.disks[i]).filename().string() + "):\r\n";
    for (const std::string& line : sessions[i]) out += "  " + line + "\r\n";
  }
  if (sessions.size() < queue.disks.size())
    out += "Not inserted: " + std::to_string(queue.disks.size() - sessions.size()) + " of " +
           std::to_string(queue.disks.size()) + " disks\r\n";
  for (const std::string& line : where) out += line + "\r\n";
  return out;
}

// One disk's session: the chain run to its end on the drive map of this
// process's environment, the destination image written back unless it
// failed. The session (and the private folders of its images) is gone
// before a signal that ended it ends the process.
// What the summary names besides the session's own work.
struct SessionNotes {
  std::string dosboxConf;          // --dosbox-conf FILE
  std::string logPath;             // the log's file, when there is one
  std::vector<std::string> where;  // the last session's lines about them
};

int RunDiskSession(const ql::ParsedArguments& line, const ql::DriveOptions& drives,
                   ql::Transcript* log, std::vector<std::vector<std::string>>& summaries,
                   bool& allInstalled, SessionNotes& notes,
                   const ql::UnattendedSession* unattended) {
  ql::Session session;
  std::string error, warning;
  if (!ql::OpenSession(environ, session, error, warning, ql::DestinationDrives(line.operands))) {
    std::fprintf(stderr, "qlsetup: %s\n", drives.NameOptions(error).c_str());
    return 2;
  }
  if (!warning.empty()) std::fprintf(stderr, "qlsetup: %s\n", warning.c_str());
  if (const std::vector<std::string> missing = ql::UnmappedDrives(*session.dos, line.operands);
      !missing.empty()) {
    for (const std::string& why : missing) std::fprintf(stderr, "qlsetup: %s\n", why.c_str());
    std::fprintf(stderr, "Try 'qlsetup --help' for more information.\n");
    return 2;
  }
  session.shell->SetTranscript(log);
  if (unattended) {
    session.shell->SetInstallerKeys(unattended->keys);
    session.shell->report().SetUnattended(unattended->asked, unattended->choosesNothing);
    for (const std::string& note : unattended->notes) session.shell->report().AddNote(note);
  }
  int code = 2;
  try {
    code = ql::RunInstallChain(session, line.operands, [](const std::string& text) {
      std::fprintf(stderr, "qlsetup: %s\n", text.c_str());
    });
  } catch (const ql::SessionSignalled&) {
    session.shell->report().SetInterrupted();
    PrintSummary(session);
    throw;
  }
  // The break key ended the batch job: not a session that ended by itself.
  const bool interrupted = session.shell->report().Interrupted();
  if (interrupted) code = 128 + SIGINT;
  // A destination image gets the session's changes unless it failed or was
  // interrupted; a termination during the write-back leaves it as it was.
  // Where the files are, read before the write-back lets the image's tree go.
  std::vector<std::string> where;
  if (std::string why;
      code != 2 && !interrupted &&
      !ql::NoteDestination(*session.dos, line.operands, notes.dosboxConf, where, why))
    session.shell->report().AddFailure("--dosbox-conf: " + why);
  bool written = true;
  int signal = 0;
  if (code != 2 && !interrupted) {
    ql::HeldTerminations held;
    written = session.dos->CommitImages(error);
    signal = held.Take();
  }
  // The summary tells what came of it: nothing is installed that the image
  // did not get.
  const std::string note =
      code == 2 || interrupted ? session.dos->FailedImagesNote() : std::string();
  if (!written || !note.empty()) session.shell->report().SetNotWritten(written ? note : error);
  if (!written) where.clear();
  if (!notes.logPath.empty()) where.push_back("The log: " + notes.logPath);
  session.shell->report().SetWhereTheFilesAre(where);
  notes.where = std::move(where);
  PrintSummary(session);
  summaries.push_back(session.shell->report().Lines());
  allInstalled = allInstalled && session.shell->report().AllInstalled();
  if (!written || !note.empty())
    std::fprintf(stderr, "qlsetup: %s\n", (written ? note : error).c_str());
  if (signal) throw ql::SessionSignalled{signal};
  if (!written) return 2;
  ql::SaveStateForParent(session);
  return code;
}

// The plan for the disk now in the source drive, on the drive map of this
// process's environment.
ql::DiskPlan PlanThisDisk(const ql::UnattendedRequest& request,
                          const std::vector<std::string>& operands) {
  ql::DiskPlan plan;
  if (operands.size() != 2 || operands[0].empty() || operands[1].empty()) {
    plan.error = "qlsetup: Invalid number of arguments";
    return plan;
  }
  try {
    const ql::PlanDrives drives(operands[1][0]);
    std::string error;
    std::unique_ptr<ql::HostDos> dos = drives.Open(error);
    if (!dos) {
      plan.error = error;
      return plan;
    }
    return ql::PlanDisk(*dos, operands[0][0], operands[1][0], request.names, request.everything);
  } catch (const std::runtime_error& failed) {
    plan.error = failed.what();
  }
  return plan;
}

// Names asked for that no plan found, in the order asked.
std::string NotFound(const ql::UnattendedRequest& request, const std::set<std::string>& found) {
  std::string out;
  for (const std::string& name : request.names)
    if (!found.count(ql::DosUpper(name))) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// "Disk N (NAME) in drive L:", as the queue goes on without asking.
std::string DiskHeading(const std::optional<ql::DiskQueue>& queue, size_t i, char source) {
  if (!queue) return std::string("Disk in drive ") + source + ":";
  return "Disk " + std::to_string(i + 1) + " (" +
         std::filesystem::path(queue->disks[i]).filename().string() + ") in drive " +
         std::string(1, queue->letter) + ":";
}

// --dry-run: each disk's plan on standard output; nothing is written. 0
// when the run would install everything asked for, 1 when a name is on no
// disk, 2 when a disk cannot be read.
int DryRun(const ql::UnattendedRequest& request, const std::vector<std::string>& operands,
           const std::optional<ql::DiskQueue>& queue) {
  std::string out = "Plan of qlsetup " + request.Asked() + " (nothing is changed):\n";
  const size_t disks = queue ? queue->disks.size() : 1;
  std::set<std::string> found;
  bool unreadable = false;
  for (size_t i = 0; i < disks; ++i) {
    if (queue)
      setenv(ql::handoff::ForDrive(ql::handoff::kDrivePrefix, queue->letter).c_str(),
             queue->disks[i].c_str(), 1);
    const ql::DiskPlan plan = PlanThisDisk(request, operands);
    unreadable = unreadable || !plan.error.empty();
    for (const std::string& name : plan.found) found.insert(ql::DosUpper(name));
    const char source =
        operands.size() == 2 && !operands[0].empty() ? ql::DosUpper(operands[0][0]) : '?';
    out += DiskHeading(queue, i, source) + "\n" + ql::PlanText(plan);
  }
  const std::string missing = NotFound(request, found);
  if (!missing.empty()) out += "Not on any disk: " + missing + "\n";
  std::fputs(out.c_str(), stdout);
  return unreadable ? 2 : missing.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  ql::ProgramStart start(ql::ThisProgram(), {.withQueue = true, .longOptionsAmongOperands = true});
  ql::OptionParser& parser = start.parser();
  std::string logPath;
  parser.Add("--log", true, [&logPath](const std::string& value) {
    if (value.empty()) return std::string("needs a file name");
    logPath = value;
    return std::string();
  });
  bool noLog = false;
  parser.Add("--no-log", false, [&noLog](const std::string&) {
    noLog = true;
    return std::string();
  });
  SessionNotes notes;
  parser.Add("--dosbox-conf", true, [&notes](const std::string& value) {
    if (value.empty()) return std::string("needs a file name");
    notes.dosboxConf = value;
    return std::string();
  });
  ql::UnattendedRequest unattended;
  parser.Add("--install", true, [&unattended](const std::string& value) {
    return ql::TakeInstallNames(value, unattended);
  });
  parser.Add("--dry-run", false, [&unattended](const std::string&) {
    unattended.dryRun = true;
    return std::string();
  });
  bool plain = false;
  parser.Add("--plain", false, [&plain](const std::string&) {
    plain = true;
    return std::string();
  });
  if (const std::optional<int> code = start.Parse(argc, argv)) return *code;
  const ql::ParsedArguments& line = start.line();
  const ql::DriveOptions& drives = start.drives();
  if (unattended.dryRun && !unattended.active()) {
    std::fputs(parser.UsageError("--dry-run shows the plan of an --install").c_str(), stderr);
    return 2;
  }
  if (const auto hint = ql::HostPathArguments({argv + 1, argv + argc}, line.operands, drives)) {
    std::fputs(hint->c_str(), stderr);
    return 2;
  }
  // The installer and this program's own output both read it.
  if (plain) setenv(ql::kPlainVariable, "1", 1);
  // Without --log, the log goes where the state of the user's programs goes;
  // one that cannot be made there costs the log only.
  const bool defaultLog = logPath.empty() && !noLog;
  if (noLog) logPath.clear();
  if (std::string error; defaultLog) {
    logPath = ql::NewDefaultLogPath(error);
    if (logPath.empty() && !error.empty())
      std::fprintf(stderr, "qlsetup: no log: %s\n", error.c_str());
  }
  ql::Transcript log;
  if (std::string error; !logPath.empty() && !log.Open(logPath, error)) {
    if (!defaultLog) {
      std::fprintf(stderr, "qlsetup: --log: %s\n", error.c_str());
      return 2;
    }
    std::fprintf(stderr, "qlsetup: no log: %s\n", error.c_str());
    logPath.clear();
  }
  notes.logPath = logPath;

  // A queue of disks: after a session that ended with Quit, the next disk
  // in the same drive, until the queue ends, Q or a failure.
  const std::optional<ql::DiskQueue>& queue = drives.Queue();
  const size_t disks = queue ? queue->disks.size() : 1;
  if (queue && line.operands.size() == 2 && !line.operands[1].empty()) {
    const char destination = static_cast<char>(std::toupper(line.operands[1][0]));
    const char* host =
        std::getenv(ql::handoff::ForDrive(ql::handoff::kDrivePrefix, destination).c_str());
    if (const std::string both = ql::QueueMeetsDestination(*queue, destination, host ? host : "");
        !both.empty()) {
      std::fprintf(stderr, "qlsetup: %s\n", both.c_str());
      return 2;
    }
  }
  if (const auto shared = ql::SharedDrivePaths(ql::MappedDrives(drives))) {
    std::fprintf(stderr, "qlsetup: %s\n", shared->c_str());
    return 2;
  }
  if (unattended.dryRun) return DryRun(unattended, line.operands, queue);
  if (std::string note, error; !ql::MakeMissingDestination(drives, line.operands, note, error)) {
    std::fprintf(stderr, "qlsetup: %s\n", error.c_str());
    return 2;
  } else if (!note.empty()) {
    std::fprintf(stderr, "qlsetup: %s\n", note.c_str());
  }
  if (unattended.active()) {
    ql::Output console(STDOUT_FILENO);
    if (!logPath.empty()) console.SetTranscript(&log);
    console.Write("qlsetup " + unattended.Asked() + ": unattended, choosing by name\r\n");
  }
  int code = 2;
  bool allInstalled = true;
  std::vector<std::vector<std::string>> summaries;
  std::set<std::string> found;  // --install's names on some disk, upper case
  try {
    for (size_t i = 0; i < disks; ++i) {
      if (i > 0 && unattended.active()) {
        ql::Output console(STDOUT_FILENO);
        if (!logPath.empty()) console.SetTranscript(&log);
        console.Write("\r\n" + DiskHeading(queue, i, queue->letter) + " " + unattended.Asked() +
                      "\r\n");
      } else if (i > 0) {
        const std::optional<char> key =
            ql::AskForDisk(static_cast<int>(i) + 1, queue->disks[i], queue->letter, STDIN_FILENO,
                           STDOUT_FILENO, logPath.empty() ? nullptr : &log);
        if (key == ql::kBreakKey) code = 128 + SIGINT;
        if (!key || *key == 'q' || *key == 'Q' || *key == ql::kBreakKey) break;
      }
      if (i > 0)
        setenv(ql::handoff::ForDrive(ql::handoff::kDrivePrefix, queue->letter).c_str(),
               queue->disks[i].c_str(), 1);
      ql::UnattendedSession planned;
      if (unattended.active()) {
        const ql::DiskPlan plan = PlanThisDisk(unattended, line.operands);
        for (const std::string& name : plan.found) found.insert(ql::DosUpper(name));
        for (const std::string& script : plan.skippedScripts)
          planned.notes.push_back("not run: " + script +
                                  ", a package script, which Install Everything leaves out");
        planned.asked = unattended.Asked();
        planned.choosesNothing = plan.error.empty() && plan.choices.empty();
        // No keys to give (a disk the installer cannot read) is still no
        // keyboard: the installer fails on its own, or finds no key.
        planned.keys = ql::KeysPipe(plan.error.empty() ? plan.keys : std::string());
        if (planned.keys < 0) {
          std::fprintf(stderr, "qlsetup: --install: cannot pass the keys to the installer\n");
          code = 2;
          break;
        }
      }
      code = RunDiskSession(line, drives, logPath.empty() ? nullptr : &log, summaries, allInstalled,
                            notes, unattended.active() ? &planned : nullptr);
      if (planned.keys >= 0) close(planned.keys);
      if (code != 4) break;
    }
    if (queue && !summaries.empty()) {
      ql::Output console(STDOUT_FILENO);
      if (!logPath.empty()) console.SetTranscript(&log);
      PrintSummary("\r\n" + QueueSummary(*queue, summaries, notes.where), console);
    }
    // A name may be on a disk not inserted yet: only a session that saw
    // every disk can say it is on none.
    if (const std::string missing = NotFound(unattended, found);
        unattended.active() && summaries.size() == disks && !missing.empty()) {
      allInstalled = false;
      ql::Output console(STDOUT_FILENO);
      if (!logPath.empty()) console.SetTranscript(&log);
      PrintSummary("Not installed: " + missing + ": on no disk of the session\r\n", console);
    }
    return ql::FrontEndExitCode({code, allInstalled});
  } catch (const ql::SessionSignalled& ended) {
    return ql::EndBySignal(ended.signal);
  }
}
