#include "shell/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "dos/dos_name.h"
#include "dos/dos_write.h"
#include "host/process.h"
#include "shell/command_line.h"

namespace ql {

namespace fs = std::filesystem;

bool CommandWords::Has(std::string_view sw) const {
  return std::find(switches.begin(), switches.end(), sw) != switches.end();
}

CommandWords SplitCommandWords(std::string_view args) {
  CommandWords words;
  for (std::string& word : SplitArguments(args)) {
    // "a.txt/v" is a name followed by a switch.
    std::size_t slash = word.find('/');
    std::string name = word.substr(0, slash);
    while (slash != std::string::npos) {
      const std::size_t next = word.find('/', slash + 1);
      words.switches.push_back(DosUpper(word.substr(slash, next - slash)));
      slash = next;
    }
    if (!name.empty()) words.names.push_back(std::move(name));
  }
  return words;
}

bool IsDosDirectory(const DosMachine& dos, const std::string& path) {
  const auto resolved = dos.Resolve(path);
  std::error_code ec;
  return resolved && resolved->exists && fs::is_directory(resolved->hostPath, ec);
}

// Moves bytes from one descriptor to another. A text copy stops at the
// first byte 26, which ends DOS text.
bool Pump(int in, int out, bool text) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ReadRetrying(in, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    bool end = false;
    if (text) {
      if (const void* eof = memchr(buffer, 26, static_cast<std::size_t>(n))) {
        n = static_cast<const char*>(eof) - buffer;
        end = true;
      }
    }
    if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) return false;
    if (end) return true;
  }
}

bool PumpFile(const std::string& hostPath, int out, bool text) {
  const int in = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const bool ok = Pump(in, out, text);
  close(in);
  return ok;
}

// Whole-file copy; append keeps what is there.
bool CopyBytes(const std::string& from, const ResolvedPath& to, bool append) {
  const int out = OpenForDosWrite(to, append);
  if (out < 0) return false;
  bool ok = PumpFile(from, out, false);
  struct stat st {};
  if (ok && !append && stat(from.c_str(), &st) == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  if (close(out) != 0) ok = false;
  return ok;
}

}  // namespace ql
