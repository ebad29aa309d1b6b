// The queue of disks of "qlsetup --drive A=disk1.img,disk2.img a c": between
// two disk sessions the user is asked for the next disk, as on DOS.
#pragma once

#include <optional>
#include <string>

#include "cli/command_options.h"

namespace ql {

// "Insert disk N (NAME) in drive A: and press a key, Q to stop": number
// counts from 1 in the queue, NAME is the host file's or folder's name.
std::string InsertDiskPrompt(int number, const std::string& hostPath, char letter);

class Transcript;

// Shows the prompt on out (and in the log, when given) and reads one key
// from in (see ReadKey: the break key comes back as kBreakKey). nullopt at
// the end of the input.
std::optional<char> AskForDisk(int number, const std::string& hostPath, char letter, int in,
                               int out, Transcript* log = nullptr);

// A disk of the queue that is also the destination's host file or folder
// (destinationHost, the destination drive's mapping) could only be both at
// once by writing under a reader: the message naming both, or empty.
std::string QueueMeetsDestination(const DiskQueue& queue, char destination,
                                  const std::string& destinationHost);

}  // namespace ql
