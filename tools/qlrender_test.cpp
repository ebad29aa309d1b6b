// The qlrender program as the screenshots script runs it.
#include <gtest/gtest.h>

#include "term/console.h"
#include "term/frame_file.h"
#include "tests/test_support.h"

namespace ql {
namespace {

struct Render {
  test::ProcessResult run;
  std::string svg;
};

class Qlrender : public ::testing::Test {
 protected:
  void SetUp() override {
    Console console;
    console.ClearScreen();
    console.PutText("first");
    std::string file = FormatFrame(console.screen(), 1);
    console.MoveCursor(1, 1);
    console.PutText("second");
    file += FormatFrame(console.screen(), 2);
    frames_ = dir_.Write("frames.txt", file);
    dir_.Write("notes.txt", "hello\n");
  }

  Render Run(std::vector<std::string> args) {
    args.insert(args.begin(), test::BinPath("qlrender"));
    Render r;
    r.run = test::RunProgram(args, {"PATH=/usr/bin:/bin"}, "", dir_.path());
    if (std::filesystem::exists(dir_.path() / "out.svg"))
      r.svg = test::ReadFileBytes(dir_.path() / "out.svg");
    return r;
  }

  test::TempDir dir_;
  std::filesystem::path frames_;
};

TEST_F(Qlrender, DrawsTheLastFrameUnlessToldWhich) {
  Render last = Run({frames_.string(), "out.svg"});
  EXPECT_EQ(last.run.exitCode, 0) << last.run.out;
  EXPECT_NE(last.svg.find(">second</text>"), std::string::npos);

  Render first = Run({"--frame", "1", frames_.string(), "out.svg"});
  EXPECT_EQ(first.run.exitCode, 0) << first.run.out;
  EXPECT_NE(first.svg.find(">first</text>"), std::string::npos);

  Render fromEnd = Run({"--frame", "-2", frames_.string(), "-"});
  EXPECT_EQ(fromEnd.run.exitCode, 0);
  EXPECT_NE(fromEnd.run.out.find(">first</text>"), std::string::npos);
}

struct Failure {
  const char* name;
  std::vector<std::string> args;  // "FRAMES" stands for the frames file
  int exitCode;
  const char* message;
};
void PrintTo(const Failure& c, std::ostream* os) {
  *os << c.name;
}

class QlrenderFailure : public Qlrender, public ::testing::WithParamInterface<Failure> {};

TEST_P(QlrenderFailure, SaysWhy) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args)
    if (a == "FRAMES") a = frames_.string();
  Render r = Run(args);
  EXPECT_EQ(r.run.exitCode, GetParam().exitCode);
  EXPECT_NE(r.run.out.find(GetParam().message), std::string::npos) << r.run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Qlrender, QlrenderFailure,
    ::testing::Values(
        Failure{"NoFiles", {}, 2, "needs a frames file and an SVG file"},
        Failure{
            "UnknownOption", {"--fast", "FRAMES", "out.svg"}, 2, "unrecognized option '--fast'"},
        Failure{"FrameZero", {"--frame", "0", "FRAMES", "out.svg"}, 2, "non-zero number"},
        Failure{
            "NoSuchFrame", {"--frame", "3", "FRAMES", "out.svg"}, 1, "has 2 frame(s), no frame 3"},
        Failure{"Unreadable", {"missing.txt", "out.svg"}, 1, "cannot read missing.txt"},
        Failure{
            "NotFrames", {"notes.txt", "out.svg"}, 1, "notes.txt: line 1: expected \"frame N\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql
