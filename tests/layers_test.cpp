// The layering script, run on small trees: an include against the layers
// fails it, naming the file and the header; allowed ones pass.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace ql::test {
namespace {

struct LayerCase {
  const char* name;
  const char* file;
  const char* include;
  bool allowed;
};

class Layers : public ::testing::TestWithParam<LayerCase> {};

TEST_P(Layers, IncludeIsJudgedByItsFolder) {
  const LayerCase& c = GetParam();
  TempDir tree;
  tree.Write(c.file, std::string("#include \"") + c.include + "\"\n");
  const ProcessResult result =
      RunProgram({"/bin/bash", std::string(QL_SOURCE_DIR) + "/scripts/check-layers.sh"},
                 {"PATH=/usr/bin:/bin", "QL_LAYERS_ROOT=" + tree.path().string()}, "", tree.path());
  if (c.allowed) {
    EXPECT_EQ(result.exitCode, 0) << result.out;
  } else {
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NE(result.out.find(c.file), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(std::string("includes ") + c.include), std::string::npos)
        << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Layers,
    ::testing::Values(
        LayerCase{"InstallerSeesTheDosSeam", "media/a.cpp", "dos/dos.h", true},
        LayerCase{"InstallerSeesDosNames", "driver/a.cpp", "dos/dos_name.h", true},
        LayerCase{"InstallerSeesTheConsole", "screen/a.h", "term/console.h", true},
        LayerCase{"InstallerNotTheImage", "media/a.cpp", "image/fat_image.h", false},
        LayerCase{"InstallerNotTheMachine", "batch/a.cpp", "dos/dos_machine.h", false},
        LayerCase{"InstallerNotTheShell", "driver/a.cpp", "shell/session.h", false},
        LayerCase{"InstallerMainWiresTheMachine", "driver/x_main.cpp", "dos/host_dos.h", true},
        LayerCase{"InstallerTestWiresTheMachine", "media/x_test.cpp", "dos/host_dos.h", true},
        LayerCase{"HostIsTheBottom", "host/a.cpp", "term/console.h", false},
        LayerCase{"TermOnHost", "term/a.cpp", "host/process.h", true},
        LayerCase{"TermNotDos", "term/a.cpp", "dos/dos.h", false},
        LayerCase{"ImageUsesDosNames", "image/a.cpp", "dos/dos_name.h", true},
        LayerCase{"ImageNotTheMachine", "image/a.cpp", "dos/dos_machine.h", false},
        LayerCase{"DosOnImage", "dos/a.cpp", "image/fat_image.h", true},
        LayerCase{"DosNotCli", "dos/a.cpp", "cli/command_options.h", false},
        LayerCase{"ShellNotTheInstaller", "shell/a.cpp", "driver/run.h", false},
        LayerCase{"QlsetupMainWiresTheInstaller", "shell/qlsetup_main.cpp", "driver/run.h", true},
        LayerCase{"QlcmdMainNotTheInstaller", "shell/qlcmd_main.cpp", "driver/run.h", false},
        LayerCase{"TestSupportNotTheShell", "tests/a.h", "shell/session.h", false}),
    [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ql::test
