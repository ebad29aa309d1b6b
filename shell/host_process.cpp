#include "shell/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace ql {

namespace {

// The one piece of process-wide state: a signal handler can reach nothing
// else. While a child runs, SIGTERM and SIGHUP sent to the session go on to
// it, so no program is left running without its interpreter.
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gPendingSignal = 0;

void ForwardSignal(int sig) {
  gPendingSignal = sig;
  if (gChild > 0) kill(static_cast<pid_t>(gChild), sig);
}

}  // namespace

HostResult RunHostProcess(const HostProcess& process) {
  HostResult result;
  std::vector<char*> argv, envp;
  for (const auto& a : process.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : process.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  struct sigaction ignore {
  }, forward{}, oldInt{}, oldQuit{}, oldTerm{}, oldHup{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  forward.sa_handler = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  // Block the forwarded signals until the child's pid is known.
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &oldMask);
  sigaction(SIGTERM, &forward, &oldTerm);
  sigaction(SIGHUP, &forward, &oldHup);
  gPendingSignal = 0;

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    int fds[3] = {process.in, process.out, process.err};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] == target) {
        const int flags = fcntl(target, F_GETFD);
        if (flags >= 0) fcntl(target, F_SETFD, flags & ~FD_CLOEXEC);
      } else {
        dup2(fds[target], target);
      }
    }
    int err = 0;
    if (chdir(process.cwd.c_str()) != 0) {
      err = errno;
    } else {
      execve(argv[0], argv.data(), envp.data());
      err = errno;
    }
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  if (pid > 0) gChild = pid;
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  if (pid < 0) {
    result.error = std::strerror(errno);
    close(report[0]);
  } else {
    int err = 0;
    ssize_t n;
    do {
      n = read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err)) {
      result.error = std::strerror(err);
    } else {
      result.started = true;
      if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    }
  }
  gChild = 0;
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGHUP, &oldHup, nullptr);
  // A termination meant for the session ends it now that the child is gone.
  if (const int pending = gPendingSignal; pending != 0) throw SessionSignalled{pending};
  return result;
}

int EndBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  raise(signal);
  return 128 + signal;  // only if the signal is held
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> FindHostProgram(const std::string& name, const std::string& hostPath) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (start <= hostPath.size()) {
    std::size_t end = hostPath.find(':', start);
    if (end == std::string::npos) end = hostPath.size();
    const std::string dir = hostPath.substr(start, end - start);
    // An empty entry would mean the working directory: a DOS drive. Never.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string SelfDirectory() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return self.parent_path().string();
}

void SetEnvEntry(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  RemoveEnvEntry(env, name);
  env.push_back(name + "=" + value);
}

void RemoveEnvEntry(std::vector<std::string>& env, const std::string& name) {
  const std::string prefix = name + "=";
  std::erase_if(env,
                [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
}

}  // namespace ql
