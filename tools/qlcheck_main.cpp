// qlcheck: how the installer will read distribution disks, before they ship.
//   qlcheck [--json] [--strict] DISK_FOLDER...
//                                        findings "FILE:LINE: SEVERITY: message", then a summary
//   qlcheck --menu DISK_FOLDER...        the menu as the installer draws it, as text
//                                        (and as a frame in QLSETUP_SCREEN when set)
//   qlcheck --batch KEY [--source L] [--dest L] DISK_FOLDER
//                                        the install batch that pressing KEY writes
// --drive L=FOLDER names a disk folder as the disk in drive L. A disk may
// also be a FAT disk image (such as disk1.img), read through mtools.
// Exit codes: 0 no errors, 1 errors (--strict: or warnings; or no batch for
// that key), 2 bad usage.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_options.h"
#include "dos/chain_handoff.h"
#include "dos/dos_name.h"
#include "host/process.h"
#include "image/fat_image.h"
#include "qlcheck_info.h"
#include "term/console.h"
#include "term/frame_file.h"
#include "tools/batch_preview.h"
#include "tools/disk_check.h"
#include "tools/menu_screen.h"

namespace {

int Usage(const std::string& why) {
  std::cerr << ql::OptionParser(ql::ThisProgram()).UsageError(why);
  return 2;
}

bool DriveLetter(const std::string& value, char& letter) {
  if (value.size() != 1 || !std::isalpha(static_cast<unsigned char>(value[0]))) return false;
  letter = ql::DosUpper(value[0]);
  return true;
}

void PrintJson(const std::vector<ql::DiskReport>& disks, const std::vector<ql::Finding>& findings,
               bool clean) {
  using ql::JsonString;
  std::cout << "{\n  \"disks\": [";
  for (size_t i = 0; i < disks.size(); ++i) {
    const ql::DiskReport& d = disks[i];
    const ql::InstallList& list = d.reading.list;
    std::cout << (i ? "," : "") << "\n    {\"folder\": " << JsonString(d.folder.string())
              << ", \"installList\": "
              << (d.reading.found ? JsonString(d.listPath) : std::string("null"));
    if (d.reading.found) {
      std::cout << ", \"diskId\": " << JsonString(std::string(list.diskId, 2))
                << ", \"title\": " << JsonString(ql::ShownText(ql::FieldText(list.title)))
                << ", \"scriptsOnly\": " << (list.scriptsOnly ? "true" : "false")
                << ", \"entries\": [";
      for (int row = 1; row <= list.entryCount; ++row) {
        const ql::PackageEntry& e = list.entries[row];
        const ql::RowScan* scan = d.trace.ScanOfRow(row);
        std::cout << (row > 1 ? ", " : "") << "{\"key\": \"" << static_cast<char>('A' + row - 1)
                  << "\", \"line\": " << (scan ? scan->tokenLine : 0) << ", \"archiveName\": "
                  << JsonString(ql::ShownText(ql::FieldText(e.archiveName)))
                  << ", \"scriptName\": " << JsonString(ql::ShownText(ql::FieldText(e.scriptName)))
                  << ", \"description\": "
                  << JsonString(ql::ShownText(ql::FieldText(e.description))) << "}";
      }
      std::cout << "]";
    }
    std::cout << "}";
  }
  std::cout << "\n  ],\n  \"findings\": [";
  for (size_t i = 0; i < findings.size(); ++i) {
    const ql::Finding& f = findings[i];
    std::cout << (i ? "," : "") << "\n    {\"file\": " << JsonString(ql::ShownName(f.file))
              << ", \"line\": " << (f.line > 0 ? std::to_string(f.line) : std::string("null"))
              << ", \"severity\": " << JsonString(ql::SeverityName(ql::SeverityOf(f.kind)))
              << ", \"kind\": " << JsonString(f.kind) << ", \"message\": " << JsonString(f.message)
              << "}";
  }
  std::cout << "\n  ],\n  \"clean\": " << (clean ? "true" : "false") << "\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  ql::KeepWriteFailuresAsErrors(false);
  bool json = false, menu = false, batch = false, strict = false;
  char key = 0, source = 'A', dest = 'C';
  ql::OptionParser parser(ql::ThisProgram());
  auto flag = [](bool& set) {
    return [&set](const std::string&) {
      set = true;
      return std::string();
    };
  };
  parser.Add("--json", false, flag(json));
  parser.Add("--menu", false, flag(menu));
  parser.Add("--strict", false, flag(strict));
  parser.Add("--batch", true, [&](const std::string& v) {
    if (v.size() != 1) return std::string("needs one key, such as A or Q");
    batch = true;
    key = v[0];
    return std::string();
  });
  for (const char* name : {"--source", "--dest"}) {
    char& letter = std::string(name) == "--source" ? source : dest;
    parser.Add(name, true, [&letter](const std::string& v) {
      return DriveLetter(v, letter) ? std::string() : std::string("needs a drive letter");
    });
  }
  ql::DriveOptions drives;
  drives.AddTo(parser, false);
  const ql::ParsedArguments line = parser.Parse(argc, argv, false);
  if (const std::optional<int> code = ql::EndedByOptions(line)) return *code;
  // The disks in drives first, in letter order, then the folders named.
  std::vector<std::filesystem::path> folders;
  for (const auto& [letter, folder] : drives.Drives()) folders.emplace_back(folder);
  for (const std::string& operand : line.operands) folders.emplace_back(operand);
  if (folders.empty()) return Usage("needs a disk folder");
  // A disk image is read as the installer reads it: its tree unpacked by
  // mtools, shown under the image's own name.
  std::vector<std::unique_ptr<ql::FatImage>> images;
  for (auto& folder : folders) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(folder, ec)) {
      std::string error;
      images.push_back(ql::FatImage::Open(folder.string(), false, error));
      if (!images.back()) {
        std::cerr << "qlcheck: " << error << "\n";
        return 2;
      }
      folder = images.back()->Tree();
    } else if (!std::filesystem::is_directory(folder, ec)) {
      return Usage(folder.string() + " is not a folder or a disk image");
    }
  }
  const auto shown = [&images](std::string path) {
    for (const auto& image : images)
      if (path.rfind(image->Tree(), 0) == 0)
        return image->Image() + path.substr(image->Tree().size());
    return path;
  };
  if (batch && (folders.size() != 1 || menu || json))
    return Usage("--batch takes one disk folder and no other mode");
  if (menu && json) return Usage("--menu and --json do not go together");

  if (batch) {
    const ql::BatchPreview preview = ql::PreviewInstallBatch(folders[0], key, source, dest);
    if (!preview.ok) {
      std::cerr << "qlcheck: " << shown(folders[0].string()) << ": " << shown(preview.error)
                << "\n";
      return 1;
    }
    std::cout << preview.bytes;
    std::cout.flush();
    return std::cout ? 0 : 1;
  }

  std::vector<ql::DiskReport> disks;
  for (const auto& folder : folders) disks.push_back(ql::CheckDisk(folder));
  for (ql::DiskReport& d : disks) {
    for (ql::Finding& f : d.findings) f.file = shown(f.file);
    d.listPath = shown(d.listPath);
  }

  if (menu) {
    int code = 0;
    for (size_t i = 0; i < disks.size(); ++i) {
      if (!disks[i].reading.found) {
        for (const ql::Finding& f : disks[i].findings) std::cerr << ql::FormatFinding(f) << "\n";
        code = 1;
        continue;
      }
      if (disks.size() > 1) std::cout << (i ? "\n" : "") << "== " << disks[i].listPath << "\n";
      std::cout << ql::ScreenText(disks[i].menu);
      // Like the installer: the screen appended to QLSETUP_SCREEN, for qlrender.
      if (const char* path = std::getenv(ql::handoff::kScreen); path && *path)
        ql::FrameLog(path).OnFrame(disks[i].menu);
    }
    return code;
  }

  std::vector<ql::Finding> findings;
  for (const ql::DiskReport& d : disks)
    findings.insert(findings.end(), d.findings.begin(), d.findings.end());
  for (ql::Finding f : ql::CheckAcrossDisks(disks)) {
    f.file = shown(f.file);
    findings.push_back(f);
  }
  for (ql::DiskReport& d : disks) d.folder = shown(d.folder.string());
  // Only errors fail a disk; with --strict warnings do too. Notes never.
  int counts[3] = {};
  for (const ql::Finding& f : findings) ++counts[static_cast<int>(ql::SeverityOf(f.kind))];
  const bool clean = counts[0] == 0 && (!strict || counts[1] == 0);
  if (json) {
    PrintJson(disks, findings, clean);
  } else {
    for (const ql::Finding& f : findings) std::cout << ql::FormatFinding(f) << "\n";
    int entries = 0;
    for (const ql::DiskReport& d : disks) entries += d.reading.list.entryCount;
    std::cout << (findings.empty()
                      ? std::string("clean")
                      : std::to_string(counts[0]) + " error(s), " + std::to_string(counts[1]) +
                            " warning(s), " + std::to_string(counts[2]) + " note(s)")
              << ": " << disks.size() << " disk(s), " << entries << " entries\n";
  }
  return clean ? 0 : 1;
}
