#include "image/early_writeback.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace ql {

std::thread QuietThread(std::function<void()> work) {
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  std::thread thread(std::move(work));
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return thread;
}

EarlyWriteback::EarlyWriteback(std::string path) : path_(std::move(path)) {
  thread_ = QuietThread([this] { Run(); });
}

EarlyWriteback::~EarlyWriteback() {
  Stop();
}

void EarlyWriteback::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EarlyWriteback::Run() {
  int fd = -1;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(8), [this] { return stop_; })) {
    if (fd < 0) fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // Starts the writing of what is dirty and waits for none of it.
    if (fd >= 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  if (fd >= 0) close(fd);
}

}  // namespace ql
