// Any batch line, expanded as the interpreter expands a batch's lines and
// then run, on real drives: no crash, no host shell ever started (only the
// installer, arj and unzip may run), nothing written outside the drives.
//
// The line runs as typed at the prompt after expansion, not from a batch
// file of its own: a batch that starts itself again ("%0") would loop for
// ever, as on DOS, which is no finding.
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

#include "dos/dos_machine.h"
#include "fuzz/fuzz_support.h"
#include "host/process.h"
#include "shell/expand.h"
#include "shell/host_process.h"
#include "shell/interpreter.h"
#include "shell/program_table.h"

namespace {

namespace fs = std::filesystem;

// Where a child that tried a forbidden program leaves its name; set up
// before any input, so the child only makes async-signal-safe calls.
char g_marker[4096];
bool g_setUp = false;  // while the drives are first made, zip and arj may run

bool Allowed(const char* path) {
  if (!g_setUp) return true;
  const char* base = std::strrchr(path, '/');
  base = base ? base + 1 : path;
  return std::strcmp(base, "arj") == 0 || std::strcmp(base, "unzip") == 0 ||
         std::strcmp(base, "ql____p") == 0;
}

void Forbidden(const char* what) {
  const int fd = open(g_marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, what, std::strlen(what));
    (void)!write(fd, "\n", 1);
    close(fd);
  }
}

}  // namespace

// Every way of starting a program passes here. The interpreter forks and
// calls execve; the others are never used by it, so any call is a finding.
extern "C" int execve(const char* path, char* const argv[], char* const envp[]) {
  if (!Allowed(path)) {
    Forbidden(path);
    _exit(127);
  }
  return static_cast<int>(syscall(SYS_execve, path, argv, envp));
}
extern "C" int system(const char*) {
  __builtin_trap();
}
extern "C" FILE* popen(const char*, const char*) {
  __builtin_trap();
}
extern "C" int posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*,
                           const posix_spawnattr_t*, char* const[], char* const[]) {
  __builtin_trap();
}
extern "C" int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*,
                            const posix_spawnattr_t*, char* const[], char* const[]) {
  __builtin_trap();
}
extern "C" int execvp(const char*, char* const[]) {
  __builtin_trap();
}
extern "C" int execv(const char*, char* const[]) {
  __builtin_trap();
}

namespace {

void Put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs a host program during set-up; its result does not matter.
void Tool(const fs::path& cwd, std::vector<std::string> argv) {
  ql::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.env = ql::CurrentEnvironment();
  spec.cwd = cwd.string();
  spec.in = spec.out = spec.err = ql::ProcessSpec::kNullDevice;
  ql::RunProcess(spec);
}

struct Drives {
  fs::path base, a, c, outside, here, pristine;
};

// The drives as every input finds them, kept in "pristine" and copied.
const Drives& SetUp() {
  static const Drives drives = [] {
    Drives d;
    d.base = ql::fuzz::ScratchDir();
    d.a = d.base / "a";
    d.c = d.base / "c";
    d.outside = d.base / "outside";
    d.here = d.base / "here";
    d.pristine = d.base / "pristine";
    const fs::path pa = d.pristine / "a", pc = d.pristine / "c";
    Put(pa / "QUILET01.INS",
        "1  Quillet disk 1\r\nbase     -        Base\r\nfonts    -        Fonts\r\n"
        "envtools setup    Tools\r\n");
    Put(pa / "SETUP.BAT", "@echo off\r\necho setup %1 %2\r\nif errorlevel 1 goto end\r\n:end\r\n");
    Put(pa / "DESCRIPT.ION", "base  the base\r\n");
    Put(pa / "src" / "emtex" / "bin" / "tex.exe", "tex");
    Tool(pa / "src", {"/usr/bin/zip", "-q", "-r", "../BASE.ZIP", "emtex"});
    Tool(pa / "src", {"/usr/bin/arj", "a", "-r", "-y", "../FONTS.ARJ", "emtex"});
    fs::remove_all(pa / "src");
    Put(pc / "EMTEX" / "BIN" / "QLSETUP.BAT",
        "@echo off\r\nrem Quillet installation batch\r\nrem will be overwritten at EACH call\r\n"
        "rem of ql____p.exe\r\nql____p %1 %2\r\nif errorlevel 1 goto end\r\ngoto end\r\n"
        "rem --- end of qlsetup.bat ---\r\n:end\r\n");
    Put(pc / "EMTEX" / "SET_TEX.BAT", "set EMTEXDIR=C:\\EMTEX\r\n");
    Put(pc / "DISKS" / "D1" / "README.TXT", "readme\r\n");
    Put(d.outside / "SECRET.TXT", "secret");
    fs::create_directory_symlink(d.outside, pc / "OUT");
    fs::create_symlink(d.outside / "SECRET.TXT", pc / "LINK.TXT");
    fs::create_symlink("/dev/zero", pc / "ZERO.TXT");
    fs::create_directories(d.here);
    std::snprintf(g_marker, sizeof g_marker, "%s", (d.base / "forbidden").c_str());
    g_setUp = true;
    // The interpreter's own working directory: nothing may land there.
    if (chdir(d.here.c_str()) != 0) __builtin_trap();
    return d;
  }();
  return drives;
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    out.push_back(it->path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Drives& d = SetUp();
  static const std::vector<std::string> outsideBefore = Listing(d.outside);
  static const std::vector<std::string> baseBefore = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d.base)) names.push_back(e.path().string());
    names.push_back(d.a.string());
    names.push_back(d.c.string());
    std::sort(names.begin(), names.end());
    return names;
  }();
  for (const fs::path& drive : {d.a, d.c}) {
    std::error_code ec;
    fs::remove_all(drive, ec);
    fs::copy(d.pristine / drive.filename(), drive,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  }

  // One batch line, as the batch reader gives it: up to its line feed,
  // carriage returns dropped, at most 1024 bytes.
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find('\n'));
  std::erase(line, '\r');
  if (line.size() > 1024) line.resize(1024);

  ql::fuzz::EnvBlock env({"QLSETUP_DRIVE_A=" + d.a.string(), "QLSETUP_DRIVE_C=" + d.c.string(),
                          "QLSETUP_CWD_C=\\DISKS\\D1", "QLSETUP_PATH=C:\\EMTEX\\BIN;A:\\",
                          "PATH=/usr/bin:/bin", "EMTEXDIR=C:\\EMTEX"});
  std::string error, warning;
  auto machine = ql::DosMachine::FromEnvironment(env.get(), error);
  if (!machine) __builtin_trap();
  machine->SelectDrive(2);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  {
    // The real installer, beside this program, as in a session.
    ql::ProgramTable programs =
        ql::ProgramTable::Build(ql::SelfDirectory() + "/ql____p", "", warning);
    ql::Interpreter shell(*machine, std::move(programs), null, null);
    ql::BatchArgs args;
    args.words = {"C:\\EMTEX\\BIN\\QLSETUP.BAT", "a", "c"};
    const std::string expanded = ql::ExpandBatchLine(
        line, args, [&](std::string_view name) { return machine->GetEnv(name); });
    shell.RunCommandLine(expanded);
  }
  close(null);

  if (fs::exists(g_marker)) __builtin_trap();  // a program other than ours was started
  if (Listing(d.outside) != outsideBefore) __builtin_trap();
  if (Slurp(d.outside / "SECRET.TXT") != "secret") __builtin_trap();
  if (!fs::is_empty(d.here)) __builtin_trap();
  std::vector<std::string> base;
  for (const auto& e : fs::directory_iterator(d.base)) base.push_back(e.path().string());
  std::sort(base.begin(), base.end());
  if (base != baseBefore) __builtin_trap();
  if (!ql::fuzz::IsUnder(machine->ChildWorkingDirectory(), d.a) &&
      !ql::fuzz::IsUnder(machine->ChildWorkingDirectory(), d.c))
    __builtin_trap();
  return 0;
}
