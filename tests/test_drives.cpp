#include "tests/test_drives.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ql::test {

TestDrives::TestDrives(std::string_view letters) {
  for (char letter : letters) Map(letter, std::string(1, letter));
}

void TestDrives::Map(char letter, const std::string& folder) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  dir_.MakeDir(folder);
  folders_[upper] = folder;
  Set(std::string("QLSETUP_DRIVE_") + upper + "=" + (dir_.path() / folder).string());
}

std::filesystem::path TestDrives::Drive(char letter) const {
  const auto it =
      folders_.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  if (it == folders_.end()) throw std::invalid_argument(std::string("no drive ") + letter);
  return dir_.path() / it->second;
}

void SetEnvEntry(std::vector<std::string>& env, const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('=') + 1);
  std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
  env.push_back(entry);
}

void TestDrives::Set(const std::string& entry) {
  SetEnvEntry(env_, entry);
}

std::vector<std::string> TestDrives::Env(const std::vector<std::string>& extra) const {
  std::vector<std::string> env = env_;
  for (const std::string& entry : extra) SetEnvEntry(env, entry);
  return env;
}

std::unique_ptr<Dos> TestDrives::MakeDos(const std::vector<std::string>& extra) const {
  return HostDosFor(Env(extra));
}

std::unique_ptr<DosMachine> TestDrives::MakeMachine(const std::vector<std::string>& extra) const {
  std::vector<std::string> entries = Env(extra);
  std::vector<char*> envp;
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string error;
  std::unique_ptr<DosMachine> machine = DosMachine::FromEnvironment(envp.data(), error);
  if (!machine) throw std::runtime_error(error);
  return machine;
}

ProcessResult TestDrives::Run(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input, const std::filesystem::path& cwd,
                              const std::vector<std::string>& extraEnv) const {
  std::vector<std::string> argv = {BinPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, Env(extraEnv), input, cwd.empty() ? path() : cwd);
}

}  // namespace ql::test
