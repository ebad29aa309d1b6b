#include "shell/disk_queue.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace ql {

std::string InsertDiskPrompt(int number, const std::string& hostPath, char letter) {
  return "Insert disk " + std::to_string(number) + " (" +
         std::filesystem::path(hostPath).filename().string() + ") in drive " +
         std::string(1, letter) + ": and press a key, Q to stop";
}

std::optional<char> AskForDisk(int number, const std::string& hostPath, char letter, int in,
                               int out) {
  const std::string prompt = InsertDiskPrompt(number, hostPath, letter);
  const auto put = [out](const std::string& text) {
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = write(out, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  };
  put("\r\n" + prompt);
  termios saved{};
  const bool terminal = isatty(in) && tcgetattr(in, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in, TCSANOW, &raw);
  }
  char key = 0;
  ssize_t n;
  do n = read(in, &key, 1);
  while (n < 0 && errno == EINTR);
  if (terminal) tcsetattr(in, TCSANOW, &saved);
  put("\r\n");
  if (n != 1) return std::nullopt;
  return key;
}

}  // namespace ql
