// The queue of disks of "qlsetup --drive A=disk1.img,disk2.img a c": between
// two disk sessions the user is asked for the next disk, as on DOS.
#pragma once

#include <optional>
#include <string>

namespace ql {

// "Insert disk N (NAME) in drive A: and press a key, Q to stop": number
// counts from 1 in the queue, NAME is the host file's or folder's name.
std::string InsertDiskPrompt(int number, const std::string& hostPath, char letter);

class Transcript;

// Shows the prompt on out (and in the log, when given) and reads one key
// from in (raw, without echo, when in is a terminal; one byte otherwise).
// nullopt at the end of the input.
std::optional<char> AskForDisk(int number, const std::string& hostPath, char letter, int in,
                               int out, Transcript* log = nullptr);

}  // namespace ql
