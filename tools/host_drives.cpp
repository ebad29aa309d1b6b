#include "tools/host_drives.h"

#include <cctype>

#include "dos/chain_handoff.h"
#include "dos/dos_machine.h"
#include "dos/dos_name.h"
#include "dos/host_dos.h"

namespace ql {
namespace {

// A null-terminated NAME=VALUE array over strings that outlive it.
std::vector<char*> Pointers(std::vector<std::string>& entries) {
  std::vector<char*> env;
  for (std::string& e : entries) env.push_back(e.data());
  env.push_back(nullptr);
  return env;
}

}  // namespace

void HostDrives::Map(char letter, const std::filesystem::path& folder) {
  const char upper = DosUpper(letter);
  variables_[handoff::ForDrive(handoff::kDrivePrefix, upper)] =
      std::filesystem::absolute(folder).string();
}

void HostDrives::Set(const std::string& name, const std::string& value) {
  variables_[name] = value;
}

std::vector<std::string> HostDrives::Environment() const {
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables_) entries.push_back(name + "=" + value);
  return entries;
}

std::unique_ptr<Dos> HostDrives::CreateDos(std::string& error) const {
  std::vector<std::string> entries = Environment();
  std::vector<char*> env = Pointers(entries);
  return CreateHostDos(env.data(), error);
}

std::unique_ptr<DosMachine> HostDrives::Machine() const {
  std::vector<std::string> entries = Environment();
  std::vector<char*> env = Pointers(entries);
  std::string error;
  return DosMachine::FromEnvironment(env.data(), error);
}

std::filesystem::path HostDrives::HostPath(std::string_view dosPath) const {
  const std::unique_ptr<DosMachine> machine = Machine();
  if (!machine) return {};
  const std::optional<ResolvedPath> found = machine->Resolve(dosPath);
  return found && found->exists ? std::filesystem::path(found->hostPath) : std::filesystem::path();
}

std::vector<std::filesystem::path> HostDrives::HostPaths(std::string_view pattern) const {
  const std::unique_ptr<DosMachine> machine = Machine();
  std::vector<std::filesystem::path> found;
  if (!machine) return found;
  for (const DosEntry& entry : machine->Find(pattern, kAttrReadOnly))
    found.emplace_back(entry.hostPath);
  return found;
}

}  // namespace ql
