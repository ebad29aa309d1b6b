#include "shell/disk_queue.h"

#include <sys/stat.h>

#include <filesystem>

#include "shell/output.h"
#include "shell/session_report.h"

namespace ql {

std::string InsertDiskPrompt(int number, const std::string& hostPath, char letter) {
  return "Insert disk " + std::to_string(number) + " (" +
         std::filesystem::path(hostPath).filename().string() + ") in drive " +
         std::string(1, letter) + ": and press a key, Q to stop";
}

std::optional<char> AskForDisk(int number, const std::string& hostPath, char letter, int in,
                               int out, Transcript* log) {
  // Host names are shown as every other text is (no control reaches the
  // terminal), and the key is read as every other key (the terminal comes
  // back whatever ends the wait).
  Output screen(out);
  screen.SetTranscript(log);
  const std::string prompt = InsertDiskPrompt(number, hostPath, letter);
  screen.Write("\r\n" + prompt);
  const std::optional<char> key = ReadKey(in, &screen, prompt);
  screen.Write("\r\n");
  return key;
}

std::string QueueMeetsDestination(const DiskQueue& queue, char destination,
                                  const std::string& destinationHost) {
  struct stat target {};
  if (queue.letter == destination || destinationHost.empty() ||
      stat(destinationHost.c_str(), &target) != 0)
    return {};
  for (size_t i = 0; i < queue.disks.size(); ++i) {
    struct stat disk {};
    if (stat(queue.disks[i].c_str(), &disk) == 0 && disk.st_dev == target.st_dev &&
        disk.st_ino == target.st_ino)
      return "disk " + std::to_string(i + 1) + " of the queue for drive " +
             std::string(1, queue.letter) + ": (" + queue.disks[i] + ") is the destination drive " +
             std::string(1, destination) + ": (" + destinationHost + "); a disk cannot be both";
  }
  return {};
}

}  // namespace ql
