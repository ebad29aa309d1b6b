#include "shell/disk_queue.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "host/process.h"

namespace ql {

std::string InsertDiskPrompt(int number, const std::string& hostPath, char letter) {
  return "Insert disk " + std::to_string(number) + " (" +
         std::filesystem::path(hostPath).filename().string() + ") in drive " +
         std::string(1, letter) + ": and press a key, Q to stop";
}

std::optional<char> AskForDisk(int number, const std::string& hostPath, char letter, int in,
                               int out) {
  const std::string prompt = InsertDiskPrompt(number, hostPath, letter);
  const auto put = [out](const std::string& text) { WriteAll(out, text); };
  termios saved{};
  const bool terminal = isatty(in) && tcgetattr(in, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in, TCSANOW, &raw);
  }
  // Asked once the key is read as it comes: typed at once, it is not echoed.
  put("\r\n" + prompt);
  char key = 0;
  const ssize_t n = ReadRetrying(in, &key, 1);
  if (terminal) tcsetattr(in, TCSANOW, &saved);
  put("\r\n");
  if (n != 1) return std::nullopt;
  return key;
}

}  // namespace ql
