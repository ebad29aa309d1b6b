// One program in a real terminal for tests: a detached tmux session on a
// private socket, read back with capture-pane.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace ql::test {

inline std::string FindTmux() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/tmux").c_str(), X_OK) == 0) return dir + "/tmux";
  return {};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One program in a detached tmux session on a private socket. A wrapper
// records `stty -g` before and after it, then prints "rc=N" and "END".
class TmuxRun {
 public:
  TmuxRun(const std::string& tmux, const std::string& command, int width = 80, int height = 25)
      : tmux_(tmux) {
    dir_.Write("tmux.conf", "set -g default-size " + std::to_string(width) + "x" +
                                std::to_string(height) +
                                "\nset -g status off\nset -g set-clipboard on\n"
                                "set -g monitor-bell on\n");
    dir_.Write("run.sh", "cd " + dir_.path().string() + "\nstty -g > before\n" + command +
                             "\necho rc=$?\nstty -g > after\necho END\nexec sleep 600\n");
    Tmux({"-f", (dir_.path() / "tmux.conf").string(), "new-session", "-d", "-x",
          std::to_string(width), "-y", std::to_string(height), "-s", "t",
          "sh " + (dir_.path() / "run.sh").string()});
  }
  ~TmuxRun() { Tmux({"kill-server"}); }

  std::string Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {tmux_, "-S", (dir_.path() / "sock").string()});
    const char* path = std::getenv("PATH");
    return test::RunProgram(args,
                            {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                             "HOME=" + dir_.path().string(), "LANG=C.UTF-8", "TERM=xterm-256color",
                             "SHELL=/bin/sh"},
                            "", dir_.path())
        .out;
  }

  std::vector<std::string> Screen(bool escapes = false) const {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
    if (escapes) args.push_back("-e");
    std::vector<std::string> lines = Lines(Tmux(args));
    if (lines.size() < 25) lines.resize(25);
    return lines;
  }
  // One line alone, with its attributes spelled out from the default state.
  std::string LineWithEscapes(int index) const {
    const std::string n = std::to_string(index);
    const std::vector<std::string> lines =
        Lines(Tmux({"capture-pane", "-p", "-e", "-t", "t", "-S", n, "-E", n}));
    return lines.empty() ? "" : lines[0];
  }
  std::string Format(const std::string& format) const {
    std::string out = Tmux({"display-message", "-p", "-t", "t", format});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Polls until `ready` holds; bounded, so a broken run fails.
  static bool Eventually(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ready) const {
    return Eventually([&] { return ready(Screen()); });
  }
  // The probe's screen is complete once its bottom-right cell is there.
  bool WaitForProbe() const {
    return WaitFor([](const auto& lines) { return lines[24] == std::string(79, ' ') + "Z"; });
  }
  bool WaitForText(const std::string& text) const {
    return WaitFor([&](const auto& lines) {
      for (const auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }
  void Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }

  // The wrapper's "rc=N" once the program has ended; -1 if it never does.
  int ExitCode() const {
    int code = -1;
    WaitFor([&](const auto& lines) {
      for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].rfind("rc=", 0) == 0 && lines[i + 1] == "END") {
          code = std::atoi(lines[i].c_str() + 3);
          return true;
        }
      return false;
    });
    return code;
  }
  int EndLineIndex() const {
    const auto lines = Screen();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == "END") return static_cast<int>(i);
    return -1;
  }
  // The last in the line of the pane's processes (the shell's job may be a
  // subshell): the program run; 0 when the pane has none.
  pid_t LastProcess() const {
    pid_t pid = std::atoi(Format("#{pane_pid}").c_str());
    for (int depth = 0; depth < 4 && pid > 0; ++depth) {
      const std::string p = std::to_string(pid);
      const pid_t child =
          std::atoi(test::ReadFileBytes("/proc/" + p + "/task/" + p + "/children").c_str());
      if (child <= 0) break;
      pid = child;
    }
    return pid;
  }
  std::filesystem::path Path(const std::string& name) const { return dir_.path() / name; }
  std::string File(const std::string& name) const {
    return test::ReadFileBytes(dir_.path() / name);
  }

 private:
  std::string tmux_;
  TempDir dir_;
};

}  // namespace ql::test
