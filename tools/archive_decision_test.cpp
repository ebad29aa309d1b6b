// What an archive installs, asked of the installer (the real unzip and arj
// through qlcmd) and of qlcheck's archive check, case by case: both must
// name the same entries with the same reasons, and the drive must hold what
// the installer said.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "dos/dos_machine.h"
#include "dos/dos_name.h"
#include "shell/shell_test_support.h"
#include "tools/archive_check.h"

namespace ql {
namespace {

namespace fs = std::filesystem;

// Writers of archives for the cases, in python3: zip_dos builds a ZIP byte
// by byte as DOS's archivers made it (host system MS-DOS, DOS attribute
// bits, names in code page 437); arj_dos makes an ARJ with the real arj and
// turns it into one made on MS-DOS (host OS 0, DOS attributes, names
// rewritten, each header's CRC computed again).
constexpr const char* kWriters = R"(
import os, stat, struct, subprocess, sys, tempfile, zipfile, zlib

def zip_dos(path, entries):
    out = bytearray(); central = bytearray()
    for name, data, attrs in entries:
        data = data or b''
        crc = zlib.crc32(data) & 0xffffffff
        offset = len(out)
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, crc, len(data),
                           len(data), len(name), 0) + name + data
        central += struct.pack('<IBBHHHHHIIIHHHHHII', 0x02014b50, 20, 0, 20, 0, 0, 0, 0x21, crc,
                               len(data), len(data), len(name), 0, 0, 0, 0, attrs, offset) + name
    start = len(out); out += central
    out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central),
                       start, 0)
    open(path, 'wb').write(out)

def arj_dos(path, files, attrs, rename):
    stage = tempfile.mkdtemp()
    for name, data in files:
        os.makedirs(os.path.join(stage, os.path.dirname(name)), exist_ok=True)
        open(os.path.join(stage, name), 'wb').write(data)
    made = os.path.join(stage, 'made.arj')
    subprocess.run(['/usr/bin/arj', 'a', '-y', made] + [n for n, _ in files], cwd=stage,
                   check=True, stdout=subprocess.DEVNULL)
    data = bytearray(open(made, 'rb').read())
    pos, first = 0, True
    while data[pos:pos + 2] == b'\x60\xea':
        size = struct.unpack_from('<H', data, pos + 2)[0]
        if size == 0:
            break
        start = pos + 4
        header = data[start:start + size]
        header[3] = 0
        at = header[0]
        end = header.index(b'\0', at)
        name = bytes(header[at:end]).decode()
        if not first:
            struct.pack_into('<H', header, 26, attrs.get(name, 0x20))
            if name in rename:
                header[at:end] = rename[name]
        data[start:start + size] = header
        struct.pack_into('<I', data, start + size, zlib.crc32(bytes(header)) & 0xffffffff)
        p = start + size + 4
        while True:
            ext = struct.unpack_from('<H', data, p)[0]
            p += 2
            if ext == 0:
                break
            p += ext + 4
        pos = p if first else p + struct.unpack_from('<I', header, 12)[0]
        first = False
    open(path, 'wb').write(data)

def link(z, name, target):
    info = zipfile.ZipInfo(name)
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(info, target)

path = sys.argv[1]
)";

using Said = std::set<std::pair<std::string, std::string>>;  // (DOS name, reason)

struct DecisionCase {
  const char* name;
  const char* archive;                                     // its name on drive A
  std::string writer;                                      // python3 writing the archive to `path`
  std::function<void(const fs::path& drive)> before = {};  // what drive C holds first
  Said skipped = {};
  std::string failure = {};  // the archive installs nothing, for this reason
  std::vector<std::pair<std::string, std::string>> files = {};  // on C afterwards: path, content
  std::vector<std::pair<std::string, int>> attributes = {};     // DOS path, DOS attribute bits
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
  *os << c.name;
}

// The DOS name of an entry as either side names it, shown as qlcheck shows
// names (code page 437 as UTF-8).
std::string Shown(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return ShownName(DosUpper(name));
}

Said InstallerSaid(const std::string& out) {
  Said said;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with("Not installed: ") || line.back() != ')') continue;
    const std::size_t open = line.rfind(" (");
    said.insert({Shown(line.substr(15, open - 15)), line.substr(open + 2, line.size() - open - 3)});
  }
  return said;
}

Said CheckerSaid(const std::vector<Finding>& findings, std::string& failure) {
  Said said;
  for (const Finding& f : findings) {
    if (f.kind == "damaged-archive") failure = f.message;
    if (f.kind != "entry-not-installed") continue;
    const std::size_t close = f.message.find("\" is not installed: ");
    said.insert({Shown(f.message.substr(11, close - 11)), f.message.substr(close + 20)});
  }
  return said;
}

class ArchiveDecision : public testing::TestWithParam<DecisionCase> {};

TEST_P(ArchiveDecision, InstallerAndCheckerSayTheSame) {
  const DecisionCase& c = GetParam();
  test::DosDrives drives;
  const fs::path checked = drives.root().MakeDir("checked");  // the checker's drive C
  if (c.before) {
    c.before(drives.C());
    c.before(checked);
  }
  test::Python(drives, kWriters + c.writer, {(drives.A() / c.archive).string()});
  const bool zip = std::string(c.archive).ends_with(".ZIP");
  const std::string line =
      std::string(zip ? "unzip -x -C -o A:\\" : "arj x -jycno A:\\") + c.archive;
  const auto installed = drives.Qlcmd({"/c", line});
  std::string failure;
  const Said checker = CheckerSaid(CheckArchive(drives.A() / c.archive, checked), failure);

  EXPECT_EQ(InstallerSaid(installed.out), c.skipped) << installed.out;
  EXPECT_EQ(checker, c.skipped);
  if (c.failure.empty()) {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(installed.out.find("Nothing installed"), std::string::npos) << installed.out;
  } else {
    EXPECT_EQ(failure, "nothing installed: " + c.failure);
    EXPECT_NE(installed.out.find(std::string("Nothing installed from A:\\") + c.archive + ": " +
                                 c.failure),
              std::string::npos)
        << installed.out;
  }
  for (const auto& [path, content] : c.files) {
    EXPECT_EQ(test::ReadFileBytes(drives.C() / path), content) << path << "\n" << installed.out;
    EXPECT_EQ(test::ReadFileBytes(checked / path), content) << path;
  }
  // The DOS attributes the archive gave, as DOS sees them on either drive.
  const auto machine = drives.MakeMachine({"QLSETUP_DRIVE_D=" + checked.string()});
  for (const auto& [path, bits] : c.attributes)
    for (const char* drive : {"C:", "D:"}) {
      const auto found = machine->Find(drive + path, kAttrReadOnly | kAttrHidden | kAttrSystem);
      ASSERT_EQ(found.size(), 1u) << drive << path;
      EXPECT_EQ(found[0].attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem), bits)
          << drive << path;
    }
  // Nothing of the unpacking is left on either drive.
  for (const fs::path& drive : {drives.C(), checked})
    for (const std::string& entry : drives.Tree(drive))
      EXPECT_EQ(entry.find(".qldos"), std::string::npos) << entry;
}

void Put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kReplaced = "replaced by a later entry of the same DOS name";

void ReadOnlyFile(const fs::path& drive) {
  fs::create_directories(drive / "EMTEX");
  Put(drive / "EMTEX/RO.TXT", "old");
  chmod((drive / "EMTEX/RO.TXT").c_str(), 0444);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveDecision,
    testing::Values(
        DecisionCase{"TwoSpellingsTheLaterKept",
                     "CASE.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "z.writestr('emtex/README.TXT', 'upper')\n"
                     "z.writestr('emtex/readme.txt', 'lower')\n",
                     {},
                     {{"EMTEX\\README.TXT", kReplaced}},
                     "",
                     {{"EMTEX/README.TXT", "lower"}}},
        DecisionCase{"TwoSpellingsTheUpperLater",
                     "CASE.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "z.writestr('emtex/readme.txt', 'lower')\n"
                     "z.writestr('emtex/README.TXT', 'upper')\n",
                     {},
                     {{"EMTEX\\README.TXT", kReplaced}},
                     "",
                     {{"EMTEX/README.TXT", "upper"}}},
        DecisionCase{"TwoSpellingsInArj",
                     "CASE.ARJ",
                     "arj_dos(path, [('emtex/tex.fmt', b'one'), ('EMTEX/TEX.FMT', b'two')], {}, "
                     "{})\n",
                     {},
                     {{"EMTEX\\TEX.FMT", kReplaced}},
                     "",
                     {{"EMTEX/TEX.FMT", "two"}}},
        DecisionCase{
            "PathOverTheDosLimit",
            "DEEP.ZIP",
            "z = zipfile.ZipFile(path, 'w')\n"
            "z.writestr('emtex/aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeeeeeee/ffffffff/"
            "gggggggg/x.txt', 'deep')\n"
            "z.writestr('emtex/ok.txt', 'ok')\n",
            {},
            {{"EMTEX\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG",
              "path too long for DOS"}},
            "",
            {{"EMTEX/OK.TXT", "ok"}}},
        DecisionCase{
            "DeviceNames",
            "DEV.ZIP",
            "z = zipfile.ZipFile(path, 'w')\n"
            "z.writestr('emtex/aux.txt', 'x')\n"
            "z.writestr('emtex/con', 'x')\n",
            {},
            {{"EMTEX\\AUX.TXT", "name DOS cannot hold"}, {"EMTEX\\CON", "name DOS cannot hold"}}},
        DecisionCase{"Link",
                     "LINK.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "link(z, 'emtex/link', '/etc')\n"
                     "z.writestr('emtex/ok.txt', 'ok')\n",
                     {},
                     {{"EMTEX\\LINK", "a link"}},
                     "",
                     {{"EMTEX/OK.TXT", "ok"}}},
        DecisionCase{"FileWhereTheDriveHasAFolder",
                     "DOC.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "z.writestr('emtex/doc', 'a file')\n",
                     [](const fs::path& d) { fs::create_directories(d / "EMTEX/DOC"); },
                     {{"EMTEX\\DOC", "clashes with a directory"}}},
        DecisionCase{"FolderWhereTheDriveHasAFile",
                     "BIN.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "z.writestr('emtex/bin/tex.exe', 'tex')\n",
                     [](const fs::path& d) { Put(d / "EMTEX/BIN", "a file"); },
                     {{"EMTEX\\BIN", "clashes with a file"}}},
        DecisionCase{"FileThenFolderOfItsNameInTheArchive",
                     "FF.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "z.writestr('emtex/doc', 'file')\n"
                     "z.writestr('emtex/doc/x.txt', 'x')\n",
                     {},
                     {},
                     "checkdir error:  EMTEX\\DOC exists but is not directory"},
        // unzip drops "../" and a leading "/", on DOS as here.
        DecisionCase{"DotDotAndAbsoluteNames",
                     "UP.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "z.writestr('../evil.txt', 'up')\n"
                     "z.writestr('/abs.txt', 'abs')\n",
                     {},
                     {},
                     "",
                     {{"EVIL.TXT", "up"}, {"ABS.TXT", "abs"}}},
        DecisionCase{"NamesDosCannotHold",
                     "NAMES.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "z.writestr('emtex/longfilename.txt', 'x')\n"
                     "z.writestr('emtex/a b.txt', 'x')\n"
                     "z.writestr('emtex/x.y.z', 'x')\n",
                     {},
                     {{"EMTEX\\LONGFILENAME.TXT", "name DOS cannot hold"},
                      {"EMTEX\\A B.TXT", "name DOS cannot hold"},
                      {"EMTEX\\X.Y.Z", "name DOS cannot hold"}}},
        DecisionCase{"EmptyFolder",
                     "EMPTY.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "z.writestr('emtex/empty/', '')\n"
                     "z.writestr('emtex/ok.txt', 'ok')\n",
                     {},
                     {},
                     "",
                     {{"EMTEX/OK.TXT", "ok"}}},
        DecisionCase{"ReadOnlyFileOnTheDrive",
                     "RO.ZIP",
                     "z = zipfile.ZipFile(path, 'w')\n"
                     "z.writestr('emtex/ro.txt', 'new')\n",
                     ReadOnlyFile,
                     {{"EMTEX\\RO.TXT", "read-only on the drive"}},
                     "",
                     {{"EMTEX/RO.TXT", "old"}}},
        // unzip turns a code page 437 name into Latin-1 here, arj keeps its
        // bytes: either way not a name this drive takes.
        DecisionCase{"ZipMadeOnDos",
                     "DOS.ZIP",
                     "zip_dos(path, [(b'EMTEX/', None, 0x10), (b'EMTEX/RO.TXT', b'ro', 0x21),\n"
                     "    (b'EMTEX/HID.TXT', b'hid', 0x22), (b'EMTEX/SYS.TXT', b'sys', 0x24),\n"
                     "    (b'EMTEX/\\x8eRGER.TXT', b'cp', 0x20), (b'EMTEX\\\\BACK.TXT', b'b', "
                     "0x20),\n"
                     "    (b'emtex/lower.txt', b'low', 0x20)])\n",
                     {},
                     {{Shown("EMTEX\\\xc4RGER.TXT"), "name DOS cannot hold"}},
                     "",
                     {{"EMTEX/RO.TXT", "ro"}, {"EMTEX/BACK.TXT", "b"}, {"EMTEX/LOWER.TXT", "low"}},
                     {{"\\EMTEX\\RO.TXT", kAttrReadOnly},
                      {"\\EMTEX\\HID.TXT", kAttrHidden},
                      {"\\EMTEX\\SYS.TXT", kAttrSystem},
                      {"\\EMTEX\\LOWER.TXT", 0}}},
        DecisionCase{"ArjMadeOnDos",
                     "DOS.ARJ",
                     "arj_dos(path, [('emtex/RO.TXT', b'ro'), ('emtex/HID.TXT', b'hid'),\n"
                     "    ('emtex/ARGER.TXT', b'cp'), ('emtex/PLAIN.TXT', b'plain')],\n"
                     "    {'emtex/RO.TXT': 0x21, 'emtex/HID.TXT': 0x26},\n"
                     "    {'emtex/ARGER.TXT': b'emtex/\\x8eRGER.TXT'})\n",
                     {},
                     {{Shown("EMTEX\\\x8eRGER.TXT"), "name DOS cannot hold"}},
                     "",
                     {{"EMTEX/RO.TXT", "ro"}, {"EMTEX/PLAIN.TXT", "plain"}},
                     {{"\\EMTEX\\RO.TXT", kAttrReadOnly},
                      {"\\EMTEX\\HID.TXT", kAttrHidden | kAttrSystem},
                      {"\\EMTEX\\PLAIN.TXT", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A check that cannot unpack the archive says so instead of finding it
// clean: here no scratch folder can be made.
TEST(ArchiveCheck, OneThatCannotRunSaysSo) {
  test::DosDrives drives;
  const fs::path archive = drives.root().Write("a/BASE.ZIP", "PK\x05\x06" + std::string(18, '\0'));
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  setenv("TMPDIR", (drives.root().path() / "no-such-folder").c_str(), 1);
  const std::vector<Finding> findings = CheckArchive(archive, {});
  if (before)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].kind, "archive-not-checked");
  EXPECT_EQ(findings[0].message.rfind("not unpacked to check it: no scratch folder", 0), 0u)
      << findings[0].message;
}

}  // namespace
}  // namespace ql
