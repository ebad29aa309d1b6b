#include "shell/unattended.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "dos/chain_handoff.h"
#include "dos/dos_name.h"
#include "host/process.h"

extern char** environ;

namespace ql {

namespace {

constexpr char kEverything[] = "everything";

}  // namespace

std::string UnattendedRequest::Asked() const {
  std::string out = "--install ";
  if (everything) return out + kEverything;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + names[i];
  return out;
}

std::string TakeInstallNames(const std::string& value, UnattendedRequest& request) {
  if (request.active()) return "is given twice; name every package in one, such as base,fonts";
  if (DosUpper(value) == DosUpper(std::string(kEverything))) {
    request.everything = true;
    return "";
  }
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; start <= value.size(); start = end + 1) {
    end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    const std::string name = value.substr(start, end - start);
    // The install list's names are its first two tokens, each at most 8
    // characters: anything else could never be chosen.
    if (name.empty()) return "needs package names separated by commas, such as base,fonts";
    if (name.size() > 8 || name.find_first_of(" \t.*?") != std::string::npos || name[0] == '-' ||
        name[0] == '+')
      return name + ": not a package name (the install list's names have 1 to 8 characters)";
    if (DosUpper(name) == DosUpper(std::string(kEverything)))
      return "everything stands alone: it installs everything on each disk";
    const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return DosUpper(n) == DosUpper(name);
    });
    if (!seen) names.push_back(name);
  }
  request.names = std::move(names);
  return "";
}

PlanDrives::PlanDrives(char destination) : destination_(DosUpper(destination)) {
  std::filesystem::create_directories(scratch_.path() / "EMTEX" / "BIN");
}

std::unique_ptr<HostDos> PlanDrives::Open(std::string& error) const {
  const std::string drive = handoff::ForDrive(handoff::kDrivePrefix, destination_) + "=";
  const std::string cwd = handoff::ForDrive(handoff::kCwdPrefix, destination_) + "=";
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind(drive, 0) == 0 || entry.rfind(cwd, 0) == 0 ||
        entry.rfind(std::string(handoff::kStateFile) + "=", 0) == 0)
      continue;
    entries.push_back(entry);
  }
  entries.push_back(drive + scratch_.path().string());
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return CreateHostDos(envp.data(), error, 0);
}

int KeysPipe(const std::string& keys) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  // A session's keys are a few bytes: they fit in the pipe before anyone reads.
  const bool written = WriteAll(ends[1], keys);
  close(ends[1]);
  if (!written) {
    close(ends[0]);
    return -1;
  }
  return ends[0];
}

}  // namespace ql
