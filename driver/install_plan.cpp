#include "driver/install_plan.h"

#include <cstring>

#include "dos/dos_name.h"
#include "driver/batch_preview.h"
#include "driver/run.h"
#include "media/read_install_list.h"
#include "media/run_context.h"
#include "term/scripted_display.h"

namespace ql {

namespace {

template <size_t N>
std::string Field(const char (&field)[N]) {
  std::string text(field, strnlen(field, N));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The body of the batch just written: what follows the header, up to the
// trailer, which the body's last line never reaches.
std::vector<std::string> BatchBody(Dos& dos, char dest) {
  constexpr size_t kHeaderLines = 6, kTrailerLines = 3;
  std::vector<std::string> lines;
  const std::string path = std::string(1, dest) + ":\\EMTEX\\BIN\\QLSETUP.BAT";
  TextFile* file = dos.OpenTextFile(path.c_str(), "r");
  if (!file) return lines;
  char line[256];
  while (file->ReadLine(line, sizeof line)) lines.push_back(Field(line));
  dos.CloseFile(file);
  if (lines.size() < kHeaderLines + kTrailerLines) return {};
  return {lines.begin() + kHeaderLines, lines.end() - kTrailerLines};
}

}  // namespace

DiskPlan PlanDisk(Dos& dos, char source, char dest, const std::vector<std::string>& names,
                  bool everything) {
  DiskPlan plan;
  source = DosUpper(source);
  dest = DosUpper(dest);
  ScriptedDisplay noKeys("");
  Console console(&noKeys);
  RunContext ctx(console, dos);
  try {
    StartRun(ctx, source, dest);
    ReadInstallList(ctx);
  } catch (const ProgramExit&) {
    plan.error = std::string(ctx.fatalMessage, strnlen(ctx.fatalMessage, sizeof ctx.fatalMessage));
    return plan;
  }
  const InstallList& list = ctx.installList;
  plan.diskId = std::string(list.diskId, 2);
  plan.title = Field(list.title);
  const int count = list.entryCount < kMaxEntries ? list.entryCount : kMaxEntries;
  for (int i = 1; i <= count; ++i) {
    const PackageEntry& entry = list.entries[i];
    const std::string archive = Field(entry.archiveName), script = Field(entry.scriptName);
    // The script name only names a script when it does not begin with "-".
    const bool isScript = !script.empty() && script[0] != '-';
    if (everything) {
      if (isScript || list.scriptsOnly)
        plan.skippedScripts.push_back(archive + " (" + DosUpper(isScript ? script : archive) +
                                      ".BAT)");
      continue;
    }
    for (const std::string& name : names) {
      const std::string wanted = DosUpper(name);
      if (DosUpper(archive) != wanted && !(isScript && DosUpper(script) == wanted)) continue;
      plan.choices.push_back(
          {static_cast<char>('A' + i - 1), name, Field(entry.description), {}, isScript});
      plan.found.push_back(name);
      break;
    }
  }
  // Install Everything is offered only where not every package is a script.
  if (everything && !list.scriptsOnly)
    plan.choices.push_back({'Y', "everything", "Install Everything on this disk", {}, false});
  for (PlannedChoice& choice : plan.choices) {
    plan.keys += choice.key;
    if (WriteInstallBatchForKey(dos, choice.key, source, dest).empty())
      choice.batchLines = BatchBody(dos, dest);
    // The body of a script: drive, root, the script, then the two lines it
    // never comes back to; without the script's file only those four.
    constexpr size_t kScriptBody = 5, kScriptLine = 3;
    if (choice.scriptTakesOver && choice.batchLines.size() == kScriptBody)
      choice.batchLines.resize(kScriptLine);
    else
      choice.scriptTakesOver = false;
  }
  plan.keys += 'Q';
  return plan;
}

std::string PlanText(const DiskPlan& plan) {
  if (!plan.error.empty()) return "  cannot be read: " + plan.error + "\n";
  std::string out = "  disk " + plan.diskId + ": " + plan.title + "\n";
  if (plan.choices.empty()) out += "  nothing to choose\n";
  for (const PlannedChoice& choice : plan.choices) {
    out += "  " + std::string(1, choice.key) + " " + choice.name + ": " + choice.description + "\n";
    for (const std::string& line : choice.batchLines) out += "      " + line + "\n";
    if (choice.scriptTakesOver)
      out += "    then the script goes on in place of the install batch\n";
  }
  for (const std::string& script : plan.skippedScripts)
    out += "  skipped by Install Everything (a package script): " + script + "\n";
  out += "  Q: Quit\n";
  return out;
}

}  // namespace ql
