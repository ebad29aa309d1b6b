// Debian's mtools (and cp) run on an image, and what they print read back.
// Every tool gets standard input from /dev/null and a fixed environment: no
// user mtools configuration, C messages and number formats.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/process.h"

namespace ql {

// The DOS attribute bits a tree entry keeps.
constexpr int kFatReadOnly = 0x01;
constexpr int kFatHidden = 0x02;
constexpr int kFatSystem = 0x04;

struct ToolResult {
  bool started = false;
  int exitCode = -1;
  std::string out, err;
  bool Ok() const { return started && exitCode == 0; }
  // The first line the tool said about it, for a message.
  std::string Why() const;
};

struct ToolCall {
  std::string name;
  std::vector<std::string> args;
};

std::optional<std::string> FindTool(const std::string& name);
// A tool's process, its output left to the caller.
ProcessSpec ToolProcess(const std::string& program, const std::vector<std::string>& args);

// Runs tools at the same time, each with its output captured. Only tools
// that merely read an image, or write different places, go together.
std::vector<ToolResult> RunTools(const std::vector<ToolCall>& calls);
ToolResult RunTool(const std::string& name, const std::vector<std::string>& args);

// An image path as mtools takes it: "::/" and the "/"-separated path below
// the root ("" the root itself).
std::string ImagePath(const std::string& rel);

// An entry of an mattrib listing: its path below the root, its read-only,
// hidden and system bits.
struct Marked {
  std::string path;
  int bits = 0;
};
std::vector<Marked> ParseAttributes(const std::string& listing);

// What "mdir -a" of the root says of the volume.
struct VolumeListing {
  std::string label;   // empty when it has none
  bool empty = false;  // "No files"
  std::optional<unsigned long long> freeBytes;
};
VolumeListing ParseVolumeListing(const std::string& listing);

// The names of one directory (rel) in an "mdir -a -b" listing, each with
// whether it is a directory; "." and ".." left out.
std::vector<std::pair<std::string, bool>> ParseNames(const std::string& listing,
                                                     const std::string& rel);

// The long names (VFAT) of one directory in an "mdir -a" listing, each
// with the short name DOS knows it by: {"Long File Name.txt", "LONGFI~1.TXT"}.
std::vector<std::pair<std::string, std::string>> ParseLongNames(const std::string& listing);

// What reading one directory (rel) of an image into host folder dir takes:
// its names, its attributes, its files copied, and its long names.
std::vector<ToolCall> UnfoldCalls(const std::string& volume, const std::string& rel,
                                  const std::string& dir);

}  // namespace ql
