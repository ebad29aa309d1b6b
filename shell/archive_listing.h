// What a ZIP or ARJ archive's own directory says of its entries, read
// without unpacking anything: the names as stored, in the archive's order,
// and the DOS attributes of entries made on DOS (and its kin: OS/2,
// Windows), which the host archivers do not keep.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/program_table.h"

namespace ql {

struct ArchiveEntry {
  std::string name;        // as stored, "/" between its parts
  bool folder = false;     // a directory entry
  int dosAttributes = -1;  // read-only, hidden, system, ... bits; -1 when not made on DOS
  std::uint64_t size = 0;  // unpacked
  int unixMode = -1;       // the permissions kept by an archive made on Unix; -1 when none
  // Where the name lies in the file, for a copy of the archive that gives
  // entries other names of the same length. ZIP: nameAt in the central
  // directory, headerAt the local header (which holds the name again).
  // ARJ: header the entry's header as stored (id, size, the basic header,
  // its CRC), valid during the call, at headerAt.
  std::uint64_t nameAt = 0;
  std::uint64_t headerAt = 0;
  std::string_view header;
  // A file or directory stored so that its name is only where given, and
  // unpacked as it reads: no link, no part of a multi-volume or sealed
  // archive, no second name of the entry kept elsewhere, no "\" the
  // archiver keeps in the name.
  bool plain = false;
};

// Calls each for every entry, in order. false when the file is not an
// archive of that kind as far as its directory goes (the archiver itself
// says what is wrong with it).
bool ForEachArchiveEntry(ProgramKind kind, const std::string& hostPath,
                         const std::function<void(const ArchiveEntry&)>& each);

// The little-endian numbers both formats store.
inline unsigned Le16(const unsigned char* p) {
  return p[0] | static_cast<unsigned>(p[1]) << 8;
}
inline std::uint32_t Le32(const unsigned char* p) {
  return Le16(p) | static_cast<std::uint32_t>(Le16(p + 2)) << 16;
}

// How an archiver unpacks a stored name: "../", "./" and a leading "/" go.
std::string UnpackedName(const std::string& stored);

}  // namespace ql
