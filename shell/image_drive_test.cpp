#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "dos/dos_machine.h"
#include "image/fat_image.h"
#include "shell/shell_test_support.h"
#include "tests/dos_test_env.h"
#include "tests/test_support.h"
#include "tests/tmux_run.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

// Runs one mtools command on the test's images; throws when it fails, since
// no test can go on without its image.
std::string Mtools(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  const test::ProcessResult r =
      test::RunProgram(argv, {"PATH=/usr/bin:/bin", "MTOOLSRC=/dev/null", "LC_ALL=C"}, "", "/");
  if (r.exitCode != 0) throw std::runtime_error(tool + " failed: " + r.out);
  return r.out;
}

void Floppy(const fs::path& image, const std::string& label, const std::string& size = "1440") {
  Mtools("mformat", {"-C", "-f", size, "-v", label, "-i", image.string(), "::"});
}

// An 8 MB FAT16 hard-disk image, bare or in the first partition of an MBR.
// Returns what mtools takes as its volume.
std::string HardDisk(const fs::path& image, bool mbr, const std::string& label) {
  const unsigned sectors = 16384, start = mbr ? 2048 : 0;
  {
    std::ofstream out(image, std::ios::binary);
    std::string bytes((start + sectors) * 512ULL, '\0');
    if (mbr) {
      unsigned char* e = reinterpret_cast<unsigned char*>(bytes.data()) + 446;
      e[4] = 0x06;  // FAT16
      for (int i = 0; i < 4; ++i) {
        e[8 + i] = static_cast<unsigned char>(start >> (8 * i));
        e[12 + i] = static_cast<unsigned char>(sectors >> (8 * i));
      }
      bytes[510] = '\x55';
      bytes[511] = '\xAA';
    }
    out << bytes;
  }
  const std::string volume = image.string() + (mbr ? "@@1M" : "");
  Mtools("mformat", {"-i", volume, "-T", std::to_string(sectors), "-h", "16", "-s", "63", "-H",
                     std::to_string(start), "-v", label, "::"});
  return volume;
}

// Copies a host folder's files onto an image's root.
void PutFolder(const std::string& volume, const fs::path& folder) {
  std::vector<std::string> args = {"-i", volume, "-s", "-m"};
  for (const auto& e : fs::directory_iterator(folder)) args.push_back(e.path().string());
  args.push_back("::/");
  Mtools("mcopy", args);
}

// What is left beside an image by a run: its private folder or copy.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(".qlsetup-", 0) == 0)
      found.push_back(e.path().filename().string());
  return found;
}

class ImageDrive : public testing::Test {
 protected:
  ImageDrive() {
    drives_.root().MakeDir("images");
    fs::remove(drives_.A());
  }
  fs::path Image(const std::string& name) const { return drives_.root().path() / "images" / name; }
  // Drive A is a copy of the sample disk on a floppy image, with a hidden
  // install list that would come first by name.
  fs::path SampleFloppy(const std::string& disk = "disk1", const std::string& name = "disk1.img") {
    const fs::path image = Image(name);
    Floppy(image, "QLDISK1");
    PutFolder(image.string(), test::SampleDisk(disk));
    drives_.root().Write("decoy/QUILET00.INS",
                         test::ReadFileBytes(test::SampleDisk("disk2") / "QUILET02.INS"));
    Mtools("mcopy", {"-i", image.string(), (drives_.root().path() / "decoy/QUILET00.INS").string(),
                     "::/QUILET00.INS"});
    Mtools("mattrib", {"-i", image.string(), "+h", "::/QUILET00.INS"});
    return image;
  }
  // A cache folder of the user nobody, who may then pass through every
  // folder above the test's.
  fs::path CacheForNobody() {
    const fs::path cache = drives_.root().path() / "cache";
    fs::create_directories(cache);
    if (chown(cache.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << cache;
    for (fs::path p = drives_.root().path(); p != p.parent_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    return cache;
  }
  // Sample disk 1 and the programs, where the user nobody may read and run
  // them (the build may not be).
  fs::path DiskForNobody() {
    const fs::path disk = drives_.root().path() / "disk1";
    test::CopyTree(test::SampleDisk("disk1"), disk);
    for (const auto& entry : fs::recursive_directory_iterator(disk))
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec,
                      fs::perm_options::add);
    fs::permissions(disk, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const char* program : {"qlcmd", "ql____p"})
      test::RunnableByAnyone(program, drives_.root().path());
    return disk;
  }
  std::vector<std::string> On(const fs::path& a, const fs::path& c) const {
    return {"QLSETUP_DRIVE_A=" + a.string(), "QLSETUP_DRIVE_C=" + c.string()};
  }

  test::DosDrives drives_;
};

TEST_F(ImageDrive, AFloppyIsADriveWithItsLabelAttributesAndNoWrites) {
  const fs::path image = Image("disk.img");
  Floppy(image, "QLDISK1");
  drives_.root().Write("files/README.TXT", "hello\n");
  drives_.root().Write("files/RO.TXT", "keep\n");
  drives_.root().Write("files/SUB/X.BAT", "@echo x\n");
  PutFolder(image.string(), drives_.root().path() / "files");
  Mtools("mattrib", {"-i", image.string(), "+h", "::/README.TXT"});
  Mtools("mattrib", {"-i", image.string(), "+r", "::/RO.TXT"});
  const std::string before = test::ReadFileBytes(image);

  const test::ProcessResult dir = drives_.Qlcmd({"/c", "dir a:\\"}, "", On(image, drives_.C()));
  EXPECT_EQ(dir.exitCode, 0) << dir.out;
  EXPECT_NE(dir.out.find(" Volume in drive A is QLDISK1\r\n"), std::string::npos) << dir.out;
  const test::ProcessResult vol = drives_.Qlcmd({"/c", "vol a:"}, "", On(image, drives_.C()));
  EXPECT_EQ(vol.out, "\r\n Volume in drive A is QLDISK1\r\n");
  EXPECT_NE(dir.out.find("RO       TXT"), std::string::npos) << dir.out;
  EXPECT_NE(dir.out.find("SUB          <DIR>"), std::string::npos) << dir.out;
  EXPECT_EQ(dir.out.find("README"), std::string::npos) << dir.out;

  // The DOS services see the image's own attributes.
  {
    test::EnvBlock env(On(image, drives_.C()));
    std::string error;
    auto dos = DosMachine::FromEnvironment(env.get(), error);
    ASSERT_TRUE(dos) << error;
    EXPECT_EQ(dos->VolumeLabel(0), "QLDISK1");
    EXPECT_EQ(dos->VolumeLabel(2), std::nullopt);
    const auto hidden = dos->FindFirst("A:\\README.TXT", kAttrHidden);
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->attributes & kAttrHidden);
    EXPECT_FALSE(dos->FindFirst("A:\\README.TXT", 0));
    const auto ro = dos->FindFirst("A:\\RO.TXT", 0);
    ASSERT_TRUE(ro);
    EXPECT_TRUE(ro->attributes & kAttrReadOnly);
    // A source image is write-protected: nothing is made, removed or renamed.
    EXPECT_EQ(dos->MakeDirectory("A:\\NEW"), -1);
    EXPECT_EQ(dos->DeleteFile("A:\\SUB\\X.BAT"), -1);
    EXPECT_EQ(dos->Rename("A:\\SUB\\X.BAT", "Y.BAT"), -1);
    EXPECT_EQ(Leftovers(image.parent_path()).size(), 1u);
  }
  const test::ProcessResult write =
      drives_.Qlcmd({"/c", "copy a:\\sub\\x.bat a:\\new.bat"}, "", On(image, drives_.C()));
  EXPECT_FALSE(fs::exists(drives_.C() / "NEW.BAT"));
  EXPECT_EQ(test::ReadFileBytes(image), before);
  EXPECT_TRUE(Leftovers(image.parent_path()).empty());
}

TEST_F(ImageDrive, InstallsFromAFloppyImagePassingOverAHiddenList) {
  const fs::path image = SampleFloppy();
  const std::string before = test::ReadFileBytes(image);
  const test::ProcessResult run = drives_.Qlsetup("AQ", On(image, drives_.C()));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(fs::exists(drives_.C() / "EMTEX/BIN/TEX.EXE")) << run.out;
  EXPECT_EQ(test::ReadFileBytes(image), before);
  EXPECT_TRUE(Leftovers(image.parent_path()).empty());
}

// DIR on an image drive, and the installer's directory screen of one,
// tell the volume's free space, not the host's.
TEST_F(ImageDrive, FreeSpaceIsTheImages) {
  const fs::path image = SampleFloppy();
  std::string digits;
  const std::string mdir = Mtools("mdir", {"-i", image.string(), "::/"});
  for (char c : mdir.substr(0, mdir.find(" bytes free")))
    if (c >= '0' && c <= '9')
      digits += c;
    else if (c != ' ')
      digits.clear();
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i)
    grouped += (i > 0 && (digits.size() - i) % 3 == 0 ? "," : "") + std::string(1, digits[i]);
  ASSERT_FALSE(grouped.empty()) << mdir;
  const std::string line = " " + grouped + " bytes free";

  const test::ProcessResult dir = drives_.Qlcmd({"/c", "dir a:\\"}, "", On(image, drives_.C()));
  EXPECT_NE(dir.out.find(line + "\r\n"), std::string::npos) << line << dir.out;

  const fs::path screen = drives_.root().path() / "screen.txt";
  std::vector<std::string> env = On(image, drives_.C());
  env.push_back("QLSETUP_SCREEN=" + screen.string());
  const test::ProcessResult run = drives_.Qlsetup("V Q", env);
  EXPECT_EQ(run.exitCode, 1) << run.out;  // quit with nothing installed
  bool shown = false;
  for (const test::Frame& frame : test::ParseFrames(test::ReadFileBytes(screen)))
    for (int row = 1; row <= 25; ++row) shown |= frame.Row(row).find(line) != std::string::npos;
  EXPECT_TRUE(shown) << line;
}

// A destination with too little room: whatever the session did, a summary
// says files were installed only when the image got them. The room left is
// stepped around what the first disk needs, found by a run on an empty one.
TEST_F(ImageDrive, NothingIsSaidInstalledThatTheImageDidNotGet) {
  const fs::path source = SampleFloppy();
  const fs::path image = Image("dosc.img");
  const auto freeBytes = [&image] {
    const std::string mdir = Mtools("mdir", {"-i", image.string(), "::/"});
    std::string digits;
    for (char c : mdir.substr(0, mdir.find(" bytes free")))
      if (c >= '0' && c <= '9')
        digits += c;
      else if (c != ' ')
        digits.clear();
    return std::stoll(digits);
  };
  Floppy(image, "DOSC");
  const long long empty = freeBytes();
  ASSERT_EQ(drives_.Qlsetup("AQ", On(source, image)).exitCode, 0);
  const long long needed = empty - freeBytes();
  int unchanged = 0;
  for (long long short_ : {4096, 2048, 1024, 512, 0}) {
    Floppy(image, "DOSC");
    drives_.root().Write("fill/BIG.BIN",
                         std::string(static_cast<size_t>(empty - needed + short_), 'f'));
    Mtools("mcopy",
           {"-i", image.string(), (drives_.root().path() / "fill/BIG.BIN").string(), "::/BIG.BIN"});
    const std::string before = test::ReadFileBytes(image);
    const test::ProcessResult run = drives_.Qlsetup("AQ", On(source, image));
    const std::string summary = run.out.substr(run.out.rfind("Summary of this qlsetup session:"));
    if (test::ReadFileBytes(image) != before) {
      EXPECT_EQ(short_, 0) << summary;
      continue;
    }
    ++unchanged;
    for (const char* told : {" file installed", " files installed"})
      EXPECT_EQ(summary.find(told), std::string::npos) << short_ << summary;
    EXPECT_NE(summary.find("Failed: nothing of this session was installed: the disk image " +
                           image.string() + ": disk full"),
              std::string::npos)
        << short_ << summary;
  }
  EXPECT_GE(unchanged, 4);
}

struct DestinationCase {
  const char* name;
  bool hardDisk;
  bool mbr;
};

class DestinationImage : public ImageDrive, public testing::WithParamInterface<DestinationCase> {
 protected:
  // The destination image and the volume mtools reads it by.
  std::pair<fs::path, std::string> Make() {
    const fs::path image = Image("dosc.img");
    if (!GetParam().hardDisk) {
      Floppy(image, "DOSC");
      return {image, image.string()};
    }
    return {image, HardDisk(image, GetParam().mbr, "DOSC")};
  }
};

TEST_P(DestinationImage, GetsTheWholeSessionOrNothing) {
  const fs::path source = SampleFloppy();
  const auto [image, volume] = Make();
  const std::string empty = test::ReadFileBytes(image);

  // A failed session (the keys run out after A) leaves it as it was.
  const test::ProcessResult failed = drives_.Qlsetup("A", On(source, image));
  EXPECT_EQ(failed.exitCode, 2) << failed.out;
  EXPECT_EQ(test::ReadFileBytes(image), empty);

  const test::ProcessResult run = drives_.Qlsetup("AQ", On(source, image));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::string listing = Mtools("mattrib", {"-i", volume, "-/", "::/"});
  EXPECT_NE(listing.find("  A          ::/EMTEX/BIN/TEX.EXE\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  A          ::/EMTEX/BIN/QLSETUP.BAT\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("::/EMTEX/TEXINPUT/PLAIN.TEX"), std::string::npos) << listing;
  EXPECT_EQ(
      Mtools("mtype", {"-i", volume, "::/EMTEX/DOC/README.TXT"}),
      test::ReadFileBytes(fs::path(QL_SOURCE_DIR) / "samples/packages/base/emtex/doc/readme.txt"));
  const std::string installed = test::ReadFileBytes(image);
  EXPECT_NE(installed, empty);

  // Nothing changed: byte-identical.
  const test::ProcessResult quit = drives_.Qlsetup("Q", On(source, image));
  EXPECT_EQ(quit.exitCode, 1) << quit.out;
  EXPECT_EQ(test::ReadFileBytes(image), installed);
  EXPECT_TRUE(Leftovers(image.parent_path()).empty());
}

// Killed while a session runs (the chain at its second menu, after A was
// installed into the private folder): the image is as it was, and the next
// run removes what the killed one left.
TEST_P(DestinationImage, AKilledSessionLeavesItAsItWas) {
  const fs::path source = SampleFloppy();
  const auto [image, volume] = Make();
  const std::string empty = test::ReadFileBytes(image);
  const fs::path screen = drives_.root().path() / "screen.txt";
  std::vector<std::string> argv = {test::BinPath("qlsetup"), "a", "c"};
  std::vector<std::string> env = drives_.Env(On(source, image));
  env.push_back("QLSETUP_SCREEN=" + screen.string());
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setpgid(0, 0);
    dup2(input[0], 0);
    close(input[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(drives_.C().c_str()) != 0) _exit(127);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(input[0]);
  ASSERT_EQ(write(input[1], "A", 1), 1);
  bool atSecondMenu = false;
  for (int i = 0; i < 10000 && !atSecondMenu; ++i) {
    const std::string frames = test::ReadFileBytes(screen);
    size_t first = frames.find("frame 1\n");
    atSecondMenu = first != std::string::npos &&
                   frames.find("frame 1\n", first + 1) != std::string::npos &&
                   frames.rfind("cursor ") > frames.rfind("frame 1\n");
    if (!atSecondMenu) usleep(1000);
  }
  EXPECT_TRUE(atSecondMenu);
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(input[1]);
  EXPECT_EQ(test::ReadFileBytes(image), empty);
  EXPECT_FALSE(Leftovers(image.parent_path()).empty());

  const test::ProcessResult run = drives_.Qlsetup("AQ", On(source, image));
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(Mtools("mdir", {"-i", volume, "-b", "-/", "::/"}).find("TEX.EXE"), std::string::npos);
  EXPECT_TRUE(Leftovers(image.parent_path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, DestinationImage,
                         testing::Values(DestinationCase{"Floppy", false, false},
                                         DestinationCase{"HardDisk", true, false},
                                         DestinationCase{"HardDiskWithMbr", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A destination image is read a directory at a time, as the session first
// uses each. Whatever the session does there, the image ends as if its
// whole tree had been unpacked: what it held stays, with its attributes,
// and the room it takes is the image's, not the session's.
struct UnreadCase {
  const char* name;
  bool floppy = false;                                         // else an 8 MB hard disk
  std::vector<std::pair<std::string, std::string>> seed = {};  // image path, bytes
  std::vector<std::string> attributes = {};  // mattrib arguments, e.g. "+h ::/A/B.TXT"
  const char* setup = nullptr;               // what SETUP.BAT does first; nullptr: the sample's own
  int exitCode = 0;
  // What the image must hold after (volume, the image as it was before).
  std::function<void(const std::string& volume)> check = nullptr;
};
void PrintTo(const UnreadCase& c, std::ostream* os) {
  *os << c.name;
}
class UnreadDirectory : public ImageDrive, public testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadDirectory, EndsAsOnTheWholeTree) {
  const UnreadCase& c = GetParam();
  // The sample disk, its SETUP.BAT doing the case's work before it starts the
  // installer again, as the sample's does.
  const fs::path disk = drives_.root().path() / "disk";
  fs::copy(test::SampleDisk("disk1"), disk);
  if (c.setup)
    drives_.root().Write("disk/SETUP.BAT",
                         std::string("@echo off\r\n") + c.setup + "\r\nqlsetup %1 %2\r\n");
  const fs::path source = Image("source.img");
  Floppy(source, "QLDISK1");
  PutFolder(source.string(), disk);

  const fs::path image = Image("dest.img");
  const std::string volume =
      c.floppy ? (Floppy(image, "DOSC"), image.string()) : HardDisk(image, false, "DOSC");
  for (const auto& [path, bytes] : c.seed) {
    const fs::path host = drives_.root().path() / "seed" / path;
    fs::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << bytes;
  }
  if (!c.seed.empty()) PutFolder(volume, drives_.root().path() / "seed");
  for (const std::string& a : c.attributes) {
    const size_t space = a.find(' ');
    Mtools("mattrib", {"-i", volume, a.substr(0, space), a.substr(space + 1)});
  }
  const std::string before = test::ReadFileBytes(image);

  const test::ProcessResult run = drives_.Qlsetup(c.setup ? "CQQ" : "AQ", On(source, image));
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
  if (c.exitCode == 2) {
    EXPECT_TRUE(test::ReadFileBytes(image) == before) << "the image changed";
  }
  if (c.check) c.check(volume);
  EXPECT_TRUE(Leftovers(image.parent_path()).empty());
}

// What mtools shows of one path: its attribute column, or "" when absent.
std::string AttributesOf(const std::string& volume, const std::string& path) {
  const std::string listing = Mtools("mattrib", {"-i", volume, "-/", "::/"});
  const size_t at = listing.find("::/" + path + "\n");
  if (at == std::string::npos) return "";
  const size_t start = listing.rfind('\n', at);
  return listing.substr(start == std::string::npos ? 0 : start + 1, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadDirectory,
    testing::Values(
        UnreadCase{
            .name = "AnArchiveJoinsTheDirectoriesThere",
            .seed = {{"EMTEX/BIN/OLD.EXE", "old program"},
                     {"EMTEX/DOC/README.TXT", "my readme"},
                     {"EMTEX/DOC/MINE.TXT", "my notes"}},
            // As on a folder drive, the archive's copy of a read-only file
            // is not installed.
            .attributes = {"+r ::/EMTEX/DOC/README.TXT"},
            .exitCode = 1,  // that entry left out
            .check =
                [](const std::string& v) {
                  EXPECT_EQ(Mtools("mtype", {"-i", v, "::/EMTEX/BIN/OLD.EXE"}), "old program");
                  EXPECT_EQ(Mtools("mtype", {"-i", v, "::/EMTEX/DOC/MINE.TXT"}), "my notes");
                  EXPECT_EQ(Mtools("mtype", {"-i", v, "::/EMTEX/DOC/README.TXT"}), "my readme");
                  EXPECT_EQ(AttributesOf(v, "EMTEX/DOC/README.TXT"), "  A    R");
                  EXPECT_NE(AttributesOf(v, "EMTEX/BIN/TEX.EXE"), "");
                }},
        UnreadCase{.name = "ADirectoryMovedKeepsWhatItHolds",
                   .seed = {{"OLD/SUB/DEEP.TXT", "deep"}, {"OLD/TOP.TXT", "top"}},
                   .setup = "move C:\\OLD C:\\NEW",
                   .check =
                       [](const std::string& v) {
                         EXPECT_EQ(Mtools("mtype", {"-i", v, "::/NEW/SUB/DEEP.TXT"}), "deep");
                         EXPECT_EQ(Mtools("mtype", {"-i", v, "::/NEW/TOP.TXT"}), "top");
                         EXPECT_EQ(AttributesOf(v, "OLD"), "");
                       }},
        UnreadCase{.name = "AFileJoinsADirectoryThere",
                   .seed = {{"DATA/KEEP.TXT", "kept"}},
                   .setup = "copy A:\\ASK.EXE C:\\DATA > nul",
                   .check =
                       [](const std::string& v) {
                         EXPECT_EQ(Mtools("mtype", {"-i", v, "::/DATA/KEEP.TXT"}), "kept");
                         EXPECT_EQ(AttributesOf(v, "DATA/ASK.EXE"), "  A     ");
                       }},
        UnreadCase{.name = "ADirectoryEmptiedCanBeRemoved",
                   .seed = {{"GONE/ONLY.TXT", "x"}},
                   .setup = "del C:\\GONE\\ONLY.TXT\r\nrd C:\\GONE",
                   .check = [](const std::string& v) { EXPECT_EQ(AttributesOf(v, "GONE"), ""); }},
        UnreadCase{
            .name = "HiddenAndReadOnlyFilesStaySo",
            .seed = {{"LIST/SEEN.TXT", "s"}, {"LIST/HIDDEN.TXT", "h"}, {"LIST/LOCKED.TXT", "l"}},
            .attributes = {"+h ::/LIST/HIDDEN.TXT", "+r ::/LIST/LOCKED.TXT"},
            .setup = "dir C:\\LIST > C:\\OUT.TXT\r\ndel C:\\LIST\\LOCKED.TXT",
            .check =
                [](const std::string& v) {
                  const std::string out = Mtools("mtype", {"-i", v, "::/OUT.TXT"});
                  EXPECT_NE(out.find("SEEN"), std::string::npos) << out;
                  EXPECT_EQ(out.find("HIDDEN"), std::string::npos) << out;
                  EXPECT_EQ(AttributesOf(v, "LIST/HIDDEN.TXT").substr(6, 1), "H");
                  EXPECT_EQ(AttributesOf(v, "LIST/LOCKED.TXT").substr(7, 1), "R");
                  EXPECT_EQ(Mtools("mtype", {"-i", v, "::/LIST/LOCKED.TXT"}), "l");
                }},
        UnreadCase{.name = "AFolderHiddenAndAnotherShownKeepThat",
                   .seed = {{"SHOWN/X.TXT", "x"}, {"HIDDEN/Y.TXT", "y"}},
                   .attributes = {"+h ::/HIDDEN"},
                   .setup = "attrib +h C:\\SHOWN\r\nattrib -h C:\\HIDDEN",
                   .check =
                       [](const std::string& v) {
                         EXPECT_EQ(AttributesOf(v, "SHOWN"), "      H ");
                         EXPECT_EQ(AttributesOf(v, "HIDDEN"), "        ");
                         EXPECT_EQ(Mtools("mtype", {"-i", v, "::/HIDDEN/Y.TXT"}), "y");
                       }},
        UnreadCase{.name = "ReadingAFullDirectoryIsNoGrowth",
                   .floppy = true,
                   .seed = {{"BIG/BIG.BIN", std::string(1300000, 'b')}},
                   .setup = "dir C:\\BIG > C:\\LIST.TXT",
                   .check =
                       [](const std::string& v) {
                         EXPECT_EQ(Mtools("mtype", {"-i", v, "::/BIG/BIG.BIN"}).size(), 1300000u);
                         const std::string list = Mtools("mtype", {"-i", v, "::/LIST.TXT"});
                         EXPECT_NE(list.find("BIG      BIN"), std::string::npos) << list;
                       }},
        UnreadCase{.name = "ACopyThereThatDoesNotFitIsDiskFull",
                   .floppy = true,
                   .seed = {{"BIG/BIG.BIN", std::string(800000, 'b')}},
                   .setup = "copy C:\\BIG\\BIG.BIN C:\\BIG\\TWO.BIN",
                   .exitCode = 2}),
    [](const auto& info) { return std::string(info.param.name); });
}  // namespace
}  // namespace ql

namespace ql {
namespace {

struct BadImageCase {
  const char* name;
  bool destination;  // the bad image is drive C, else drive A
  std::function<void(const fs::path& image, const fs::path& dir)> make;
  const char* says;
};

void WriteBytes(const fs::path& image, const std::string& bytes) {
  std::ofstream(image, std::ios::binary) << bytes;
}

// An MBR whose only partition has this type.
std::string Mbr(unsigned char type) {
  std::string bytes(1 << 20, '\0');
  bytes[446 + 4] = static_cast<char>(type);
  bytes[446 + 8] = 1;
  bytes[446 + 12] = 100;
  bytes[510] = '\x55';
  bytes[511] = '\xAA';
  return bytes;
}

// A lock as an emulator writing the image holds it.
int HoldWriteLock(const fs::path& image) {
  const int fd = open(image.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) throw std::runtime_error("no lock");
  return fd;
}

class BadImage : public ImageDrive, public testing::WithParamInterface<BadImageCase> {};

TEST_P(BadImage, IsAMessageNamingItExitTwoAndTheImageUnchanged) {
  const BadImageCase& c = GetParam();
  const fs::path source = c.destination ? SampleFloppy() : Image("bad.img");
  const fs::path dest = c.destination ? Image("bad.img") : drives_.C();
  c.make(Image("bad.img"), drives_.root().path());
  const std::string before = test::ReadFileBytes(Image("bad.img"));
  std::vector<std::string> env = On(source, dest);
  if (std::string(c.name) == "MtoolsMissing") env.push_back("PATH=" + Image("").string());
  const test::ProcessResult run = drives_.Qlsetup("AQ", env);
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_NE(run.out.find(Image("bad.img").string()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  EXPECT_EQ(test::ReadFileBytes(Image("bad.img")), before);
  EXPECT_TRUE(Leftovers(Image("bad.img").parent_path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadImage,
    testing::Values(
        BadImageCase{
            "NotFat", false,
            [](const fs::path& i, const fs::path&) { WriteBytes(i, std::string(65536, 'x')); },
            "not a FAT image"},
        BadImageCase{"Truncated", false,
                     [](const fs::path& i, const fs::path&) {
                       Floppy(i, "CUT");
                       fs::resize_file(i, 700000);
                     },
                     "truncated"},
        BadImageCase{"LinuxPartition", true,
                     [](const fs::path& i, const fs::path&) { WriteBytes(i, Mbr(0x83)); },
                     "unsupported partition layout"},
        BadImageCase{"Gpt", true,
                     [](const fs::path& i, const fs::path&) { WriteBytes(i, Mbr(0xEE)); },
                     "unsupported partition layout (GPT)"},
        BadImageCase{"ReadOnlyDestination", true,
                     [](const fs::path& i, const fs::path&) {
                       Floppy(i, "RO");
                       fs::permissions(i, fs::perms::owner_read | fs::perms::group_read);
                     },
                     "read-only"},
        BadImageCase{"FullDestination", true,
                     [](const fs::path& i, const fs::path& dir) {
                       Floppy(i, "FULL", "360");
                       const fs::path big = dir / "big.bin";
                       WriteBytes(big, std::string(361000, 'b'));
                       Mtools("mcopy", {"-i", i.string(), big.string(), "::/BIG.BIN"});
                     },
                     "disk full"},
        BadImageCase{"MtoolsMissing", false,
                     [](const fs::path& i, const fs::path&) { Floppy(i, "NOTOOLS"); },
                     "mtools is not installed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The usage a room check starts from is kept up to date as the tree
// changes, by this process or another: after every step it is what a walk
// of the whole tree counts, and a check near the limit answers by it.
struct TallyCase {
  const char* name;
  bool floppy;  // a fixed root of 224 slots; else a FAT16 hard disk
};
class TallyImage : public ImageDrive, public testing::WithParamInterface<TallyCase> {};

TEST_P(TallyImage, MatchesAFreshCountAfterEveryChange) {
  const fs::path image = Image("tally.img");
  if (GetParam().floppy)
    Floppy(image, "TALLY");
  else
    HardDisk(image, false, "TALLY");
  drives_.root().Write("seed/OLD.TXT", std::string(3000, 'o'));
  drives_.root().Write("seed/SUB/KEEP.DAT", "keep");
  PutFolder(image.string(), drives_.root().path() / "seed");
  std::string error;
  const std::unique_ptr<FatImage> fat = FatImage::Open(image.string(), true, error);
  ASSERT_TRUE(fat) << error;
  const fs::path tree = fat->Tree();
  const auto expectSame = [&](const std::string& step) {
    const Usage kept = fat->Used(), counted = fat->Recount();
    EXPECT_EQ(kept.clusters, counted.clusters) << step;
    EXPECT_EQ(kept.rootEntries, counted.rootEntries) << step;
  };
  const auto write = [](const fs::path& path, size_t bytes, bool append = false) {
    std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc))
        << std::string(bytes, 'x');
  };
  expectSame("as unpacked");
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"files made",
       [&] {
         for (int i = 0; i < 40; ++i) write(tree / ("F" + std::to_string(i) + ".TXT"), 700 * i);
       }},
      {"a folder with more entries than one cluster holds",
       [&] {
         fs::create_directory(tree / "DIR");
         for (int i = 0; i < 50; ++i) write(tree / "DIR" / ("G" + std::to_string(i)), 100);
       }},
      {"a long name", [&] { write(tree / "DIR" / "A Long Mixed Name.text", 10); }},
      {"grown in place", [&] { write(tree / "F3.TXT", 5000, true); }},
      {"cut", [&] { fs::resize_file(tree / "F4.TXT", 1); }},
      {"replaced by a rename",
       [&] {
         write(tree / ".qlnew.F5", 9000);
         fs::rename(tree / ".qlnew.F5", tree / "F5.TXT");
       }},
      {"a work folder, never counted",
       [&] {
         fs::create_directory(tree / ".qlsetup");
         write(tree / ".qlsetup" / "X", 50000);
       }},
      {"a folder moved in from the work folder",
       [&] {
         fs::create_directories(tree / ".qlsetup" / "IN" / "DEEP");
         write(tree / ".qlsetup" / "IN" / "DEEP" / "Y.BIN", 20000);
         fs::rename(tree / ".qlsetup" / "IN", tree / "SUB" / "IN");
       }},
      {"a folder renamed", [&] { fs::rename(tree / "DIR", tree / "RENAMED.DIR"); }},
      {"files deleted",
       [&] {
         for (int i = 0; i < 40; i += 3) fs::remove(tree / ("F" + std::to_string(i) + ".TXT"));
       }},
      {"a folder deleted", [&] { fs::remove_all(tree / "RENAMED.DIR"); }},
      {"another program's changes",
       [&] {
         const test::ProcessResult r =
             test::RunProgram({"/bin/sh", "-c",
                               "mkdir OTHER && for i in 1 2 3; do head -c 4000 /dev/zero "
                               ">OTHER/Z$i; done && rm OLD.TXT"},
                              {"PATH=/usr/bin:/bin"}, "", tree.string());
         ASSERT_EQ(r.exitCode, 0) << r.out;
       }},
      {"more changes than the kernel queues at once",
       [&] {
         fs::create_directory(tree / "MANY");
         for (int i = 0; i < 20000; ++i) write(tree / "MANY" / std::to_string(i), 1);
       }},
      {"those removed again", [&] { fs::remove_all(tree / "MANY"); }},
  };
  for (const auto& [step, change] : steps) {
    change();
    expectSame(step);
  }

  // A check by the kept count: the root's slots on the floppy, clusters on
  // the hard disk.
  const fs::path next = tree / "NEXT.TXT";
  if (GetParam().floppy) {
    // 224 slots, one of them the label's.
    const unsigned long long used = fat->Recount().rootEntries;
    for (unsigned long long i = used; i < 222; ++i) write(tree / ("R" + std::to_string(i)), 0);
    EXPECT_TRUE(fat->HasRoomFor(next.string(), 0, false));
    write(tree / "LAST", 0);
    EXPECT_FALSE(fat->HasRoomFor(next.string(), 0, false));
    fs::remove(tree / "LAST");
    EXPECT_TRUE(fat->HasRoomFor(next.string(), 0, false));
  } else {
    EXPECT_TRUE(fat->HasRoomFor(next.string(), 1000000, false));
    write(tree / "HUGE.BIN", 7000000);
    EXPECT_FALSE(fat->HasRoomFor(next.string(), 1000000, false));
    fs::remove(tree / "HUGE.BIN");
    EXPECT_TRUE(fat->HasRoomFor(next.string(), 1000000, false));
  }
  expectSame("after the checks");
}

INSTANTIATE_TEST_SUITE_P(Images, TallyImage,
                         testing::Values(TallyCase{"Floppy", true}, TallyCase{"HardDisk", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One session per image: a destination another program writes (its lock
// held) is refused, and so is a source.
// New directories go to the image with what DOS sees in them and nothing
// else, each entry with the attributes DOS would give it.
TEST_F(ImageDrive, NewDirectoriesGoInWithWhatDosSees) {
  const fs::path image = Image("new.img");
  Floppy(image, "NEW");
  std::string error;
  {
    const std::unique_ptr<FatImage> fat = FatImage::Open(image.string(), true, error);
    ASSERT_TRUE(fat) << error;
    const fs::path tree = fat->Tree();
    const auto write = [](const fs::path& path) {
      std::ofstream(path) << path.filename().string();
    };
    fs::create_directories(tree / "PLAIN" / "SUB");
    write(tree / "PLAIN" / "A.TXT");
    write(tree / "PLAIN" / "SUB" / "B.TXT");
    write(tree / "PLAIN" / "RO.TXT");
    fs::permissions(tree / "PLAIN" / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
    write(tree / "PLAIN" / "HIDDEN.TXT");
    ASSERT_EQ(setxattr((tree / "PLAIN" / "HIDDEN.TXT").c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
    fs::create_directories(tree / "MIXED");
    write(tree / "MIXED" / "C.TXT");
    write(tree / "MIXED" / "Long name.text");
    write(tree / "MIXED" / ".qlnew.C");
    fs::create_symlink("C.TXT", tree / "MIXED" / "LINK.TXT");
    ASSERT_TRUE(fat->Commit(error)) << error;
  }
  const std::string listing = Mtools("mattrib", {"-i", image.string(), "-/", "::/"});
  for (const char* line : {"  A          ::/PLAIN/A.TXT\n", "  A          ::/PLAIN/SUB/B.TXT\n",
                           "  A    R     ::/PLAIN/RO.TXT\n", "  A   H      ::/PLAIN/HIDDEN.TXT\n",
                           "  A          ::/MIXED/C.TXT\n"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << listing;
  for (const char* hidden : {"Long", ".qlnew", "LINK"})
    EXPECT_EQ(listing.find(hidden), std::string::npos) << hidden << listing;
  EXPECT_EQ(Mtools("mtype", {"-i", image.string(), "::/PLAIN/SUB/B.TXT"}), "B.TXT");
  EXPECT_TRUE(Leftovers(image.parent_path()).empty());
}

TEST_F(ImageDrive, AnImageInUseIsRefused) {
  const fs::path source = SampleFloppy();
  const fs::path dest = Image("dosc.img");
  Floppy(dest, "DOSC");
  for (const fs::path& held : {dest, source}) {
    const std::string before = test::ReadFileBytes(held);
    const int fd = HoldWriteLock(held);
    const test::ProcessResult run = drives_.Qlsetup("AQ", On(source, dest));
    close(fd);
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find(held.string() + ": in use by another session or program"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(test::ReadFileBytes(held), before);
  }
  EXPECT_EQ(drives_.Qlsetup("AQ", On(source, dest)).exitCode, 0);
}

// An image the user may not read: as root the run is made as nobody, for
// whom the permission bits hold.
TEST_F(ImageDrive, AnUnreadableImageIsNamed) {
  const fs::path image = Image("secret.img");
  Floppy(image, "SECRET");
  fs::permissions(image, fs::perms::none);
  std::vector<std::string> argv = {test::BinPath("qlcmd"), "/c", "dir", "a:"};
  if (geteuid() == 0) {
    for (fs::path p = drives_.root().path(); p != p.parent_path(); p = p.parent_path())
      if (p == drives_.root().path() || p == Image("").parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    argv[0] = test::RunnableByAnyone("qlcmd", drives_.root().path());
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  const test::ProcessResult run =
      test::RunProgram(argv, drives_.Env({"QLSETUP_DRIVE_A=" + image.string()}), "", "/");
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_NE(run.out.find(image.string() + ": cannot be read (Permission denied)"),
            std::string::npos)
      << run.out;
}

// The whole distribution in one command: a queue of disks in drive A.
struct QueueCase {
  const char* name;
  const char* keys;  // disk 1's session, the key at the prompt, disk 2's
  int exitCode;
  bool prompted, disk1, disk2;
  const char* summaryEnd;  // the last line of the queue's summary (DEST: the image)
};

class DiskQueue : public ImageDrive, public testing::WithParamInterface<QueueCase> {};

TEST_P(DiskQueue, GoesOnWithTheNextDiskAfterQuit) {
  const QueueCase& c = GetParam();
  const fs::path disk1 = SampleFloppy();
  const fs::path disk2 = Image("disk2.img");
  Floppy(disk2, "QLDISK2");
  PutFolder(disk2.string(), test::SampleDisk("disk2"));
  const fs::path dest = Image("dosc.img");
  Floppy(dest, "DOSC");
  const std::string before1 = test::ReadFileBytes(disk1), before2 = test::ReadFileBytes(disk2);
  const test::ProcessResult run = test::RunProgram(
      {test::BinPath("qlsetup"), "--drive", "A=" + disk1.string() + "," + disk2.string(), "--drive",
       "C=" + dest.string(), "a", "c"},
      drives_.Env(), c.keys, drives_.root().path());
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
  EXPECT_EQ(run.out.find("Insert disk 2 (disk2.img) in drive A: and press a key, Q to stop") !=
                std::string::npos,
            c.prompted)
      << run.out;
  // An empty image has no tree to list.
  const std::string tree =
      test::RunProgram({"/usr/bin/mdir", "-i", dest.string(), "-b", "-/", "::/"},
                       {"MTOOLSRC=/dev/null"}, "", "/")
          .out;
  EXPECT_EQ(tree.find("::/EMTEX/BIN/TEX.EXE") != std::string::npos, c.disk1) << tree;
  EXPECT_EQ(tree.find("::/EMTEX/TEXINPUT/GRAPHICS.STY") != std::string::npos, c.disk2) << tree;
  EXPECT_EQ(test::ReadFileBytes(disk1), before1);
  EXPECT_EQ(test::ReadFileBytes(disk2), before2);
  EXPECT_TRUE(Leftovers(dest.parent_path()).empty());
  // One summary covers the queue, disk by disk.
  const size_t summary =
      run.out.find("Summary of the queue of disks in drive A:\r\nDisk 1 (disk1.img):\r\n");
  ASSERT_NE(summary, std::string::npos) << run.out;
  // What a session did counts as installed only when the image got it.
  EXPECT_NE(
      run.out.find(c.disk1 ? "  A:\\BASE.ZIP: 3 files installed\r\n"
                           : "  A:\\BASE.ZIP: nothing installed: not written to the image\r\n",
                   summary),
      std::string::npos)
      << run.out;
  std::string end = c.summaryEnd;
  if (const size_t at = end.find("DEST"); at != std::string::npos)
    end.replace(at, 4, dest.string());
  const std::string dos = test::DosPart(run.out.substr(summary));
  EXPECT_EQ(dos.substr(dos.rfind("\r\n", dos.size() - 3) + 2), end + "\r\n") << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Headless, DiskQueue,
    testing::Values(
        QueueCase{"BothDisks", "ACQ AQ", 0, true, true, true,
                  "      A:\\GRAPHICS.ZIP: 2 files installed"},
        QueueCase{"QAtThePromptStops", "ACQq", 0, true, true, false, "Not inserted: 1 of 2 disks"},
        QueueCase{"TheInputEndsAtThePrompt", "ACQ", 0, true, true, false,
                  "Not inserted: 1 of 2 disks"},
        QueueCase{"AFailureStopsTheQueue", "AC", 2, false, false, false,
                  "Not inserted: 1 of 2 disks"},
        QueueCase{"AFailureOnDisk2", "ACQ A", 2, true, true, false,
                  "  Failed: nothing of this session was installed: the disk image DEST: "
                  "the session failed, so it is unchanged"}),
    [](const auto& info) { return std::string(info.param.name); });

// The queue in a terminal: disk 1 from its image, disk 2 from a folder, into
// a hard-disk image, with keys typed at the menus and at the prompt.
TEST_F(ImageDrive, TheQueueInATerminal) {
  const std::string tmux = test::FindTmux();
  ASSERT_FALSE(tmux.empty()) << "tmux is not installed";
  const fs::path disk1 = SampleFloppy();
  const fs::path disk2 = drives_.root().path() / "disk2";
  test::CopyTree(test::SampleDisk("disk2"), disk2);
  const fs::path dest = Image("dosc.img");
  const std::string volume = HardDisk(dest, true, "DOSC");
  const fs::path screen = drives_.root().path() / "screen.txt";
  test::TmuxRun run(tmux, "LANG=C.UTF-8 PATH=/usr/bin:/bin QLSETUP_SCREEN=" + screen.string() +
                              " " + test::BinPath("qlsetup") + " --drive A=" + disk1.string() +
                              "," + disk2.string() + " --drive C=" + dest.string() + " a c");
  // Each start of the installer begins its frames again at 1; it waits for
  // a key once its frame ends with the cursor line.
  const auto started = [&](size_t runs) {
    return test::TmuxRun::Eventually([&] {
      const std::string frames = test::ReadFileBytes(screen);
      size_t count = 0;
      for (size_t at = frames.find("frame 1\n"); at != std::string::npos;
           at = frames.find("frame 1\n", at + 1))
        ++count;
      return count == runs && frames.size() > 8 &&
             frames.rfind("\ncursor ") > frames.rfind("frame");
    });
  };
  ASSERT_TRUE(started(1));
  run.Keys({"A"});
  ASSERT_TRUE(started(2));
  run.Keys({"C"});
  ASSERT_TRUE(started(3));
  run.Keys({"Q"});
  ASSERT_TRUE(run.WaitForText("Insert disk 2 (disk2) in drive A: and press a key, Q to stop"));
  run.Keys({"Space"});
  ASSERT_TRUE(started(4));
  run.Keys({"A"});
  ASSERT_TRUE(started(5));
  run.Keys({"Q"});
  EXPECT_EQ(run.ExitCode(), 0);
  const std::string tree = Mtools("mdir", {"-i", volume, "-b", "-/", "::/"});
  EXPECT_NE(tree.find("::/EMTEX/BIN/TEX.EXE"), std::string::npos) << tree;
  EXPECT_NE(tree.find("::/EMTEX/TEXINPUT/GRAPHICS.STY"), std::string::npos) << tree;
}

// qlcheck reads images as the installer does, across a set of them too, and
// names the image in what it finds.
TEST_F(ImageDrive, QlcheckReadsImages) {
  const fs::path disk1 = SampleFloppy();
  const fs::path disk2 = Image("disk2.img");
  Floppy(disk2, "QLDISK2");
  PutFolder(disk2.string(), test::SampleDisk("disk2"));
  const std::string qlcheck = test::BinPath("qlcheck");
  const std::vector<std::string> env = drives_.Env();
  const test::ProcessResult clean =
      test::RunProgram({qlcheck, disk1.string(), disk2.string()}, env, "", "/");
  EXPECT_EQ(clean.exitCode, 0) << clean.out;
  // No errors or warnings; the one note is about the disks together.
  EXPECT_NE(clean.out.find("0 error(s), 0 warning(s), 1 note(s): 2 disk(s), 5 entries\n"),
            std::string::npos)
      << clean.out;
  const test::ProcessResult twice =
      test::RunProgram({qlcheck, "--drive", "A=" + disk1.string(), disk1.string()}, env, "", "/");
  EXPECT_EQ(twice.exitCode, 1) << twice.out;
  EXPECT_NE(twice.out.find(disk1.string() + "/QUILET01.INS"), std::string::npos) << twice.out;
  EXPECT_EQ(twice.out.find(".qlsetup-"), std::string::npos) << twice.out;
  const test::ProcessResult menu =
      test::RunProgram({qlcheck, "--menu", disk1.string()}, env, "", "/");
  EXPECT_EQ(menu.exitCode, 0) << menu.out;
  EXPECT_NE(menu.out.find("Type your choice"), std::string::npos) << menu.out;
  const test::ProcessResult batch =
      test::RunProgram({qlcheck, "--batch", "A", disk1.string()}, env, "", "/");
  EXPECT_EQ(batch.exitCode, 0) << batch.out;
  EXPECT_EQ(batch.out.rfind("@echo off\r\n", 0), 0u) << batch.out;
  const fs::path bad = Image("bad.img");
  WriteBytes(bad, std::string(4096, 'x'));
  const test::ProcessResult refused = test::RunProgram({qlcheck, bad.string()}, env, "", "/");
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.out.rfind("qlcheck: the disk image " + bad.string() + ": not a FAT image", 0),
            0u)
      << refused.out;
  EXPECT_TRUE(Leftovers(disk1.parent_path()).empty());
}

// The README's one command: both sample disks from the images the build
// made, into a fresh folder.
TEST_F(ImageDrive, TheSampleImagesInOneCommand) {
  const fs::path disk1 = test::SampleDisk("disk1.img"), disk2 = test::SampleDisk("disk2.img");
  const std::string before1 = test::ReadFileBytes(disk1), before2 = test::ReadFileBytes(disk2);
  const fs::path fresh = drives_.root().path() / "fresh";
  fs::create_directory(fresh);
  const test::ProcessResult run = test::RunProgram(
      {test::BinPath("qlsetup"), "--drive", "A=" + disk1.string() + "," + disk2.string(), "--drive",
       "C=" + fresh.string(), "a", "c"},
      drives_.Env(), "ABCQ ABYQ", drives_.root().path());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  for (const char* file : {"EMTEX/BIN/TEX.EXE", "EMTEX/TFM/CMR10.TFM", "EMTEX/SET_TEX.BAT",
                           "EMTEX/TEXINPUT/GRAPHICS.STY", "EMTEX/BIBINPUT/PLAIN.BST"})
    EXPECT_TRUE(fs::exists(fresh / file)) << file << "\n" << run.out;
  EXPECT_EQ(test::ReadFileBytes(disk1), before1);
  EXPECT_EQ(test::ReadFileBytes(disk2), before2);
}

// What the chain put into a destination image is what a DOS machine reads
// from it: Debian's dosbox mounts the image and lists and types the tree.
TEST_F(ImageDrive, AnEmulatorSeesTheInstalledTree) {
  const fs::path dosbox = "/usr/bin/dosbox";
  if (!fs::exists(dosbox)) GTEST_SKIP() << "dosbox is not installed";
  const fs::path dest = Image("dosc.img");
  Floppy(dest, "DOSC");
  const fs::path disk1 = test::SampleDisk("disk1.img"), disk2 = test::SampleDisk("disk2.img");
  const test::ProcessResult run = test::RunProgram(
      {test::BinPath("qlsetup"), "--drive", "A=" + disk1.string() + "," + disk2.string(), "--drive",
       "C=" + dest.string(), "a", "c"},
      drives_.Env(), "ABCQ ABYQ", drives_.root().path());
  ASSERT_EQ(run.exitCode, 0) << run.out;

  const fs::path box = drives_.root().path() / "box";
  fs::create_directories(box / "out");
  drives_.root().Write("box/dosbox.conf",
                       "[sdl]\noutput=surface\n[mixer]\nnosound=true\n"
                       "[autoexec]\nimgmount d \"" +
                           dest.string() + "\" -t floppy\nmount e \"" + (box / "out").string() +
                           "\"\ndir d:\\emtex\\bin > e:\\bin.txt\n"
                           "type d:\\emtex\\set_tex.bat > e:\\set.txt\nexit\n");
  // Bounded: a dosbox that does not end is killed.
  const test::ProcessResult box_run = test::RunProgram(
      {"/usr/bin/timeout", "30", dosbox.string(), "-conf", (box / "dosbox.conf").string()},
      {"HOME=" + box.string(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
       "PATH=/usr/bin:/bin"},
      "", box);
  ASSERT_EQ(box_run.exitCode, 0) << box_run.out;
  const std::string listing = test::ReadFileBytes(box / "out" / "BIN.TXT");
  for (const char* name : {"QLSETUP  BAT", "TEX      EXE", "UNZIP    EXE", "ASK      EXE"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  EXPECT_EQ(test::ReadFileBytes(box / "out" / "SET.TXT"),
            Mtools("mtype", {"-i", dest.string(), "::/EMTEX/SET_TEX.BAT"}));
}

// --- interrupts: a session cut short never reaches its image ----------------
// Ctrl-C at a terminal is answered Y at "Terminate batch job (Y/N)?"; at the
// menu it is a key the menu passes over (it reads the terminal raw), so the
// menu is interrupted by signals only.

enum class Point { Menu, Pause, Unpacking };

struct InterruptCase {
  const char* name;
  Point point;
  int signal = 0;      // 0: Ctrl-C at a terminal, answered Y
  bool group = false;  // to the process group, as a terminal sends it
};
void PrintTo(const InterruptCase& c, std::ostream* os) {
  *os << c.name;
}

// Disk 1 as a folder, its script pausing once it has written to the
// destination, and an unzip that takes its time (the unpacking to catch);
// arj is the real one. Every case installs FONTS.ARJ first, so that the
// interrupted session has changed the destination's tree.
class Interrupted : public ImageDrive, public testing::WithParamInterface<InterruptCase> {
 protected:
  Interrupted() {
    test::CopyTree(test::SampleDisk("disk1"), disk_);
    drives_.root().Write("disk/SETUP.BAT",
                         test::Lines({"@echo off", "echo x> %2:\\PAUSED.TXT", "pause",
                                      "%2:", "cd %2:\\emtex", "qlsetup %1 %2"}));
    drives_.root().Write("bin/unzip", "#!/bin/sh\n: > " + unpacking_.string() + "\nsleep 2\n");
    fs::permissions(drives_.root().path() / "bin/unzip", fs::perms::owner_all);
    Floppy(dest_, "DOSC");
  }
  std::vector<std::string> Env() const {
    return {"QLSETUP_DRIVE_A=" + disk_.string(), "QLSETUP_DRIVE_C=" + dest_.string(),
            "QLSETUP_PROGRAMS=unzip=" + (drives_.root().path() / "bin/unzip").string(),
            "QLSETUP_SCREEN=" + screen_.string()};
  }
  // Whether the installer has started `runs` times and waits at its menu.
  bool AtMenu(size_t runs) const {
    const std::string frames = test::ReadFileBytes(screen_);
    size_t count = 0;
    for (size_t at = frames.find("frame 1\n"); at != std::string::npos;
         at = frames.find("frame 1\n", at + 1))
      ++count;
    return count == runs && frames.rfind("\ncursor ") != std::string::npos &&
           frames.rfind("\ncursor ") > frames.rfind("frame");
  }
  // The session's key to the interrupted point's menu, and what tells that
  // the point is reached (beside the process being there).
  std::string LastKey() const {
    return GetParam().point == Point::Pause ? "C" : GetParam().point == Point::Unpacking ? "A" : "";
  }
  bool Reached(pid_t qlsetup) const {
    switch (GetParam().point) {
      case Point::Menu:
        return AtMenu(2);
      case Point::Pause: {
        // qlsetup itself in read(0, ...): the pause waits for its key.
        const std::string call =
            test::ReadFileBytes("/proc/" + std::to_string(qlsetup) + "/syscall");
        return call.rfind("0 0x0 ", 0) == 0;
      }
      case Point::Unpacking:
        return fs::exists(unpacking_);
    }
    return false;
  }

  const fs::path disk_ = drives_.root().path() / "disk";
  const fs::path dest_ = Image("dosc.img");
  const fs::path screen_ = drives_.root().path() / "screen.txt";
  const fs::path unpacking_ = drives_.root().path() / "unpacking";
};

TEST_P(Interrupted, LeavesTheImageByteIdenticalAndExitsNonZero) {
  const InterruptCase& c = GetParam();
  const std::string before = test::ReadFileBytes(dest_);
  if (c.signal == 0) {
    const std::string tmux = test::FindTmux();
    ASSERT_FALSE(tmux.empty()) << "tmux is not installed";
    // The wrapping shell outlives the break key (a handler, which qlsetup
    // does not inherit as an ignored signal).
    std::string command =
        "trap : INT; env PATH=/usr/bin:/bin HOME=" + drives_.root().path().string();
    for (const std::string& e : Env()) command += " '" + e + "'";
    test::TmuxRun run(tmux, command + " " + test::BinPath("qlsetup") + " a c");
    ASSERT_TRUE(test::TmuxRun::Eventually([&] { return AtMenu(1); }))
        << testing::PrintToString(run.Screen());
    run.Keys({"B"});
    ASSERT_TRUE(test::TmuxRun::Eventually([&] { return AtMenu(2); }));
    if (!LastKey().empty()) run.Keys({LastKey()});
    if (c.point == Point::Pause) {
      ASSERT_TRUE(run.WaitForText("Press any key to continue"));
    }
    if (c.point == Point::Unpacking) {
      ASSERT_TRUE(test::TmuxRun::Eventually([&] { return fs::exists(unpacking_); }));
    }
    run.Keys({"C-c"});
    ASSERT_TRUE(run.WaitForText("Terminate batch job (Y/N)?"))
        << testing::PrintToString(run.Screen());
    run.Keys({"Y"});
    EXPECT_EQ(run.ExitCode(), 128 + SIGINT) << testing::PrintToString(run.Screen());
    EXPECT_TRUE(test::ReadFileBytes(dest_) == before) << "the image changed";
    return;
  }
  std::vector<std::string> argv = {test::BinPath("qlsetup"), "a", "c"};
  std::vector<std::string> env = drives_.Env(Env());
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setpgid(0, 0);
    dup2(input[0], 0);
    close(input[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(drives_.root().path().c_str()) != 0) _exit(127);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(input[0]);
  ASSERT_EQ(write(input[1], "B", 1), 1);
  EXPECT_TRUE(test::TmuxRun::Eventually([&] { return AtMenu(2); }));
  if (!LastKey().empty()) {
    EXPECT_EQ(write(input[1], LastKey().data(), 1), 1);
  }
  EXPECT_TRUE(test::TmuxRun::Eventually([&] { return Reached(pid); }));
  kill(c.group ? -pid : pid, c.signal);
  // The installer at its menu waits on for a key that never comes.
  usleep(100 * 1000);
  close(input[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  kill(-pid, SIGKILL);  // nothing of it may be left; none should be
  if (WIFSIGNALED(status))
    EXPECT_EQ(WTERMSIG(status), c.signal);
  else
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
  EXPECT_TRUE(test::ReadFileBytes(dest_) == before) << "the image changed";
  // The next session sees the image as it was, and writes it.
  const test::ProcessResult again = drives_.Qlsetup("BQ", Env(), {"a", "c"});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_NE(test::ReadFileBytes(dest_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Interrupted,
    testing::Values(InterruptCase{"CtrlCYAtPause", Point::Pause},
                    InterruptCase{"CtrlCYWhileUnpacking", Point::Unpacking},
                    InterruptCase{"IntAtTheMenu", Point::Menu, SIGINT},
                    InterruptCase{"IntToTheGroupAtTheMenu", Point::Menu, SIGINT, true},
                    InterruptCase{"TermAtTheMenu", Point::Menu, SIGTERM},
                    InterruptCase{"HupAtTheMenu", Point::Menu, SIGHUP},
                    InterruptCase{"IntAtPause", Point::Pause, SIGINT},
                    InterruptCase{"IntToTheGroupAtPause", Point::Pause, SIGINT, true},
                    InterruptCase{"TermAtPause", Point::Pause, SIGTERM},
                    InterruptCase{"HupAtPause", Point::Pause, SIGHUP},
                    InterruptCase{"IntWhileUnpacking", Point::Unpacking, SIGINT},
                    InterruptCase{"IntToTheGroupWhileUnpacking", Point::Unpacking, SIGINT, true},
                    InterruptCase{"TermWhileUnpacking", Point::Unpacking, SIGTERM},
                    InterruptCase{"HupToTheGroupWhileUnpacking", Point::Unpacking, SIGHUP, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the user's file: durable, kept as the user's, never met by another ----

// A small ext4 of its own on a loop device (root only), mounted with
// options (noauto_da_alloc: no flush of a file renamed over another, so
// that only the program's own syncs put it on the disk).
class LoopFileSystem {
 public:
  // megabytes 0: the file system already in dir/NAME, mounted at dir/NAME.mnt.
  LoopFileSystem(const fs::path& dir, unsigned megabytes, const std::string& options,
                 const std::string& name = "backing.ext4")
      : backing_(dir / name), mount_(dir / (megabytes ? "mnt" : name + ".mnt")) {
    for (const char* tool : {"/usr/sbin/losetup", "/usr/sbin/mkfs.ext4", "/usr/bin/mount"})
      if (!fs::exists(tool)) {
        why_ = std::string(tool) + " is missing (util-linux, e2fsprogs), so no loop file system";
        return;
      }
    if (geteuid() != 0) {
      why_ = "not root, so no loop device can be set up";
      return;
    }
    if (megabytes) std::ofstream(backing_).close();
    if (megabytes) fs::resize_file(backing_, megabytes * 1024ULL * 1024);
    if (megabytes && Run({"/usr/sbin/mkfs.ext4", "-q", "-F", backing_.string()}).exitCode != 0) {
      why_ = "mkfs.ext4 failed";
      return;
    }
    const test::ProcessResult loop =
        Run({"/usr/sbin/losetup", "--find", "--show", backing_.string()});
    if (loop.exitCode != 0) {
      why_ = "losetup found no loop device: " + loop.out;
      return;
    }
    device_ = loop.out.substr(0, loop.out.find('\n'));
    fs::create_directories(mount_);
    if (Run({"/usr/bin/mount", "-o", options, device_, mount_.string()}).exitCode != 0) {
      why_ = "the loop device could not be mounted";
      return;
    }
    mounted_ = true;
  }
  ~LoopFileSystem() {
    if (mounted_) Run({"/usr/bin/umount", mount_.string()});
    if (!device_.empty()) Run({"/usr/sbin/losetup", "-d", device_});
  }
  // Empty when it is there; else why not, for the skip.
  const std::string& why() const { return why_; }
  const fs::path& mount() const { return mount_; }
  const fs::path& backing() const { return backing_; }
  static test::ProcessResult Run(const std::vector<std::string>& argv) {
    return test::RunProgram(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, "", "/");
  }
  // Leaves free bytes in it, with a file of zeros.
  void LeaveFree(unsigned long long bytes) const {
    const unsigned long long now = fs::space(mount_).available;
    if (now <= bytes) return;
    const std::string filler((now - bytes) & ~4095ULL, '\0');
    std::ofstream(mount_ / "filler", std::ios::binary) << filler;
  }

 private:
  fs::path backing_, mount_;
  std::string device_, why_;
  bool mounted_ = false;
};

// A 1.44 MB floppy image whose every block is written (no holes), as a
// floppy dumped from a disk is.
void DenseFloppy(const fs::path& image, const std::string& label) {
  std::ofstream(image, std::ios::binary) << std::string(1474560, '\xF6');
  Mtools("mformat", {"-f", "1440", "-v", label, "-i", image.string(), "::"});
}

std::string FsckFat(const fs::path& image) {
  const test::ProcessResult r = test::RunProgram({"/usr/sbin/fsck.fat", "-n", image.string()},
                                                 {"PATH=/usr/bin:/bin"}, "", "/");
  return r.exitCode == 0 ? "" : "fsck.fat -n: exit " + std::to_string(r.exitCode) + "\n" + r.out;
}

// Another program's open of the image, as a source: qlcmd lists its root.
test::ProcessResult ListFrom(const fs::path& image) {
  return test::RunProgram({test::BinPath("qlcmd"), "/c", "dir", "/b", "a:\\"},
                          {"PATH=/usr/bin:/bin", "HOME=" + image.parent_path().string(),
                           "QLSETUP_DRIVE_A=" + image.string()},
                          "", "/");
}

// A power cut right after a session reported done: the file system's
// backing file copied as it is, unmounted never; what the copy's journal
// holds is what a restart would find. The image must be the new one or
// the old one, whole.
TEST_F(ImageDrive, APowerCutAfterTheSessionLeavesAWholeImage) {
  const LoopFileSystem disk(drives_.root().path(), 32, "noauto_da_alloc");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const fs::path source = SampleFloppy();
  const fs::path image = disk.mount() / "dosc.img";
  DenseFloppy(image, "DOSC");
  ASSERT_EQ(LoopFileSystem::Run({"/usr/bin/sync", "-f", image.string()}).exitCode, 0);
  const std::string before = test::ReadFileBytes(image);

  const test::ProcessResult run = drives_.Qlsetup("AQ", On(source, image));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const fs::path cut = drives_.root().path() / "cut.ext4";
  fs::copy_file(disk.backing(), cut);
  const std::string after = test::ReadFileBytes(image);
  ASSERT_NE(after, before);

  // The journal replayed as at the next mount, the copy mounted as the
  // restarted machine would, and the image opened by the next program.
  const test::ProcessResult replay = LoopFileSystem::Run({"/usr/sbin/e2fsck", "-fy", cut.string()});
  ASSERT_LE(replay.exitCode, 1) << replay.out;
  const LoopFileSystem restarted(drives_.root().path(), 0, "noauto_da_alloc", "cut.ext4");
  ASSERT_EQ(restarted.why(), "");
  const fs::path found = restarted.mount() / "dosc.img";
  ASSERT_EQ(ListFrom(found).exitCode, 0);
  const std::string kept = test::ReadFileBytes(found);
  EXPECT_TRUE(kept == after || kept == before) << kept.size() << " bytes, neither image";
  // Reported done: the new one.
  EXPECT_TRUE(kept == after) << "the old image: the session's was lost";
  EXPECT_EQ(FsckFat(found), "");
}

// A power cut in the middle of the in-place writes (the process killed
// after two of them, the image's pages then written out before anything
// else, as the kernel may): the journal is on the disk, and the next open
// puts the old image back, byte-identical.
TEST_F(ImageDrive, APowerCutInTheMiddleOfTheWritesLeavesTheOldImage) {
  const LoopFileSystem disk(drives_.root().path(), 32, "noauto_da_alloc");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const fs::path source = SampleFloppy();
  const fs::path image = disk.mount() / "dosc.img";
  DenseFloppy(image, "DOSC");
  ASSERT_EQ(LoopFileSystem::Run({"/usr/bin/sync", "-f", image.string()}).exitCode, 0);
  const std::string before = test::ReadFileBytes(image);

  std::vector<std::string> env = On(source, image);
  env.push_back("QLSETUP_WRITEBACK_KILL=write:2");
  const test::ProcessResult run = drives_.Qlsetup("AQ", env);
  ASSERT_EQ(run.exitCode, -1) << run.out;
  ASSERT_NE(test::ReadFileBytes(image), before) << "killed before any write";
  {
    const int fd = open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fdatasync(fd), 0);
    close(fd);
  }
  const fs::path cut = drives_.root().path() / "cut.ext4";
  fs::copy_file(disk.backing(), cut);
  const test::ProcessResult replay = LoopFileSystem::Run({"/usr/sbin/e2fsck", "-fy", cut.string()});
  ASSERT_LE(replay.exitCode, 1) << replay.out;
  const LoopFileSystem restarted(drives_.root().path(), 0, "noauto_da_alloc", "cut.ext4");
  ASSERT_EQ(restarted.why(), "");
  const fs::path found = restarted.mount() / "dosc.img";
  const test::ProcessResult opened = ListFrom(found);
  EXPECT_EQ(opened.exitCode, 0) << opened.out;
  EXPECT_TRUE(test::ReadFileBytes(found) == before) << "not the old image";
  EXPECT_FALSE(fs::exists(restarted.mount() / ".dosc.img.qljournal"));
  EXPECT_EQ(FsckFat(found), "");
}

// Run by root, the session writes the image in place: the same file, with
// the owner, group, mode and attributes it had.
TEST_F(ImageDrive, TheImageStaysItsOwnersFile) {
  const fs::path source = SampleFloppy();
  const fs::path image = Image("dosc.img");
  Floppy(image, "DOSC");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(image.c_str(), 1000, 1000), 0);
  }
  ASSERT_EQ(chmod(image.c_str(), 0664), 0);
  const std::string note = "the user's own";
  ASSERT_EQ(setxattr(image.c_str(), "user.note", note.data(), note.size(), 0), 0);
  struct stat was {};
  ASSERT_EQ(stat(image.c_str(), &was), 0);

  const test::ProcessResult run = drives_.Qlsetup("AQ", On(source, image));
  ASSERT_EQ(run.exitCode, 0) << run.out;
  struct stat is {};
  ASSERT_EQ(stat(image.c_str(), &is), 0);
  EXPECT_EQ(is.st_ino, was.st_ino);
  EXPECT_NE(Mtools("mdir", {"-i", image.string(), "-b", "-/", "::/"}).find("TEX.EXE"),
            std::string::npos);
  EXPECT_EQ(is.st_uid, was.st_uid);
  EXPECT_EQ(is.st_gid, was.st_gid);
  EXPECT_EQ(is.st_mode, was.st_mode);
  char value[64] = {};
  EXPECT_EQ(getxattr(image.c_str(), "user.note", value, sizeof value), note.size());
  EXPECT_EQ(std::string(value), note);
  EXPECT_EQ(FsckFat(image), "");
}

// Too little room for the write-back's journal (the file system filled
// while the work file is written): refused before the image is touched,
// the message naming the folder and the bytes needed, nothing installed,
// nothing left beside the image.
TEST_F(ImageDrive, TooLittleRoomForTheJournalIsRefusedBeforeTheImageIsTouched) {
  const LoopFileSystem disk(drives_.root().path(), 16, "defaults");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const fs::path source = SampleFloppy();
  const fs::path image = disk.mount() / "dosc.img";
  DenseFloppy(image, "DOSC");
  const std::string before = test::ReadFileBytes(image);
  const fs::path bin = drives_.root().path() / "bin";
  // Once mcopy has written the work file, the file system is filled.
  drives_.root().Write("bin/mcopy",
                       "#!/bin/sh\n/usr/bin/mcopy \"$@\" || exit $?\ncase \"$*\" in *writeback*)\n"
                       "  [ -e " +
                           (disk.mount() / "filler").string() +
                           " ] || fallocate -l $(( $(stat -f -c '%a*%S' " + disk.mount().string() +
                           ") )) " + (disk.mount() / "filler").string() + ";;\nesac\n");
  fs::permissions(bin / "mcopy", fs::perms::owner_all);
  std::vector<std::string> env = On(source, image);
  env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
  const test::ProcessResult run = drives_.Qlsetup("AQ", env);
  EXPECT_NE(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("its journal's folder " + disk.mount().string() + " has "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Failed: nothing of this session was installed"), std::string::npos)
      << run.out;
  EXPECT_TRUE(test::ReadFileBytes(image) == before) << "the image changed";
  EXPECT_TRUE(Leftovers(disk.mount()).empty());
  EXPECT_FALSE(fs::exists(disk.mount() / ".dosc.img.qljournal"));
}

// A sticky folder that is not ours (as /tmp) no longer keeps the session
// from an image that is not ours either but that we may write: it is
// written in place, its owner kept (the user nobody, an image others may
// write).
TEST_F(ImageDrive, AnImageInAStickyFolderIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "not root, so the run cannot be made as another user";
  const fs::path sticky = drives_.root().path() / "sticky";
  fs::create_directories(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  for (fs::path p = drives_.root().path(); p != p.parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  const fs::path image = sticky / "dosc.img";
  Floppy(image, "DOSC");
  ASSERT_EQ(chmod(image.c_str(), 0666), 0);
  struct stat was {};
  ASSERT_EQ(stat(image.c_str(), &was), 0);
  const fs::path disk = DiskForNobody();
  const test::ProcessResult run = test::RunProgram(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
       test::RunnableByAnyone("qlsetup", drives_.root().path()), "a", "c"},
      drives_.Env({"QLSETUP_DRIVE_A=" + disk.string(), "QLSETUP_DRIVE_C=" + image.string()}), "AQ",
      "/");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  struct stat is {};
  ASSERT_EQ(stat(image.c_str(), &is), 0);
  EXPECT_EQ(is.st_ino, was.st_ino);
  EXPECT_EQ(is.st_uid, 0u);
  EXPECT_EQ(is.st_mode, was.st_mode);
  EXPECT_NE(Mtools("mdir", {"-i", image.string(), "-b", "-/", "::/"}).find("TEX.EXE"),
            std::string::npos);
  EXPECT_EQ(FsckFat(image), "");
}

// A queue on a file system with room for the image and one copy: each
// session's old image is freed when its write-back ends.
TEST_F(ImageDrive, AQueueNeedsRoomForOneCopyOnly) {
  const LoopFileSystem disk(drives_.root().path(), 16, "defaults");
  if (!disk.why().empty()) GTEST_SKIP() << disk.why();
  const fs::path disk1 = SampleFloppy();
  const fs::path disk2 = Image("disk2.img");
  Floppy(disk2, "QLDISK2");
  PutFolder(disk2.string(), test::SampleDisk("disk2"));
  const fs::path dest = disk.mount() / "dosc.img";
  DenseFloppy(dest, "DOSC");
  disk.LeaveFree(1474560 + 700 * 1024);
  const test::ProcessResult run = test::RunProgram(
      {test::BinPath("qlsetup"), "--drive", "A=" + disk1.string() + "," + disk2.string(), "--drive",
       "C=" + dest.string(), "a", "c"},
      drives_.Env(), "ACQ AQ", drives_.root().path());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const std::string tree = Mtools("mdir", {"-i", dest.string(), "-b", "-/", "::/"});
  EXPECT_NE(tree.find("::/EMTEX/BIN/TEX.EXE"), std::string::npos) << tree;
  EXPECT_NE(tree.find("::/EMTEX/TEXINPUT/GRAPHICS.STY"), std::string::npos) << tree;
  EXPECT_EQ(FsckFat(dest), "");
  EXPECT_TRUE(Leftovers(disk.mount()).empty());
}

// Two images of the same name in folders the user cannot write: their
// private folders (in the user's cache) are two.
TEST_F(ImageDrive, SameNamedImagesFromTwoFoldersStayApart) {
  if (geteuid() != 0) GTEST_SKIP() << "not root, so the run cannot be made as another user";
  const fs::path cache = CacheForNobody();
  for (const char* name : {"r1", "r2"}) {
    const fs::path dir = drives_.root().path() / name;
    fs::create_directories(dir);
    Floppy(dir / "disk.img", name);
    drives_.root().Write(std::string(name) + "-" + name + ".txt", name);
    Mtools("mcopy", {"-i", (dir / "disk.img").string(),
                     (drives_.root().path() / (std::string(name) + "-" + name + ".txt")).string(),
                     std::string("::/") + (name[1] == '1' ? "ONE.TXT" : "TWO.TXT")});
    fs::permissions(dir / "disk.img", fs::perms::others_read, fs::perm_options::add);
  }
  for (const auto& [drive, listing] :
       {std::pair<std::string, std::string>{"A", "ONE.TXT\r\n"}, {"B", "TWO.TXT\r\n"}}) {
    const test::ProcessResult run = test::RunProgram(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
         test::RunnableByAnyone("qlcmd", drives_.root().path()), "--drive",
         "A=" + (drives_.root().path() / "r1/disk.img").string(), "--drive",
         "B=" + (drives_.root().path() / "r2/disk.img").string(), "/c", "dir /b " + drive + ":\\"},
        {"PATH=/usr/bin:/bin", "XDG_CACHE_HOME=" + cache.string(), "HOME=/nonexistent"}, "", "/");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, listing) << drive;
  }
}

// An image the user may write in a folder the user may not: its private
// folder and its journal go into the user's cache, where the next open
// (by another program) finds the journal of a killed write-back from the
// image's path alone and puts the old image back.
TEST_F(ImageDrive, AJournalInTheCacheForAnImageInAFolderWeCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "not root, so the run cannot be made as another user";
  const fs::path cache = CacheForNobody();
  const fs::path closed = drives_.root().path() / "closed";
  fs::create_directories(closed);
  ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
  const fs::path image = closed / "dosc.img";
  Floppy(image, "DOSC");
  ASSERT_EQ(chmod(image.c_str(), 0666), 0);
  const std::string before = test::ReadFileBytes(image);
  const fs::path disk = DiskForNobody();
  const auto asNobody = [&](std::vector<std::string> argv, std::vector<std::string> env,
                            const std::string& keys) {
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    env.push_back("XDG_CACHE_HOME=" + cache.string());
    return test::RunProgram(argv, drives_.Env(env), keys, "/");
  };
  const auto journals = [&] {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(cache))
      if (e.path().extension() == ".qljournal") found.push_back(e.path().string());
    return found;
  };
  const std::vector<std::string> on = {"QLSETUP_DRIVE_A=" + disk.string(),
                                       "QLSETUP_DRIVE_C=" + image.string()};
  std::vector<std::string> killing = on;
  killing.push_back("QLSETUP_WRITEBACK_KILL=write:1");
  const test::ProcessResult killed =
      asNobody({test::RunnableByAnyone("qlsetup", drives_.root().path()), "a", "c"}, killing, "AQ");
  EXPECT_EQ(killed.exitCode, -1) << killed.out;
  EXPECT_EQ(journals().size(), 1u);
  EXPECT_NE(test::ReadFileBytes(image), before);
  const test::ProcessResult listed =
      asNobody({test::RunnableByAnyone("qlcmd", drives_.root().path()), "/c", "dir", "/b", "a:\\"},
               {"QLSETUP_DRIVE_A=" + image.string()}, "");
  EXPECT_EQ(listed.exitCode, 0) << listed.out;
  EXPECT_TRUE(journals().empty());
  EXPECT_TRUE(test::ReadFileBytes(image) == before) << "not the old image";
  const test::ProcessResult run =
      asNobody({test::RunnableByAnyone("qlsetup", drives_.root().path()), "a", "c"}, on, "AQ");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(Mtools("mdir", {"-i", image.string(), "-b", "-/", "::/"}).find("TEX.EXE"),
            std::string::npos);
  EXPECT_TRUE(journals().empty());
  EXPECT_TRUE(Leftovers(closed).empty());
}

// --- other programs holding the image ---------------------------------------

struct HolderCase {
  const char* name;
  const char* program;  // its command name, as the message gives it
  // The program's argv and environment for an image at path in folder dir.
  std::function<std::vector<std::string>(const fs::path& image, const fs::path& dir)> argv;
};
void PrintTo(const HolderCase& c, std::ostream* os) {
  *os << c.name;
}

class HeldByAnotherProgram : public ImageDrive, public testing::WithParamInterface<HolderCase> {};

// A program with the image open and no lock on it (DOSBox's imgmount holds
// it read-write): the session is refused before anything runs, naming the
// program and its process.
TEST_P(HeldByAnotherProgram, IsRefusedNamingIt) {
  const HolderCase& c = GetParam();
  const fs::path source = SampleFloppy();
  const fs::path dest = Image("dosc.img");
  Floppy(dest, "DOSC");
  const std::vector<std::string> argv = c.argv(dest, drives_.root().path());
  if (!fs::exists(argv[0])) GTEST_SKIP() << argv[0] << " is not installed";
  const std::string before = test::ReadFileBytes(dest);
  std::vector<std::string> env = {"HOME=" + drives_.root().path().string(), "SDL_VIDEODRIVER=dummy",
                                  "SDL_AUDIODRIVER=dummy", "PATH=/usr/bin:/bin"};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> args = argv;
    std::vector<char*> a, e;
    for (auto& x : args) a.push_back(x.data());
    a.push_back(nullptr);
    for (auto& x : env) e.push_back(x.data());
    e.push_back(nullptr);
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  // Ended whatever happens below.
  const std::unique_ptr<void, std::function<void(void*)>> ending(reinterpret_cast<void*>(1),
                                                                 [pid](void*) {
                                                                   kill(pid, SIGKILL);
                                                                   waitpid(pid, nullptr, 0);
                                                                 });
  struct stat image {};
  ASSERT_EQ(stat(dest.c_str(), &image), 0);
  const bool holds = test::TmuxRun::Eventually([&] {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      struct stat st {};
      if (stat(fd.path().c_str(), &st) == 0 && st.st_ino == image.st_ino &&
          st.st_dev == image.st_dev)
        return true;
    }
    return false;
  });
  ASSERT_TRUE(holds) << c.program << " never opened the image";
  const test::ProcessResult run = drives_.Qlsetup("AQ", On(source, dest));
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_NE(run.out.find(dest.string() + ": in use by " + c.program + " (process " +
                         std::to_string(pid) + "), which has it open for writing"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Type your choice"), std::string::npos) << run.out;
  EXPECT_TRUE(test::ReadFileBytes(dest) == before) << "the image changed";
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldByAnotherProgram,
    testing::Values(HolderCase{"DosboxWithItMounted", "dosbox",
                               [](const fs::path& image, const fs::path& dir) {
                                 std::ofstream(dir / "dosbox.conf")
                                     << "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\n"
                                        "imgmount a \""
                                     << image.string() << "\" -t floppy\n";
                                 return std::vector<std::string>{"/usr/bin/dosbox", "-conf",
                                                                 (dir / "dosbox.conf").string()};
                               }},
                    HolderCase{"AProcessWithItOpenReadWrite", "sleep",
                               [](const fs::path& image, const fs::path&) {
                                 return std::vector<std::string>{
                                     "/bin/sh", "-c",
                                     "exec 3<>\"" + image.string() + "\"; exec sleep 600"};
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the queue's prompt at a terminal ----------------------------------------

// A queue disk that is the destination too is refused before anything runs.
TEST_F(ImageDrive, AQueueDiskThatIsTheDestinationIsRefused) {
  const fs::path disk1 = SampleFloppy();
  const fs::path dest = Image("c1.img");
  Floppy(dest, "DOSC");
  const std::string before = test::ReadFileBytes(dest);
  const test::ProcessResult run = test::RunProgram(
      {test::BinPath("qlsetup"), "--drive", "A=" + disk1.string() + "," + dest.string(), "--drive",
       "C=" + dest.string(), "a", "c"},
      drives_.Env(), "AQ ", drives_.root().path());
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_NE(run.out.find("disk 2 of the queue for drive A: (" + dest.string() +
                         ") is the destination drive C: (" + dest.string() + ")"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Summary"), std::string::npos) << run.out;
  EXPECT_TRUE(test::ReadFileBytes(dest) == before) << "the image changed";
}

struct PromptCase {
  const char* name;
  int signal;  // 0: the break key typed, else sent to qlsetup
  int exitCode;
};
void PrintTo(const PromptCase& c, std::ostream* os) {
  *os << c.name;
}
class TheQueuePrompt : public ImageDrive, public testing::WithParamInterface<PromptCase> {};

// Disk 2's host name holds terminal controls (a title, a clear): the prompt
// shows them as glyphs, as every text; the break key or a SIGTERM at the
// prompt ends the run with the terminal as it was.
TEST_P(TheQueuePrompt, ShowsNamesAsGlyphsAndGivesTheTerminalBack) {
  const PromptCase& c = GetParam();
  const std::string tmux = test::FindTmux();
  ASSERT_FALSE(tmux.empty()) << "tmux is not installed";
  const fs::path disk1 = SampleFloppy();
  const std::string name = "d2\x1b]0;PWNED\x07\x1b[2J";
  const fs::path disk2 = drives_.root().path() / name;
  test::CopyTree(test::SampleDisk("disk2"), disk2);
  const fs::path dest = Image("dosc.img");
  Floppy(dest, "DOSC");
  const fs::path screen = drives_.root().path() / "screen.txt";
  // The name reaches qlsetup through a file, so that the shell never sees it.
  drives_.root().Write("drive", "A=" + disk1.string() + "," + disk2.string());
  // The wrapping shell outlives the break key (see Interrupted).
  test::TmuxRun run(tmux, "trap : INT; LANG=C.UTF-8 PATH=/usr/bin:/bin QLSETUP_SCREEN=" +
                              screen.string() + " " + test::BinPath("qlsetup") +
                              " --drive \"$(cat " + (drives_.root().path() / "drive").string() +
                              ")\" --drive C=" + dest.string() + " a c");
  ASSERT_TRUE(test::TmuxRun::Eventually([&] {
    const std::string frames = test::ReadFileBytes(screen);
    return frames.rfind("\ncursor ") != std::string::npos &&
           frames.rfind("\ncursor ") > frames.rfind("frame");
  }));
  run.Keys({"Q"});
  ASSERT_TRUE(run.WaitForText("Insert disk 2 (d2\u2190]0;PWNED\u2022\u2190[2J) in drive A:"))
      << testing::PrintToString(run.Screen());
  EXPECT_NE(run.Format("#{pane_title}"), "PWNED");
  if (c.signal == 0) {
    run.Keys({"C-c"});
  } else {
    // qlsetup: the process whose arguments name the queue's file.
    pid_t qlsetup = -1;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string cmdline = test::ReadFileBytes(e.path() / "cmdline");
      if (cmdline.rfind(test::BinPath("qlsetup") + '\0', 0) == 0 &&
          cmdline.find(disk2.string()) != std::string::npos)
        qlsetup = static_cast<pid_t>(std::stol(e.path().filename().string()));
    }
    ASSERT_GT(qlsetup, 0);
    kill(qlsetup, c.signal);
  }
  EXPECT_EQ(run.ExitCode(), c.exitCode) << testing::PrintToString(run.Screen());
  EXPECT_EQ(run.File("after"), run.File("before"));
  EXPECT_NE(run.Format("#{pane_title}"), "PWNED");
}

INSTANTIATE_TEST_SUITE_P(Terminal, TheQueuePrompt,
                         testing::Values(PromptCase{"TheBreakKey", 0, 128 + SIGINT},
                                         PromptCase{"Terminated", SIGTERM, 128 + SIGTERM},
                                         PromptCase{"HungUp", SIGHUP, 128 + SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a termination during the write-back ------------------------------------

struct WriteBackCase {
  const char* name;
  const char* tool;  // the mtools program at whose first write into the work file it comes
  int signal;
  const char* seed = "";            // the keys of an earlier session that filled the image
  const char* program = "qlsetup";  // or the installer alone, key A
};
void PrintTo(const WriteBackCase& c, std::ostream* os) {
  *os << c.name;
}
class TerminatedInTheWriteBack : public ImageDrive,
                                 public testing::WithParamInterface<WriteBackCase> {};

// The tool, found first on the host's PATH, signals its caller (qlsetup,
// or the installer run alone) as it starts writing the work file: the
// write-back stops there, the image is byte-identical, nothing is left
// beside it, and the caller ends by the signal.
TEST_P(TerminatedInTheWriteBack, LeavesTheImageAsItWas) {
  const WriteBackCase& c = GetParam();
  const fs::path source = SampleFloppy();
  const fs::path dest = Image("dosc.img");
  Floppy(dest, "DOSC");
  if (*c.seed) {
    ASSERT_EQ(drives_.Qlsetup(c.seed, On(source, dest)).exitCode, 0);
  }
  const std::string before = test::ReadFileBytes(dest);
  const fs::path bin = drives_.root().path() / "bin";
  drives_.root().Write(std::string("bin/") + c.tool,
                       "#!/bin/sh\ncase \"$*\" in *writeback*) kill -" + std::to_string(c.signal) +
                           " $PPID;; esac\nexec /usr/bin/" + c.tool + " \"$@\"\n");
  fs::permissions(bin / c.tool, fs::perms::owner_all);
  std::vector<std::string> env = On(source, dest);
  env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
  const test::ProcessResult run =
      std::string(c.program) == "qlsetup"
          ? drives_.Qlsetup(*c.seed ? "BQ" : "AQ", env)
          : test::RunProgram({test::BinPath(c.program), "a", "c"}, drives_.Env(env), "A",
                             drives_.root().path());
  // Ended by the signal: RunProgram gives -1.
  EXPECT_EQ(run.exitCode, -1) << run.out;
  EXPECT_NE(run.out.find("the session's changes could not be written (interrupted by SIG"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(test::ReadFileBytes(dest) == before) << "the image changed";
  EXPECT_TRUE(Leftovers(dest.parent_path()).empty())
      << testing::PrintToString(Leftovers(dest.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminatedInTheWriteBack,
    testing::Values(WriteBackCase{"TermAtTheFirstCopy", "mcopy", SIGTERM},
                    WriteBackCase{"IntAtTheFirstCopy", "mcopy", SIGINT},
                    WriteBackCase{"TheInstallerAlone", "mcopy", SIGTERM, "", "ql____p"},
                    WriteBackCase{"HupAtTheFirstCopy", "mcopy", SIGHUP},
                    WriteBackCase{"TermIntoAnImageHoldingFiles", "mcopy", SIGTERM, "AQ"}),
    [](const auto& info) { return std::string(info.param.name); });

// Killed (SIGKILL) at each mtools call that writes the work file, on an
// empty image and on one holding an earlier session's files: the image is
// the old one, byte-identical, and the next session carries on and leaves
// nothing beside it.
TEST_F(ImageDrive, KilledAtEachWriteOfTheWriteBack) {
  const fs::path source = SampleFloppy();
  const fs::path bin = drives_.root().path() / "bin";
  const fs::path count = drives_.root().path() / "count";
  // Each tool counts its calls on the work file and kills its caller at the
  // one named in the file "at".
  for (const char* tool : {"mcopy", "mattrib", "mmd", "mdel", "mdeltree"}) {
    drives_.root().Write(std::string("bin/") + tool,
                         "#!/bin/sh\ncase \"$*\" in *writeback*)\n  echo x >> " + count.string() +
                             "\n  [ \"$(wc -l < " + count.string() + ")\" -eq \"$(cat " +
                             (drives_.root().path() / "at").string() +
                             ")\" ] && kill -9 $PPID && exit 1;;\nesac\nexec /usr/bin/" + tool +
                             " \"$@\"\n");
    fs::permissions(bin / tool, fs::perms::owner_all);
  }
  for (const char* seed : {"", "AQ"}) {
    const fs::path dest = Image("dosc.img");
    fs::remove(dest);
    Floppy(dest, "DOSC");
    if (*seed) {
      ASSERT_EQ(drives_.Qlsetup(seed, On(source, dest)).exitCode, 0);
    }
    const std::string keys = *seed ? "BQ" : "AQ";
    const std::string before = test::ReadFileBytes(dest);
    std::vector<std::string> env = On(source, dest);
    env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
    int killed = 0;
    for (int at = 1; at < 100; ++at) {
      drives_.root().Write("at", std::to_string(at));
      fs::remove(count);
      const test::ProcessResult run = drives_.Qlsetup(keys, env);
      if (run.exitCode == 0) break;  // no call left to kill it at
      ++killed;
      EXPECT_EQ(run.exitCode, -1) << "call " << at << ": " << run.out;
      EXPECT_TRUE(test::ReadFileBytes(dest) == before) << "call " << at << ": the image changed";
    }
    EXPECT_GT(killed, 0) << seed;
    // The run that was not killed wrote it whole, and the next one cleans up.
    EXPECT_TRUE(test::ReadFileBytes(dest) != before) << "never written";
    EXPECT_EQ(FsckFat(dest), "");
    // Quit with the disk not all installed: 1.
    EXPECT_EQ(drives_.Qlsetup("Q", On(source, dest)).exitCode, 1);
    EXPECT_TRUE(Leftovers(dest.parent_path()).empty())
        << testing::PrintToString(Leftovers(dest.parent_path()));
  }
}

// --- killed in the write-back, and what the next open does -----------------

struct KillCase {
  const char* name;
  const char* at;         // QLSETUP_WRITEBACK_KILL
  bool newImage = false;  // the journal was gone: the next open finds the new image
  bool bySource = true;   // opened next as a source (qlcmd), else as qlsetup's destination
  bool hardDisk = false;  // an 8 MB FAT16 disk in an MBR partition, else a floppy
  int signal = SIGKILL;   // another: held, and the write-back undoes itself
};
void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name;
}
class KilledInPlace : public ImageDrive, public testing::WithParamInterface<KillCase> {};

// SIGKILL at each step of the in-place write, into an image holding an
// earlier session's files: the next open gives the old image
// byte-identical (or the new one, whole, once the journal was removed),
// never a mix; and the session can then be made again.
TEST_P(KilledInPlace, TheNextOpenGivesTheOldImageOrTheNew) {
  const KillCase& c = GetParam();
  const fs::path source = SampleFloppy();
  const fs::path dest = Image("dosc.img");
  const fs::path journal = Image(".dosc.img.qljournal");
  if (c.hardDisk)
    HardDisk(dest, true, "DOSC");
  else
    DenseFloppy(dest, "DOSC");
  ASSERT_EQ(drives_.Qlsetup("AQ", On(source, dest)).exitCode, 0);
  const std::string before = test::ReadFileBytes(dest);
  std::vector<std::string> env = On(source, dest);
  env.push_back(std::string("QLSETUP_WRITEBACK_KILL=") + c.at);
  env.push_back("QLSETUP_WRITEBACK_SIGNAL=" + std::to_string(c.signal));
  // Disk 1 again, its install list chosen whole: every file written again.
  const test::ProcessResult run = drives_.Qlsetup("BQ", env);
  ASSERT_EQ(run.exitCode, -1) << "not killed: " << run.out;
  const std::string killed = test::ReadFileBytes(dest);
  if (c.signal != SIGKILL) {
    // Held, it stopped the write-back, which put the old bytes back itself.
    EXPECT_NE(run.out.find("the session's changes could not be written (interrupted by SIG"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(killed == before) << "the image changed";
  } else {
    EXPECT_EQ(fs::exists(journal), !c.newImage);
    if (std::string(c.at).rfind("write:", 0) == 0) {
      EXPECT_NE(killed, before) << "killed before the image was written";
    }
  }
  const test::ProcessResult next =
      c.bySource ? ListFrom(dest) : drives_.Qlsetup("Q", On(source, dest));
  EXPECT_EQ(next.exitCode, c.bySource ? 0 : 1) << next.out;
  EXPECT_FALSE(fs::exists(journal));
  const std::string opened = test::ReadFileBytes(dest);
  if (c.newImage) {
    EXPECT_TRUE(opened == killed) << "the new image was changed";
    EXPECT_TRUE(opened != before) << "the new image was rolled back";
  } else {
    EXPECT_TRUE(opened == before) << "not the old image";
  }
  // fsck.fat reads a volume, not a partitioned disk: the partition alone.
  const auto fsck = [&] {
    if (!c.hardDisk) return FsckFat(dest);
    const fs::path volume = Image("volume.img");
    std::ofstream(volume, std::ios::binary) << test::ReadFileBytes(dest).substr(1 << 20);
    return FsckFat(volume);
  };
  EXPECT_EQ(fsck(), "");
  EXPECT_TRUE(Leftovers(dest.parent_path()).empty())
      << testing::PrintToString(Leftovers(dest.parent_path()));
  const test::ProcessResult again = drives_.Qlsetup("BQ", On(source, dest));
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(fsck(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KilledInPlace,
    testing::Values(
        KillCase{"AfterTheJournal", "journal"}, KillCase{"AfterTheFirstWrite", "write:1"},
        KillCase{"AfterTheSecondWrite", "write:2", false, false},
        KillCase{"AfterTheThirdWrite", "write:3"},
        KillCase{"AfterTheImageSync", "synced", false, false},
        KillCase{"AfterTheImageSyncOpenedAsASource", "synced"},
        KillCase{"AfterTheJournalsRemoval", "removed", true},
        KillCase{"AfterTheSecondWriteOnAPartitionedHardDisk", "write:2", false, true, true},
        KillCase{"AfterTheJournalsRemovalOnAPartitionedHardDisk", "removed", true, true, true},
        KillCase{"TermHeldAfterTheFirstWrite", "write:1", false, true, false, SIGTERM},
        KillCase{"IntHeldAfterTheImageSync", "synced", false, true, true, SIGINT},
        KillCase{"HupHeldAfterTheJournal", "journal", false, true, false, SIGHUP}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal whose image another program changed since (a sector that is
// neither its old nor its new content): refused, naming both, and both
// left as they are.
TEST_F(ImageDrive, AJournalOfAnImageChangedSinceIsRefused) {
  const fs::path source = SampleFloppy();
  const fs::path dest = Image("dosc.img");
  const fs::path journal = Image(".dosc.img.qljournal");
  Floppy(dest, "DOSC");
  std::vector<std::string> env = On(source, dest);
  env.push_back("QLSETUP_WRITEBACK_KILL=write:1");
  ASSERT_EQ(drives_.Qlsetup("AQ", env).exitCode, -1);
  ASSERT_TRUE(fs::exists(journal));
  // The first FAT's first sector is written by every session that adds a
  // file: another program writes it now.
  {
    const int fd = open(dest.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string other(512, '\x5A');
    ASSERT_EQ(pwrite(fd, other.data(), other.size(), 512), 512);
    close(fd);
  }
  const std::string image = test::ReadFileBytes(dest), kept = test::ReadFileBytes(journal);
  for (const bool bySource : {true, false}) {
    const test::ProcessResult next =
        bySource ? ListFrom(dest) : drives_.Qlsetup("AQ", On(source, dest));
    EXPECT_EQ(next.exitCode, 2) << next.out;
    EXPECT_NE(next.out.find("the disk image " + dest.string() + ": a write-back of it did not " +
                            "finish, and it was changed since"),
              std::string::npos)
        << next.out;
    EXPECT_NE(next.out.find("the journal " + journal.string()), std::string::npos) << next.out;
    EXPECT_TRUE(test::ReadFileBytes(dest) == image) << "the image was touched";
    EXPECT_TRUE(test::ReadFileBytes(journal) == kept) << "the journal was touched";
  }
}

// A journal, and another program holding the image open (an emulator
// that mounted it after the kill): nothing is put back under it; once it
// has ended, the next open puts the old image back.
TEST_F(ImageDrive, NoRollBackUnderAProgramHoldingTheImage) {
  const fs::path source = SampleFloppy();
  const fs::path dest = Image("dosc.img");
  const fs::path journal = Image(".dosc.img.qljournal");
  Floppy(dest, "DOSC");
  const std::string before = test::ReadFileBytes(dest);
  std::vector<std::string> env = On(source, dest);
  env.push_back("QLSETUP_WRITEBACK_KILL=write:1");
  ASSERT_EQ(drives_.Qlsetup("AQ", env).exitCode, -1);
  const std::string killed = test::ReadFileBytes(dest);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(dest.c_str(), O_RDWR);
    if (fd >= 0) pause();
    _exit(1);
  }
  ASSERT_TRUE(test::TmuxRun::Eventually([&] {
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(holder) + "/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec) == dest) return true;
    }
    return false;
  }));
  const test::ProcessResult refused = ListFrom(dest);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(refused.exitCode, 2) << refused.out;
  EXPECT_NE(refused.out.find("a write-back of it did not finish, and"), std::string::npos)
      << refused.out;
  EXPECT_NE(refused.out.find("(process " + std::to_string(holder) + ") has it open"),
            std::string::npos)
      << refused.out;
  EXPECT_TRUE(test::ReadFileBytes(dest) == killed) << "rolled back under the other program";
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_EQ(ListFrom(dest).exitCode, 0);
  EXPECT_TRUE(test::ReadFileBytes(dest) == before) << "not the old image";
  EXPECT_FALSE(fs::exists(journal));
}

// A program that opens the image during the session (an emulator that
// mounts it then): the write-back refuses, naming it, and the image is as
// it was, with no journal.
TEST_F(ImageDrive, AProgramThatOpenedTheImageDuringTheSessionStopsTheWriteBack) {
  const fs::path source = SampleFloppy();
  const fs::path dest = Image("dosc.img");
  Floppy(dest, "DOSC");
  const std::string before = test::ReadFileBytes(dest);
  const fs::path bin = drives_.root().path() / "bin";
  const fs::path pid = drives_.root().path() / "holder.pid";
  // As mcopy writes the work file, a holder of the image starts.
  drives_.root().Write("bin/mcopy", "#!/bin/sh\ncase \"$*\" in *writeback*)\n  [ -e " +
                                        pid.string() + " ] || { sleep 30 3<>" + dest.string() +
                                        " >/dev/null 2>&1 </dev/null & echo $! > " + pid.string() +
                                        "; };;\nesac\nexec /usr/bin/mcopy \"$@\"\n");
  fs::permissions(bin / "mcopy", fs::perms::owner_all);
  std::vector<std::string> env = On(source, dest);
  env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
  const test::ProcessResult run = drives_.Qlsetup("AQ", env);
  const pid_t holder = static_cast<pid_t>(std::atoi(test::ReadFileBytes(pid).c_str()));
  ASSERT_GT(holder, 0);
  kill(holder, SIGKILL);
  EXPECT_NE(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("(process " + std::to_string(holder) +
                         ") opened it during the session; end that program first"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Failed: nothing of this session was installed"), std::string::npos)
      << run.out;
  EXPECT_TRUE(test::ReadFileBytes(dest) == before) << "the image changed";
  EXPECT_FALSE(fs::exists(Image(".dosc.img.qljournal")));
}

}  // namespace
}  // namespace ql
