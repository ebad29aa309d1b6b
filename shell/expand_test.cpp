#include "shell/expand.h"

#include <gtest/gtest.h>

#include <map>

namespace ql {
namespace {

TEST(Expand, ArgumentsVariablesAndPercent) {
  const std::map<std::string, std::string, std::less<>> env = {{"EMTEXDIR", "C:\\EMTEX"},
                                                               {"EMPTY", ""}};
  const EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  BatchArgs args{{"A:\\SETUP", "A", "C"}, 0};
  struct Case {
    const char* line;
    const char* expanded;
  } cases[] = {
      {"ql____p %1 %2", "ql____p A C"},
      {"%0 %3 %9.", "A:\\SETUP  ."},
      {"echo 100%%", "echo 100%"},
      {"set X=%emtexdir%\\BIN", "set X=C:\\EMTEX\\BIN"},
      {"[%UNSET%][%EMPTY%]", "[][]"},
      {"50% off", "50 off"},  // no partner: the sign goes
      {"end%", "end"},
      {"%%1 is %1", "%1 is A"},
      {"a%%%1", "a%A"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandBatchLine(c.line, args, lookup), c.expanded) << c.line;

  args.shift = 1;
  EXPECT_EQ(ExpandBatchLine("%0 %1 %2", args, lookup), "A C ");
}

}  // namespace
}  // namespace ql
