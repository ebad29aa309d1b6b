// Any DOS path or pattern against a real drive: no crash, and nothing ever
// resolves or matches outside the drive's root.
#include <unistd.h>

#include <fstream>
#include <string_view>

#include "dos/dos_machine.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Drive() {
  static const fs::path root = [] {
    const fs::path base = ql::fuzz::ScratchDir();
    const fs::path c = base / "c";
    fs::create_directories(c / "EMTEX" / "BIN");
    fs::create_directories(c / "disks" / "d1");
    fs::create_directories(base / "outside");
    std::ofstream(c / "QUILET01.INS") << "1 x\n";
    std::ofstream(c / "disks" / "d1" / "Fonts.ZIP") << "z";
    std::ofstream(base / "outside" / "SECRET.TXT") << "s";
    std::error_code ec;
    fs::create_directory_symlink(base / "outside", c / "OUT", ec);
    fs::create_symlink(base / "outside" / "SECRET.TXT", c / "LINK.TXT", ec);
    fs::create_symlink("/dev/zero", c / "ZERO.INS", ec);
    return c;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = Drive();
  ql::fuzz::EnvBlock env({"QLSETUP_DRIVE_C=" + root.string(), "QLSETUP_CWD_C=\\DISKS\\D1"});
  std::string error;
  auto machine = ql::DosMachine::FromEnvironment(env.get(), error);
  if (!machine) __builtin_trap();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line is a path to change to, the rest a path and a pattern.
  const size_t cut = input.find('\n');
  const std::string_view first = input.substr(0, cut);
  const std::string_view rest = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  machine->ChangeDirectory(first);
  for (std::string_view path : {first, rest}) {
    if (auto resolved = machine->Resolve(path)) {
      // A name that does not exist yet may stand over an entry DOS cannot
      // see (a link out of the drive); creating it must fail, so only its
      // place is checked.
      const bool inside = resolved->exists ? ql::fuzz::IsUnder(resolved->hostPath, root)
                                           : ql::fuzz::IsNewNameUnder(resolved->hostPath, root);
      if (!inside) __builtin_trap();
    }
    for (int mask : {0, 0x10, 0x16}) {
      for (const auto& entry : machine->Find(path, mask))
        if (!ql::fuzz::IsUnder(entry.hostPath, root)) __builtin_trap();
    }
  }
  if (!ql::fuzz::IsUnder(machine->ChildWorkingDirectory(), root)) __builtin_trap();
  return 0;
}
