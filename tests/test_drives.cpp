#include "tests/test_drives.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ql::test {

TestDrives::TestDrives(std::string_view letters) : letters_(letters) {
  for (char letter : letters_) {
    const std::string folder(1, letter);
    dir_.MakeDir(folder);
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    env_.push_back(std::string("QLSETUP_DRIVE_") + upper + "=" + (dir_.path() / folder).string());
  }
}

std::filesystem::path TestDrives::Drive(char letter) const {
  for (char own : letters_)
    if (std::toupper(static_cast<unsigned char>(own)) ==
        std::toupper(static_cast<unsigned char>(letter)))
      return dir_.path() / std::string(1, own);
  throw std::invalid_argument(std::string("no drive ") + letter);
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

ProcessResult TestDrives::Run(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input, const std::filesystem::path& cwd,
                              const std::vector<std::string>& extraEnv) const {
  std::vector<std::string> argv = {BinPath(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, Env(extraEnv), input, cwd.empty() ? path() : cwd);
}

}  // namespace ql::test
