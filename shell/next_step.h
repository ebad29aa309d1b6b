// Where a session's files are and the next step with them: DOSBox's lines
// for the destination drive (a folder is mounted; a hard-disk image needs
// its geometry given), and a DOSBox configuration that mounts every drive.
// Nothing here prints or exits.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ql {

class DosMachine;

// "mount c "/x"" for a folder, "imgmount c "/x.img" -size 512,63,16,203" for a
// hard-disk image, "imgmount c "/x.img" -t floppy" for a floppy image; a
// read-only folder as a CD-ROM, the one mount DOSBox keeps from writing.
// nullopt with why when an image's geometry cannot be read.
std::optional<std::string> DosboxMountLine(char letter, const std::string& hostPath, bool readOnly,
                                           std::string& error);

// The summary's lines for the destination: where its files are, and the
// DOSBox lines that start on them.
std::vector<std::string> WhereTheFilesAre(char letter, const std::string& hostPath, bool setTex);

// A DOSBox configuration whose [autoexec] mounts the destination and the
// source disks (folders read-only), makes the destination current and runs
// \EMTEX\SET_TEX.BAT when the install wrote it.
std::optional<std::string> DosboxConfiguration(
    char destination, const std::string& destinationHost,
    const std::vector<std::pair<char, std::string>>& sources, bool setTex, std::string& error);

// For the session of "qlsetup SOURCE DESTINATION" that did not fail: the
// summary's lines for its destination drive (none when it has no host
// mapping), and the DOSBox configuration into dosboxConf when one is named,
// with every other mapped drive as a source. false and why when that file
// could not be written.
bool NoteDestination(const DosMachine& dos, const std::vector<std::string>& operands,
                     const std::string& dosboxConf, std::vector<std::string>& lines,
                     std::string& error);

// Writes a file of the user's: the new text beside it, on the disk before it
// takes the name, with the old file's owner and mode. false and why.
bool WriteUserFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace ql
