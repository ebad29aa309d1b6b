#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ql {

// Sends what another program writes into a file to the disk while it is
// being written (sync_file_range, every few milliseconds), so that the
// fsync after it has little left to write. Stopped and joined by Stop or
// the destructor; it holds the file open only while it runs.
class EarlyWriteback {
 public:
  explicit EarlyWriteback(std::string path);
  ~EarlyWriteback();
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;

  void Stop();

 private:
  void Run();

  const std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Starts a thread that no signal is delivered to: the process's own
// handling of terminations stays with its main thread.
std::thread QuietThread(std::function<void()> work);

}  // namespace ql
