#include "shell/host_process.h"

#include <signal.h>

#include <csignal>
#include <cstring>
#include <filesystem>

namespace ql {

namespace {

HostResult Ended(const ProcessEnd& ended) {
  // A termination meant for the session ends it now that the child is gone.
  if (ended.forwarded != 0) throw SessionSignalled{ended.forwarded};
  HostResult result;
  result.started = ended.started;
  if (!ended.started) result.error = std::strerror(ended.error);
  result.exitCode = ended.exitCode;
  result.signal = ended.signal;
  result.interrupted = ended.interrupted || ended.signal == SIGINT;
  return result;
}

ProcessSpec Forwarding(ProcessSpec spec) {
  spec.forwardTermination = true;
  return spec;
}

}  // namespace

HostResult RunHostProcess(const ProcessSpec& spec) {
  return Ended(RunProcess(Forwarding(spec)));
}

HostResult RunHostProcess(const ProcessSpec& spec, const Capture& capture) {
  return Ended(RunCapturing(Forwarding(spec), capture).end);
}

int EndBySignal(int signal) {
  std::signal(signal, SIG_DFL);
  raise(signal);
  return 128 + signal;  // only if the signal is held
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
