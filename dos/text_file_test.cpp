#include "dos/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace ql {
namespace {

using test::ReadFileBytes;
using test::TempDir;

// The bytes a DOS text-mode reader sees: 13 dropped, nothing after a 26.
std::string TextModeView(const std::string& raw) {
  std::string view;
  for (char c : raw) {
    if (c == 26) break;
    if (c != 13) view.push_back(c);
  }
  return view;
}

// One step of a reading program: a scan with a format, or a line read.
struct Op {
  const char* format;  // nullptr for a line read
  int size;            // the line read's size
};

Op Scan(const char* format) {
  return {format, 0};
}
Op Line(int size) {
  return {nullptr, size};
}

struct Program {
  const char* name;
  std::vector<Op> prefix;  // once
  std::vector<Op> body;    // repeated until the end of the file
};

// Runs a program against any reader and records everything observable:
// results, every target's contents (unreached ones keep a sentinel) and the
// end-of-file flag after each step.
template <typename ScanFn, typename LineFn, typename EofFn>
std::vector<std::string> Trace(const Program& p, ScanFn scan, LineFn line, EofFn eof) {
  std::vector<std::string> trace;
  auto run = [&](const Op& op) {
    // Large enough for an unbounded "%s" over any input in the table.
    static char a[10000], b[10000], c[10000];
    std::strcpy(a, "<a>");
    std::strcpy(b, "<b>");
    std::strcpy(c, "<c>");
    std::string step;
    if (op.format) {
      const int n = scan(op.format, a, b, c);
      step = "scan " + std::to_string(n) + " [" + a + "][" + b + "][" + c + "]";
    } else {
      const bool ok = line(a, op.size);
      step = std::string("line ") + (ok ? "ok" : "no") + " [" + a + "]";
    }
    trace.push_back(step + (eof() ? " eof" : ""));
  };
  for (const Op& op : p.prefix) run(op);
  for (int pass = 0; pass < 5000 && !eof(); ++pass)
    for (const Op& op : p.body) run(op);
  // Reads after the end must keep reporting it.
  run(Line(80));
  run(Scan("%8s"));
  return trace;
}

std::vector<std::string> TraceTextFile(const Program& p, const std::string& path) {
  auto file = TextFile::Open(path, TextFile::Mode::Read);
  if (!file) return {"open failed"};
  return Trace(
      p, [&](const char* f, char* a, char* b, char* c) { return file->ReadFormatted(f, a, b, c); },
      [&](char* buf, int size) { return file->ReadLine(buf, size); },
      [&] { return file->AtEndOfFile(); });
}

std::vector<std::string> TraceStdio(const Program& p, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return {"open failed"};
  auto trace = Trace(
      p,
      [&](const char* f, char* a, char* b, char* c) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        return std::fscanf(file, f, a, b, c);
#pragma GCC diagnostic pop
      },
      [&](char* buf, int size) { return std::fgets(buf, size, file) != nullptr; },
      [&] { return std::feof(file) != 0; });
  std::fclose(file);
  return trace;
}

const std::vector<Program>& Programs() {
  static const std::vector<Program> programs = {
      {"InstallList", {Line(80)}, {Scan("%8s %8s "), Line(80)}},
      {"TokensOnly", {}, {Scan("%8s %8s ")}},
      {"ShortLines", {}, {Line(5), Line(1), Line(2)}},
      {"Mixed", {Scan("%3s")}, {Line(4), Scan(" %2s%2s"), Scan("%1s %s")}},
      {"Literals", {}, {Scan("%4s:%4s"), Scan(" x%%%1s"), Scan("%%"), Line(3)}},
      {"TrailingBlanksOnly", {}, {Scan(" "), Line(6)}},
      {"WidthZeroIsNone", {}, {Scan("%0s"), Line(10)}},
  };
  return programs;
}

struct Input {
  std::string name;
  std::string bytes;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs = {
      {"Empty", ""},
      {"OnlyLineFeed", "\n"},
      {"OnlyBlanks", " \t\v\f \n\n  "},
      {"OnlyCarriageReturns", "\r\r\r"},
      {"WordNoLineFeed", "abc"},
      {"WordLineFeed", "abc\n"},
      {"WordBlankLineFeed", "abc \n"},
      {"EightNine", "abcdefgh abcdefghi\n"},
      {"Sixteen", "abcdefghijklmnop\n"},
      {"Seventeen", "abcdefghijklmnopq"},
      {"CarriageReturnInsideToken", "ab\rcd ef\r\rgh\r\n"},
      {"DosLines", "1  Title\r\ntex      -        TeX\r\nlp - LaTeX\r\n"},
      {"LoneCarriageReturnAtEnd", "ab cd ef\r"},
      {"SubAtStart",
       "\x1a"
       "abc\n"},
      {"SubAfterToken", "abc\x1a def\n"},
      {"SubAfterLineFeed", "abc d e\n\x1a"},
      {"SubAfterCarriageReturn", "abc d e\r\x1a junk\n"},
      {"NulAndHighBytes", std::string("a\0b \xff\x85\xa0 c\n", 11)},
      {"Marker", "3  Extras\n+        -        own script\ng grinst   Graphics\n"},
      {"TwoTokens", "t\nab cd\nnext line here\n"},
      {"TwoTokensAtEnd", "t\nab cd"},
      {"TwoTokensBlankEnd", "t\nab cd  \n\n"},
      {"Colon", "ab:cd\n x%z\n%%\n"},
      {"LongLine", "t\n" + std::string(200, 'x') + " y z\n"},
      {"Line79", "t\na b " + std::string(75, 'd') + "\nc d e\n"},
  };
  // Lines that cross the reader's buffer, with 13 and 26 at its edges.
  std::string big;
  while (big.size() < 9000) big += "archive1 script12 a description line\r\n";
  std::string crlfAtEdge = big;
  crlfAtEdge[4095] = '\r';
  crlfAtEdge[4096] = '\r';
  inputs.push_back({"AcrossBuffer", big});
  inputs.push_back({"CarriageReturnsAtBufferEdge", crlfAtEdge});
  std::string subAtEdge = big;
  subAtEdge[4096] = 26;
  inputs.push_back({"SubAtBufferEdge", subAtEdge});

  // Random text from the characters that matter, reproducibly.
  std::mt19937 random(1234);
  const std::string alphabet = "ab+-: \t\n\n\n\r\r\v\f\x1a%x";
  for (int i = 0; i < 400; ++i) {
    const size_t length = i < 390 ? random() % 40 : 4000 + random() % 400;
    std::string bytes;
    for (size_t k = 0; k < length; ++k) {
      // Rarely a 26, so that most inputs run to their real end.
      char c = alphabet[random() % alphabet.size()];
      if (c == 26 && random() % 4 != 0) c = 'q';
      bytes.push_back(c);
    }
    inputs.push_back({"Random" + std::to_string(i), bytes});
  }
  return inputs;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The reader in text mode must do what glibc's stdio does on the same bytes
// once 13 is dropped and the text is cut at 26.
TEST(TextFileRead, MatchesGlibcOnTheTextModeView) {
  TempDir dir;
  for (const Input& input : Inputs()) {
    const std::string raw = dir.Write("raw", input.bytes).string();
    const std::string view = dir.Write("view", TextModeView(input.bytes)).string();
    for (const Program& program : Programs()) {
      EXPECT_EQ(TraceTextFile(program, raw), TraceStdio(program, view))
          << "input " << input.name << " \"" << Printable(input.bytes) << "\", program "
          << program.name;
    }
  }
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // what ReadLine(80) gives, in order
  std::vector<bool> endAfter;      // AtEndOfFile after each of those lines
};

class TextModeLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(TextModeLines, GiveExactlyTheseLines) {
  const LineCase& c = GetParam();
  TempDir dir;
  auto file = TextFile::Open(dir.Write("f", c.bytes).string(), TextFile::Mode::Read);
  ASSERT_TRUE(file);
  char buffer[80];
  for (size_t i = 0; i < c.lines.size(); ++i) {
    ASSERT_TRUE(file->ReadLine(buffer, sizeof buffer)) << i;
    EXPECT_EQ(std::string(buffer), c.lines[i]) << i;
    EXPECT_EQ(file->AtEndOfFile(), c.endAfter[i]) << i;
  }
  std::strcpy(buffer, "kept");
  EXPECT_FALSE(file->ReadLine(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "kept");
  EXPECT_TRUE(file->AtEndOfFile());
}

INSTANTIATE_TEST_SUITE_P(
    TextFile, TextModeLines,
    ::testing::Values(
        LineCase{"LastLineFeedLeavesEndClear", "ab\r\ncd\r\n", {"ab\n", "cd\n"}, {false, false}},
        LineCase{"NoFinalLineFeedMeetsTheEnd", "ab\ncd", {"ab\n", "cd"}, {false, true}},
        LineCase{"CarriageReturnDroppedAnywhere", "\ra\rb\r\r\n\r", {"ab\n"}, {false}},
        LineCase{"SubEndsTheFile",
                 "ab\n\x1a"
                 "cd\n",
                 {"ab\n"},
                 {false}},
        LineCase{"SubInsideALine",
                 "ab\x1a"
                 "cd\n",
                 {"ab"},
                 {true}},
        LineCase{"EmptyFile", "", {}, {}},
        LineCase{"LongLineIn79s",
                 std::string(100, 'x') + "\n",
                 {std::string(79, 'x'), std::string(21, 'x') + "\n"},
                 {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFileRead, EndlessSourceIsReadInBoundedPieces) {
  auto file = TextFile::Open("/dev/zero", TextFile::Mode::Read);
  ASSERT_TRUE(file);
  char line[80];
  ASSERT_TRUE(file->ReadLine(line, sizeof line));
  EXPECT_EQ(std::strlen(line), 0u);  // 79 NUL characters, then the terminator
  EXPECT_FALSE(file->AtEndOfFile());
  char token[12] = "unchanged";
  EXPECT_EQ(file->ReadFormatted("%8s", token), 1);
  EXPECT_EQ(std::memcmp(token, "\0\0\0\0\0\0\0\0\0", 9), 0);
}

TEST(TextFileRead, ReadErrorCountsAsTheEnd) {
  TempDir dir;
  // Reading a directory fails with EISDIR.
  auto file = TextFile::Open(dir.path().string(), TextFile::Mode::Read);
  ASSERT_TRUE(file);
  char a[12] = "a", b[12] = "b";
  EXPECT_EQ(file->ReadFormatted("%8s %8s ", a, b), -1);
  EXPECT_TRUE(file->AtEndOfFile());
  EXPECT_STREQ(a, "a");
  EXPECT_STREQ(b, "b");
  char line[80] = "kept";
  EXPECT_FALSE(file->ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "kept");
}

TEST(TextFileOpen, MissingFileOrUnwritablePlaceGivesNothing) {
  TempDir dir;
  EXPECT_EQ(TextFile::Open((dir.path() / "missing").string(), TextFile::Mode::Read), nullptr);
  EXPECT_EQ(TextFile::Open((dir.path() / "no/such/dir/f").string(), TextFile::Mode::Write),
            nullptr);
  EXPECT_EQ(TextFile::Open(dir.path().string(), TextFile::Mode::Write), nullptr);
}

struct WriteCase {
  const char* name;
  std::vector<std::string> texts;  // each written with "%s"
  std::string bytes;               // the file afterwards
};

class TextModeWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(TextModeWrites, GiveExactBytes) {
  const WriteCase& c = GetParam();
  TempDir dir;
  const auto path = dir.Write("out", "old contents that must go away\r\n");
  auto file = TextFile::Open(path.string(), TextFile::Mode::Write);
  ASSERT_TRUE(file);
  for (const std::string& text : c.texts)
    EXPECT_EQ(file->WriteFormatted("%s", text.c_str()), static_cast<int>(text.size()));
  EXPECT_EQ(file->Close(), 0);
  EXPECT_EQ(ReadFileBytes(path), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    TextFile, TextModeWrites,
    ::testing::Values(WriteCase{"NothingEmpties", {}, ""},
                      WriteCase{"LineFeedBecomesCrLf", {"a\nb\n", "\n"}, "a\r\nb\r\n\r\n"},
                      WriteCase{"CarriageReturnStays", {"x\r\n\r"}, "x\r\r\n\r"},
                      WriteCase{"HighBytesStay", {"\xdb\x1a\t"}, "\xdb\x1a\t"},
                      WriteCase{"LargerThanEveryBuffer",
                                {std::string(5000, 'y') + "\n", std::string(600, 'z')},
                                std::string(5000, 'y') + "\r\n" + std::string(600, 'z')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFileWrite, FormatsLikePrintf) {
  TempDir dir;
  const auto path = dir.path() / "out";
  auto file = TextFile::Open(path.string(), TextFile::Mode::Write);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->WriteFormatted("%c:\\%s %%1\n", 'A', "emtex"), 12);
  EXPECT_EQ(file->Close(), 0);
  EXPECT_EQ(ReadFileBytes(path), "A:\\emtex %1\r\n");
  EXPECT_EQ(file->WriteFormatted("late\n"), -1);  // closed
}

// The entries of a folder, sorted: a failed or finished write leaves no
// file of its own beside the one it wrote.
std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What another program finds at each moment of a rewrite: the old file
// until the close, then the new text in a new file of the same name, with
// the old one's mode, owner and DOS attributes.
// The same for a version kept without a sync (it trades names with the old
// one, which then goes).
TEST(TextFileWrite, ReplacesAnExistingFileWholeAtTheClose) {
  for (const TextFile::Keeping keeping : {TextFile::Keeping::Synced, TextFile::Keeping::Interim}) {
    SCOPED_TRACE(keeping == TextFile::Keeping::Synced ? "synced" : "interim");
    TempDir dir;
    const auto path = dir.Write("BATCH", "old line one\r\nold line two\r\nold line three\r\n");
    const std::string old = ReadFileBytes(path);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(chown(path.c_str(), 12345, 23456), 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x6", 3, 0), 0);
    // One left beside it by a killed run is replaced, not kept.
    dir.Write(".BATCH.new", "stale");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    auto file = TextFile::Open(path.string(), TextFile::Mode::Write);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->WriteFormatted("new\n"), 4);
    EXPECT_EQ(file->WriteFormatted("second\n"), 7);
    EXPECT_EQ(ReadFileBytes(path), old);
    EXPECT_EQ(file->Close(keeping), 0);
    EXPECT_EQ(ReadFileBytes(path), "new\r\nsecond\r\n");
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 12345u);
    EXPECT_EQ(after.st_gid, 23456u);
    char bits[8] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.DOSATTRIB", bits, sizeof bits), 3);
    EXPECT_STREQ(bits, "0x6");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"BATCH"});

    // Through a link, the file it names is replaced and the link stays.
    std::filesystem::create_symlink(path, dir.path() / "LINK");
    auto linked = TextFile::Open((dir.path() / "LINK").string(), TextFile::Mode::Write);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->WriteFormatted("third\n"), 6);
    EXPECT_EQ(linked->Close(keeping), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "LINK"));
    EXPECT_EQ(ReadFileBytes(path), "third\r\n");
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"BATCH", "LINK"}));
  }
}

// A text that is the start of the old file, byte for byte: the old file cut
// short, its inode and all it carries kept, nothing beside it; synced or
// not. A text that differs anywhere or goes on, or an old file with a
// second name, gets a new file as usual.
TEST(TextFileWrite, TheStartOfTheOldFileIsTheOldFileCutShort) {
  using Keeping = TextFile::Keeping;
  struct Case {
    const char* name;
    Keeping keeping;
    const char* text;  // what is written, "\n" as 13 10
    bool linked;       // the old file has a second name, which keeps its text
    bool cut;          // the old inode keeps the name
  };
  const Case cases[] = {
      {"its first line", Keeping::Interim, "old line one\n", false, true},
      {"its first line, synced", Keeping::Synced, "old line one\n", false, true},
      {"all of it", Keeping::Interim, "old line one\nold line two\n", false, true},
      {"ending inside a line", Keeping::Interim, "old line", false, true},
      {"the last byte differs", Keeping::Interim, "old line onf\n", false, false},
      {"longer", Keeping::Synced, "old line one\nold line two\nthree\n", false, false},
      {"its first line, the file linked", Keeping::Interim, "old line one\n", true, false},
  };
  const std::string old = "old line one\r\nold line two\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.Write("BATCH", old);
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", "0x6", 3, 0), 0);
    if (c.linked) {
      ASSERT_EQ(link(path.c_str(), (dir.path() / "OTHER").c_str()), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    auto file = TextFile::Open(path.string(), TextFile::Mode::Write);
    ASSERT_TRUE(file);
    EXPECT_GT(file->WriteFormatted("%s", c.text), 0);
    EXPECT_EQ(file->Close(c.keeping), 0);
    std::string written;
    for (const char* p = c.text; *p; ++p)
      written += *p == '\n' ? std::string("\r\n") : std::string(1, *p);
    EXPECT_EQ(ReadFileBytes(path), written);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.cut);
    char bits[8] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.DOSATTRIB", bits, sizeof bits), 3);
    if (c.linked) {
      EXPECT_EQ(ReadFileBytes(dir.path() / "OTHER"), old);
    }
    EXPECT_EQ(Entries(dir.path()).size(), c.linked ? 2u : 1u);
  }
}

TEST(TextFileWrite, NewFileAppearsWholeAtTheClose) {
  TempDir dir;
  const auto path = dir.path() / "NEW.BAT";
  auto file = TextFile::OpenNew(path.string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->WriteFormatted("line\n"), 5);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(file->Close(), 0);
  EXPECT_EQ(ReadFileBytes(path), "line\r\n");

  // Nothing written: an empty file at the close.
  const auto empty = dir.path() / "EMPTY.BAT";
  auto nothing = TextFile::Open(empty.string(), TextFile::Mode::Write);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(std::filesystem::exists(empty));
  EXPECT_EQ(nothing->Close(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(empty));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);

  // A name taken, by a file or a link, is refused; one taken meanwhile is
  // kept and the close fails.
  EXPECT_EQ(TextFile::OpenNew(path.string()), nullptr);
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "LINK.BAT");
  EXPECT_EQ(TextFile::OpenNew((dir.path() / "LINK.BAT").string()), nullptr);
  EXPECT_EQ(TextFile::Open((dir.path() / "LINK.BAT").string(), TextFile::Mode::Write), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere"));
  const auto raced = dir.path() / "RACED.BAT";
  auto late = TextFile::OpenNew(raced.string());
  ASSERT_TRUE(late);
  dir.Write("RACED.BAT", "theirs");
  EXPECT_EQ(late->WriteFormatted("mine\n"), 5);
  errno = 0;
  EXPECT_EQ(late->Close(), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileBytes(raced), "theirs");
  EXPECT_EQ(TextFile::OpenNew((dir.path() / "no/such/dir/f").string()), nullptr);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"EMPTY.BAT", "LINK.BAT", "NEW.BAT", "RACED.BAT"}));
}

TEST(TextFileWrite, FullDeviceFailsEveryWriteAndTheClose) {
  auto file = TextFile::Open("/dev/full", TextFile::Mode::Write);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->WriteFormatted("small\n"), -1);
  EXPECT_EQ(file->WriteFormatted("%s", std::string(5000, 'x').c_str()), -1);
  EXPECT_EQ(file->Close(), -1);
  EXPECT_EQ(file->Close(), -1);
}

// A file size limit, as a real process meets it (the signal ignored, as
// every program here does): the new file cannot be written whole, so the
// close fails with EFBIG, the old file stays byte for byte and nothing is
// left beside it. A limit the text fits under changes nothing.
TEST(TextFileWrite, FileSizeLimitLeavesTheOldFile) {
  const std::string text = std::string(999, 'x') + "\n";  // 1001 bytes in the file
  for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{1000}, rlim_t{1001}}) {
    TempDir dir;
    const auto path = dir.Write("OLD.BAT", "old contents\r\n");
    const auto fresh = dir.path() / "NEW.BAT";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit fsize{};
      if (getrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(10);
      fsize.rlim_cur = limit;
      if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) _exit(10);
      auto file = TextFile::Open(path.string(), TextFile::Mode::Write);
      auto other = TextFile::Open(fresh.string(), TextFile::Mode::Write);
      if (!file || !other) _exit(11);
      if (file->WriteFormatted("%s", text.c_str()) != 1000) _exit(12);
      if (other->WriteFormatted("%s", text.c_str()) != 1000) _exit(12);
      const bool fits = limit >= 1001;
      errno = 0;
      if (file->Close() != (fits ? 0 : -1) || (!fits && errno != EFBIG)) _exit(13);
      if (other->Close() != (fits ? 0 : -1)) _exit(14);
      if (file->Close() != (fits ? 0 : -1)) _exit(15);  // a second close says the same
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << limit;
    if (limit >= 1001) {
      EXPECT_EQ(ReadFileBytes(path).size(), 1001u);
      EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"NEW.BAT", "OLD.BAT"}));
    } else {
      EXPECT_EQ(ReadFileBytes(path), "old contents\r\n") << "limit " << limit;
      EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"OLD.BAT"}) << "limit " << limit;
    }
  }
}

// Signals that interrupt blocking reads and writes, as a terminal's or a
// child's signals would: the handler is installed without SA_RESTART.
void Interrupted(int) {}

void InterruptWithSignals() {
  struct sigaction action {};
  action.sa_handler = Interrupted;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGUSR1, &action, nullptr);
}

// Waits (boundedly) until the process is blocked or gone, so that a signal
// sent next most likely lands inside a read or write.
void AwaitBlocked(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 2000; ++i) {
    const std::string text = ReadFileBytes(stat);
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return;
    const char state = text[close + 2];
    if (state == 'S' || state == 'Z') return;
    usleep(500);
  }
}

int WaitExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(TextFileRead, InterruptedReadsCarryOn) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> pieces = {"title\r\n", "ab cd", " ef\r\n", "gh", "\r\n"};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InterruptWithSignals();
    auto file = TextFile::Open(fifo, TextFile::Mode::Read);
    if (!file) _exit(10);
    char title[80], a[12], b[12], rest[80], last[80];
    if (!file->ReadLine(title, sizeof title) || std::strcmp(title, "title\n") != 0) _exit(11);
    if (file->ReadFormatted("%8s %8s ", a, b) != 2 || std::strcmp(b, "cd") != 0) _exit(12);
    if (!file->ReadLine(rest, sizeof rest) || std::strcmp(rest, "ef\n") != 0) _exit(13);
    if (!file->ReadLine(last, sizeof last) || std::strcmp(last, "gh\n") != 0) _exit(14);
    if (file->ReadLine(last, sizeof last) || !file->AtEndOfFile()) _exit(15);
    _exit(0);
  }
  // A reader that gave up early must fail the test, not end it by SIGPIPE.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  const int fd = open(fifo.c_str(), O_WRONLY);
  for (const std::string& piece : pieces) {
    AwaitBlocked(pid);
    kill(pid, SIGUSR1);
    AwaitBlocked(pid);
    if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
  }
  close(fd);
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(WaitExitCode(pid), 0);
}

TEST(TextFileWrite, InterruptedAndShortWritesCarryOn) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string chunk;
  while (chunk.size() < 40000) chunk += "line " + std::to_string(chunk.size()) + "\n";
  std::string expected;
  for (char c : chunk) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const int chunks = 16;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    InterruptWithSignals();
    auto file = TextFile::Open(fifo, TextFile::Mode::Write);
    if (!file) _exit(10);
    for (int i = 0; i < chunks; ++i)
      if (file->WriteFormatted("%s", chunk.c_str()) != static_cast<int>(chunk.size())) _exit(11);
    _exit(file->Close() == 0 ? 0 : 12);
  }
  const int fd = open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Read slowly, so that the writer blocks on a full pipe and is interrupted.
  std::string received;
  char buffer[4096];
  for (;;) {
    AwaitBlocked(pid);
    kill(pid, SIGUSR1);
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(WaitExitCode(pid), 0);
  ASSERT_EQ(received.size(), expected.size() * chunks);
  for (int i = 0; i < chunks; ++i)
    EXPECT_EQ(received.compare(expected.size() * i, expected.size(), expected), 0) << i;
}

}  // namespace
}  // namespace ql
