// Any bytes as an install-list file: no crash, no undefined behaviour, every
// field within its size, at most 11 entries, the same result twice.
#include <cstring>
#include <fstream>

#include "dos/host_dos.h"
#include "fuzz/fuzz_support.h"
#include "media/read_install_list.h"
#include "media/run_context.h"

namespace {

ql::InstallList ReadOnce(const uint8_t* data, size_t size) {
  const auto& dir = ql::fuzz::ScratchDir();
  std::filesystem::create_directories(dir / "a");
  {
    std::ofstream out(dir / "a" / "QUILET01.INS", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ql::fuzz::EnvBlock env({"QLSETUP_DRIVE_A=" + (dir / "a").string()});
  std::string error;
  auto dos = ql::CreateHostDos(env.get(), error);
  if (!dos) __builtin_trap();
  ql::Console console;
  ql::RunContext ctx(console, *dos);
  dos->SelectDrive(0);
  std::strcpy(ctx.sourceDir, "A:\\");
  try {
    ql::ReadInstallList(ctx);
    dos->ExitProgram(0);
  } catch (const ql::ProgramExit&) {
  }
  return ctx.installList;
}

void CheckField(const char* field, size_t capacity, size_t limit) {
  const size_t length = strnlen(field, capacity);
  if (length >= capacity || length > limit) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ql::InstallList first = ReadOnce(data, size);
  if (first.entryCount < 0 || first.entryCount > ql::kMaxEntries) __builtin_trap();
  CheckField(first.title, sizeof first.title, 79);
  for (const auto& entry : first.entries) {
    CheckField(entry.archiveName, sizeof entry.archiveName, 8);
    CheckField(entry.scriptName, sizeof entry.scriptName, 8);
    CheckField(entry.description, sizeof entry.description, 79);
  }
  if (std::strcmp(first.entries[12].archiveName, "*") != 0) __builtin_trap();
  const ql::InstallList second = ReadOnce(data, size);
  if (std::memcmp(&first, &second, sizeof first) != 0) __builtin_trap();
  return 0;
}
